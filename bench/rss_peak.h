#pragma once
// Peak anonymous resident memory (RssAnon) of a process, the memory goals'
// measure: libtiff maps its input file, and those file pages are not the
// program's own, so the resident set as a whole would overstate it.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

// RssAnon of process `pid` ("self" for this one) in KiB; 0 when unknown.
inline long RssAnonKiB(const std::string& pid = "self")
{
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0)
      return std::stol(line.substr(8));
  return 0;
}

// Runs argv[0] with `argv`, samples its RssAnon every 2 ms until it ends and
// prints "seconds S rssanon_peak_kib K status N". Returns 1 when it cannot start.
inline int ReportPeakOfProgram(char** argv)
{
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
    return 1;
  long peak = 0;
  int status = 0;
  for (;;) {
    peak = std::max(peak, RssAnonKiB(std::to_string(pid)));
    if (waitpid(pid, &status, WNOHANG) == pid)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds %.3f rssanon_peak_kib %ld status %d\n", seconds, peak,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
