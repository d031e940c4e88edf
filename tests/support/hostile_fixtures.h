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

struct Launch {
  std::vector<std::string> argv;
  // "NAME=value" set for the child (replacing an inherited value); "NAME"
  // alone removes it.
  std::vector<std::string> env;
  std::string outputfile;          // stdout and stderr both; empty: /dev/null
  long long filesizelimit = -1;    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
};
// Starts the program (fork and exec, stdin from /dev/null, its own process
// group). Returns its pid; throws std::runtime_error when it cannot fork.
pid_t Start(const Launch& launch);

struct Ended {
  bool exited = false;
  int status = -1;    // exit status when exited
  int signal = 0;     // terminating signal otherwise
  double seconds = 0;
  bool killed = false;  // still running after the limit and killed by us
};
// Waits for `pid`; after `limit` seconds its process group gets SIGKILL.
Ended Wait(pid_t pid, double limit);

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
