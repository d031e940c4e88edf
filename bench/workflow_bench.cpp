// Helper of bench/workflow_run.sh:
//   bench_workflow_bench make W H OUT.tif [PROFILE.icc]   photo-like 16-bit RGB TIFF
//   bench_workflow_bench peak PROGRAM ARGS...              run it, sampling its memory
// peak prints "seconds S rssanon_peak_kib K status N": the wall time, the
// largest RssAnon seen (sampled every 2 ms from /proc), and the exit status.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>

#include "bench/rgb16_tiff.h"
#include "bench/rss_peak.h"

namespace {

int Make(int width, int height, const char* path, const char* profile) {
  // A smooth photo-like gradient with a little noise, in strips of 16 rows.
  std::uint32_t noise = 1;
  return WriteRGB16TIFF(path, width, height, profile, 16, COMPRESSION_NONE, [&](int y, std::uint16_t* row) {
    double v = double(y) / std::max(1, height - 1);
    for (int x = 0; x < width; ++x) {
      double u = double(x) / std::max(1, width - 1);
      double rgb[3] = {0.1 + 0.8 * u, 0.15 + 0.7 * v, 0.5 + 0.4 * std::sin(7 * u + 4 * v)};
      for (int c = 0; c < 3; ++c) {
        noise = noise * 1664525u + 1013904223u;
        double value = std::clamp(rgb[c] + ((noise >> 20) / 4096.0 - 0.5) * 0.02, 0.0, 1.0);
        row[static_cast<size_t>(x) * 3 + c] = static_cast<std::uint16_t>(value * 65535.0 + 0.5);
      }
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && (argc == 5 || argc == 6))
    return Make(std::stoi(argv[2]), std::stoi(argv[3]), argv[4], argc == 6 ? argv[5] : nullptr);
  if (command == "peak" && argc > 2) return ReportPeakOfProgram(argv + 2);
  std::fprintf(stderr, "usage: bench_workflow_bench make W H OUT [ICC] | peak PROGRAM ARGS...\n");
  return 2;
}
