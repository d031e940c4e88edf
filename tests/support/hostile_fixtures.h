#pragma once
// Fixtures for the hostile-input and fault tests: damaged variants of valid
// files (truncations and flipped bytes, from fixed seeds), a launcher that
// runs the built program in its own environment with optional resource
// limits, and small directory helpers.

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

struct Variant {
  std::string label;  // e.g. "cut123" or "flip7"
  Bytes bytes;
};

// `bytes` cut at `count` distinct lengths from 0 to size-1: every length up
// to 16, then spread evenly over the rest.
std::vector<Variant> Truncations(const Bytes& bytes, int count);
// `count` copies of `bytes`, each with 1 to 4 bytes XORed with a non-zero
// value; half of the positions fall in the first 512 bytes, where headers
// are. Deterministic for a given `seed`.
std::vector<Variant> ByteFlips(const Bytes& bytes, int count, std::uint32_t seed);

// Images whose headers claim far more pixels than the files hold data for:
// each is refused from its header or else decoded into gigabytes. A 1 x 1 GIF
// is complete; the TGA is complete at any size (RLE runs of 128 pixels).
Bytes PNGHeader(int width, int height, bool interlaced);  // 8-bit RGB, a few bytes of data
Bytes GIF(int width, int height);                         // one colour
Bytes RLETGA(int width, int height);                      // 24-bit, one colour
Bytes WebPHeader(int width, int height);                  // lossless, header only

struct Launch {
  std::vector<std::string> argv;
  // "NAME=value" set for the child (replacing an inherited value); "NAME"
  // alone removes it.
  std::vector<std::string> env;
  // stdout and stderr both go to this file; empty: to a pipe the parent
  // reads (so a file size limit does not cut them short).
  std::string outputfile;
  long long filesizelimit = -1;    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
  int uid = -1;                    // run as this user and group id (needs root)
};
struct Child {
  pid_t pid = -1;
  int output = -1;  // read end of the pipe, or -1
  std::string outputfile;
};
// Starts the program (fork and exec, stdin from /dev/null, its own process
// group). Throws std::runtime_error when it cannot fork.
Child Start(const Launch& launch);

struct Ended {
  bool exited = false;
  int status = -1;    // exit status when exited
  int signal = 0;     // terminating signal otherwise
  double seconds = 0;
  bool killed = false;  // still running after the limit and killed by us
  long maxrsskib = 0;   // peak resident size of the child or of a child it waited for
  std::string output;   // stdout and stderr
};
// Waits for the child; after `limit` seconds its process group gets SIGKILL.
Ended Wait(Child& child, double limit);

// Text a sanitizer prints when it finds a fault (empty when none).
std::string SanitizerReport(const std::string& text);

std::string ReadText(const std::string& path);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text, bool executable = false);
// Every entry below `dir`, relative to it, sorted (symbolic links not followed).
std::vector<std::string> ListTree(const std::string& dir);
void RemoveTree(const std::string& path);
// A fresh directory /tmp/<stem>XXXXXX; throws std::runtime_error.
std::string MakeScratch(const std::string& stem);
// Shell-quoted `text`.
std::string Quote(const std::string& text);

}  // namespace hostile
