#pragma once
// Fixtures for the workflow and command-line tests: a private HOME and TMPDIR
// per test, photo-like RGB TIFFs written with libtiff, stand-in Argyll tools
// that record their arguments, a captured stderr, and a runner for the built
// vellumine program.

#include <cstdint>
#include <string>
#include <vector>

namespace workflow_fixtures {

inline constexpr const char* kPrinterProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
inline constexpr const char* kSRGBv2Profile = "/usr/share/color/icc/ghostscript/srgb.icc";

// A scratch tree with tmp/ and work/, and an empty home directory (one per
// process, since GLib reads HOME only once), which are TMPDIR and HOME (and
// DISPLAY and XDG_CACHE_HOME are unset, so that the devicelink cache is
// HOME's) while the object lives. One at a time per process.
class WorkflowEnv {
public:
  WorkflowEnv();
  ~WorkflowEnv();
  WorkflowEnv(const WorkflowEnv&) = delete;
  WorkflowEnv& operator=(const WorkflowEnv&) = delete;

  std::string root, home, tmp, work;
  // work + "/" + name
  std::string operator/(const std::string& name) const { return work + "/" + name; }
  // Every file and directory below tmp, as paths relative to it, sorted.
  std::vector<std::string> TempEntries() const;

private:
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::string> unset;
};

// Redirects this process's stderr into a file until Text() or destruction.
class CapturedStderr {
public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  // Restores stderr and returns what was written meanwhile.
  std::string Text();

private:
  void Restore();
  std::string file;
  int saved = -1;
  std::string text;
};

struct ProgramResult {
  int status = -1;  // exit status; -1 when killed by a signal
  std::string out, err;
};
// Runs the built vellumine with `args` in the current environment (so inside
// a WorkflowEnv it sees that HOME and TMPDIR), stdin from /dev/null.
ProgramResult RunVellumine(const std::vector<std::string>& args);
// Runs `argv` (argv[0] the program's path) on a pseudo-terminal of
// `columns` columns that is its stdin, stdout and stderr; `out` is all that
// reached the terminal, `err` stays empty. Gives up on the output after 30
// seconds of silence.
ProgramResult RunOnTerminal(const std::vector<std::string>& argv, int columns = 80);

// Deterministic photo-like RGB samples: smooth gradients, a saturated
// blob and a little noise, 3 samples per pixel, 16-bit scale.
std::vector<std::uint16_t> PhotoSamples(int width, int height);
// Writes PhotoSamples as an uncompressed RGB TIFF with 8 or 16 bits per
// sample, embedding `icc` unless it is empty. Throws std::runtime_error.
void WritePhotoTIFF(const std::string& path, int width, int height, int bits,
                    const std::vector<std::uint8_t>& icc = {});
// Writes `samples` (interleaved RGB, 16-bit) as an uncompressed TIFF.
void WriteRGB16TIFF(const std::string& path, int width, int height,
                    const std::vector<std::uint16_t>& samples,
                    const std::vector<std::uint8_t>& icc = {});

struct TIFFImage {
  int width = 0, height = 0, samplesperpixel = 0, bitspersample = 0, photometric = 0;
  int compression = 0;
  std::vector<std::uint8_t> icc;
  std::vector<std::uint16_t> samples;  // 16-bit images only
};
// Reads a contiguous TIFF (samples only when it has 16 bits per sample).
TIFFImage ReadTIFF(const std::string& path);

// Writes an executable /bin/sh script at `path` that appends its arguments,
// one per line and then a line "--", to `record`, and then runs `tail`
// (shell text seeing the arguments as "$@").
void WriteRecordingTool(const std::string& path, const std::string& record,
                        const std::string& tail);
// The shell tail of a stand-in tiffgamut: writes "gamut" to the last argument
// with its extension replaced by ".gam".
std::string FakeTIFFGamutTail();
// The shell tail of a stand-in collink copying `devicelink` to the last argument.
std::string FakeCollinkTail(const std::string& devicelink);

// The lines of a file (without their ends).
std::vector<std::string> ReadLines(const std::string& path);
// How often `what` occurs in `text` (overlapping occurrences counted).
std::size_t Count(const std::string& text, const std::string& what);
// The names in directory `dir`, sorted; empty when it cannot be listed.
std::vector<std::string> DirectoryNames(const std::string& dir);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace workflow_fixtures
