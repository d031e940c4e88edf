#include "support/workflow_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <tiffio.h>

namespace workflow_fixtures {

namespace {

// A symbolic link to a directory is removed as a link; following it would delete the contents of
// its target.
void RemoveTree(const std::string& path) {
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) &&
      !g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK)) {
    if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
      // The names are collected first, because deleting entries while the directory is being read
      // can make the reader skip some.
      std::vector<std::string> names;
      while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
      g_dir_close(dir);
      for (const auto& name : names) RemoveTree(path + "/" + name);
    }
    g_rmdir(path.c_str());
  } else {
    g_remove(path.c_str());
  }
}

// Adds paths relative to `base`, each directory before its contents. A directory that cannot be
// opened adds nothing.
void ListTree(const std::string& base, const std::string& relative,
              std::vector<std::string>& out) {
  std::string path = relative.empty() ? base : base + "/" + relative;
  GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
  if (!dir) return;
  while (const char* name = g_dir_read_name(dir)) {
    std::string child = relative.empty() ? name : relative + "/" + name;
    out.push_back(child);
    if (g_file_test((base + "/" + child).c_str(), G_FILE_TEST_IS_DIR)) ListTree(base, child, out);
  }
  g_dir_close(dir);
}

// GLib reads HOME once per process (g_get_home_dir caches it), so every
// WorkflowEnv of a process shares one home directory, emptied for each.
char processhome[64];

// Runs from atexit, which accepts only a function without arguments. The path is kept in a plain
// array because that has no destructor and is still readable at exit.
void RemoveProcessHome() { RemoveTree(processhome); }

std::string ProcessHome() {
  // Static storage starts zeroed, so an empty string means not created yet. The name is stored
  // only after g_mkdtemp succeeds, so a failed call can be repeated.
  if (!processhome[0]) {
    char pattern[] = "/tmp/vlwf-home-XXXXXX";
    if (!g_mkdtemp(pattern)) throw std::runtime_error("cannot make home directory");
    std::strcpy(processhome, pattern);
    std::atexit(RemoveProcessHome);
  }
  return processhome;
}

// Keeps the directory itself, since GLib's cached home path must stay valid for the next
// WorkflowEnv.
void EmptyDirectory(const std::string& path) {
  if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
    std::vector<std::string> names;
    while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
    g_dir_close(dir);
    for (const auto& name : names) RemoveTree(path + "/" + name);
  }
}

// Lets unique_ptr close the handle when a read or write throws.
struct TIFFCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

}  // namespace

WorkflowEnv::WorkflowEnv() {
  std::string pattern = "/tmp/vlwf-XXXXXX";
  // g_mkdtemp replaces the X characters in place, hence the writable buffer.
  if (!g_mkdtemp(pattern.data())) throw std::runtime_error("cannot make scratch directory");
  root = pattern;
  home = ProcessHome();
  EmptyDirectory(home);
  tmp = root + "/tmp";
  work = root + "/work";
  for (const auto& dir : {tmp, work}) g_mkdir(dir.c_str(), 0700);
  // Set and unset variables are remembered separately, because restoring an unset one as an empty
  // string would not be the same as removing it. This must happen before the changes below.
  for (const char* name : {"HOME", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CACHE_HOME"}) {
    if (const char* value = std::getenv(name))
      saved.emplace_back(name, value);
    else
      unset.emplace_back(name);
  }
  setenv("HOME", home.c_str(), 1);
  setenv("TMPDIR", tmp.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // The devicelink cache is then HOME's .cache, emptied with it.
  unsetenv("XDG_CACHE_HOME");
}

// The scratch root goes entirely, with tmp and work in it; the home is only emptied, because later
// environments use it again.
WorkflowEnv::~WorkflowEnv() {
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  for (const auto& name : unset) unsetenv(name.c_str());
  RemoveTree(root);
  EmptyDirectory(home);
}

std::vector<std::string> WorkflowEnv::TempEntries() const {
  std::vector<std::string> out;
  ListTree(tmp, "", out);
  // Directory order is unspecified, so sorting makes the list comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// Works on the descriptor and not on a C++ stream, so output of C libraries and of child processes
// that inherit stderr is captured too.
CapturedStderr::CapturedStderr() {
  char name[] = "/tmp/vlstderr-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("cannot capture stderr");
  file = name;
  // Text buffered before the capture still goes to the original stderr.
  fflush(stderr);
  saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  // Descriptor 2 now keeps the file open, so the first descriptor is no longer needed.
  close(fd);
}

CapturedStderr::~CapturedStderr() {
  Restore();
  g_remove(file.c_str());
}

void CapturedStderr::Restore() {
  // Makes repeated calls harmless: Text and the destructor both come here, and only the first call
  // restores and reads.
  if (saved < 0) return;
  // Has to precede dup2, or buffered text would land on the real stderr and be absent from the
  // result.
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  saved = -1;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
}

// Asking for the text ends the capture; what is written afterwards goes to the original stderr.
std::string CapturedStderr::Text() {
  Restore();
  return text;
}

// Throws only when the program cannot be started; a nonzero exit is reported in the result. The
// argument pointers borrow from `args`, which outlives the synchronous call.
ProgramResult RunVellumine(const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(VELLUMINE_BINARY));
  for (const auto& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ProgramResult result;
  // The null environment makes the child inherit the current one, including WorkflowEnv's changes.
  // No shell is involved, so arguments arrive unchanged.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &status, &error)) {
    std::string message = error ? error->message : "spawn failed";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  result.out = out ? out : "";
  result.err = err ? err : "";
  g_free(out);
  g_free(err);
  // A program ended by a signal has no exit code and is reported as -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// args[0] must be the path of the program, as execv does not search PATH. Its stdout and stderr
// are the same terminal, so both arrive mixed in result.out.
ProgramResult RunOnTerminal(const std::vector<std::string>& args, int columns) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int terminal = -1;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid == 0) {
    // execv returns only on failure. _exit skips the atexit handlers, which would otherwise run
    // RemoveProcessHome in the child and delete the home directory the parent still uses.
    execv(argv[0], argv.data());
    _exit(127);
  }
  ProgramResult result;
  for (;;) {
    pollfd fd{terminal, POLLIN, 0};
    // The 30 seconds limit each silence and not the whole run, since the wait starts again after
    // every read.
    if (poll(&fd, 1, 30'000) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program has closed the terminal
    result.out.append(buffer, size_t(got));
  }
  // Closing before waitpid hangs up the terminal, which sends SIGHUP to a program still running on
  // it after a timeout.
  close(terminal);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Interleaved 16-bit RGB: smooth gradients, one saturated blob and slight noise. The fixed seed
// makes the noise, and so the image, repeatable for a given size.
std::vector<std::uint16_t> PhotoSamples(int width, int height) {
  std::vector<std::uint16_t> samples(static_cast<size_t>(width) * height * 3);
  std::uint32_t noise = 12345;
  const double cx = width * 0.65, cy = height * 0.4, r = std::min(width, height) * 0.25;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A single column or row would divide by zero, so it takes the middle of the range.
      double u = width > 1 ? double(x) / (width - 1) : 0.5;
      double v = height > 1 ? double(y) / (height - 1) : 0.5;
      double rgb[3] = {0.15 + 0.7 * u, 0.2 + 0.6 * v * (1 - 0.5 * u),
                       0.5 + 0.35 * std::sin(6.0 * u + 3.0 * v)};
      double d = std::hypot(x - cx, y - cy);
      if (d < r) {  // a saturated red-orange blob, the out-of-gamut part
        // The weight falls from 1 at the centre to 0 at the rim, so the blob blends into the
        // gradient without an edge. Halfway out, red is the mean of the gradient and 1.0.
        double w = 1.0 - d / r;
        rgb[0] = rgb[0] * (1 - w) + 1.0 * w;
        rgb[1] = rgb[1] * (1 - w) + 0.25 * w;
        rgb[2] = rgb[2] * (1 - w) + 0.05 * w;
      }
      for (int c = 0; c < 3; ++c) {
        // A linear congruential step that relies on unsigned wraparound modulo 2^32. Fifteen of
        // the upper bits are used, scaled to between -0.005 and 0.005.
        noise = noise * 1103515245u + 12345u;
        double n = (double((noise >> 16) & 0x7fff) / 32767.0 - 0.5) * 0.01;
        // Clamping keeps the product within 16 bits: 0.5 becomes 32768 and 1.0 becomes 65535.
        double value = std::clamp(rgb[c] + n, 0.0, 1.0);
        samples[(static_cast<size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint16_t>(std::lround(value * 65535.0));
      }
    }
  return samples;
}

// `samples` must hold width * height * 3 values, as the row copies do not check it. The "w8" mode
// writes BigTIFF.
void WriteRGB16TIFF(const std::string& path, int width, int height,
                    const std::vector<std::uint16_t>& samples,
                    const std::vector<std::uint8_t>& icc) {
  std::unique_ptr<TIFF, TIFFCloser> tif(TIFFOpen(path.c_str(), "w8"));
  if (!tif) throw std::runtime_error("cannot write " + path);
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, std::uint32_t(height));
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, std::uint16_t(16));
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_RGB));
  TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_NONE));
  // Strips of 64 rows: an image of 100 rows gets one of 64 and one of 36.
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, std::uint32_t(64));
  if (!icc.empty())
    TIFFSetField(tif.get(), TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
  std::vector<std::uint16_t> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(y) * width * 3, row.size(),
                row.begin());
    if (TIFFWriteScanline(tif.get(), row.data(), std::uint32_t(y), 0) < 0)
      throw std::runtime_error("cannot write a row of " + path);
  }
}

void WritePhotoTIFF(const std::string& path, int width, int height, int bits,
                    const std::vector<std::uint8_t>& icc) {
  std::vector<std::uint16_t> samples = PhotoSamples(width, height);
  // Every other value of `bits` produces 8-bit samples in a classic TIFF.
  if (bits == 16) return WriteRGB16TIFF(path, width, height, samples, icc);
  std::unique_ptr<TIFF, TIFFCloser> tif(TIFFOpen(path.c_str(), "w"));
  if (!tif) throw std::runtime_error("cannot write " + path);
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, std::uint32_t(height));
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_RGB));
  TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, std::uint32_t(64));
  if (!icc.empty())
    TIFFSetField(tif.get(), TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
  std::vector<std::uint8_t> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    // Keeps the high byte, so 65535 becomes 255 and 32768 becomes 128.
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<std::uint8_t>(samples[static_cast<size_t>(y) * width * 3 + i] >> 8);
    if (TIFFWriteScanline(tif.get(), row.data(), std::uint32_t(y), 0) < 0)
      throw std::runtime_error("cannot write a row of " + path);
  }
}

// Reads the tags and profile of the first directory, and the pixels only when they have 16 bits;
// otherwise `samples` stays empty.
TIFFImage ReadTIFF(const std::string& path) {
  std::unique_ptr<TIFF, TIFFCloser> tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) throw std::runtime_error("cannot read " + path);
  TIFFImage image;
  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 0, bps = 0, photometric = 0, compression = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  // The defaulted getters supply the TIFF defaults for tags a file may omit, such as one sample
  // per pixel.
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  image.width = int(w);
  image.height = int(h);
  image.samplesperpixel = spp;
  image.bitspersample = bps;
  image.photometric = photometric;
  image.compression = compression;
  std::uint32_t icclength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icclength, &icc) && icc)
    image.icc.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + icclength);
  if (bps == 16) {
    // The row stride of w * spp assumes interleaved samples, as the writers above store them.
    image.samples.resize(static_cast<size_t>(w) * h * spp);
    for (std::uint32_t y = 0; y < h; ++y)
      if (TIFFReadScanline(tif.get(), image.samples.data() + static_cast<size_t>(y) * w * spp, y,
                           0) < 0)
        throw std::runtime_error("cannot read a row of " + path);
  }
  return image;
}

// Writes a shell script that appends each argument on its own line to `record`, then a line "--"
// that ends the call. Called with a and b it adds a, b and --, so several calls stay
// distinguishable. `tail` runs last and thus decides the exit status.
void WriteRecordingTool(const std::string& path, const std::string& record,
                        const std::string& tail) {
  // Quoting keeps a path with spaces or quotes a single shell word.
  gchar* q = g_shell_quote(record.c_str());
  std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " +
                       std::string(q) + "; done\necho -- >> " + q + "\n" + tail + "\n";
  g_free(q);
  if (!g_file_set_contents(path.c_str(), script.c_str(), -1, nullptr))
    throw std::runtime_error("cannot write " + path);
  // The file is not created executable, so the mode is set before it can be run as a tool.
  g_chmod(path.c_str(), 0755);
}

std::string FakeTIFFGamutTail() {
  return "for a in \"$@\"; do last=$a; done\necho gamut > \"${last%.*}.gam\"";
}

// Copies the prepared file to the path given as the final argument, which therefore must be the
// output name.
std::string FakeCollinkTail(const std::string& devicelink) {
  gchar* q = g_shell_quote(devicelink.c_str());
  std::string tail = "for a in \"$@\"; do last=$a; done\ncp " + std::string(q) + " \"$last\"";
  g_free(q);
  return tail;
}

std::vector<std::string> ReadLines(const std::string& path) {
  // A missing file gives an empty list, the same as a tool that was never called.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Advancing by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Lists one level only, without "." and "..", which GLib leaves out. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(d)) names.emplace_back(name);
    g_dir_close(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace workflow_fixtures
