// Helper of bench/hostile_memory.sh:
//   bench_hostile_memory make W H OUT.tif PROFILE.icc   16-bit RGB TIFF, one deflate strip
//   bench_hostile_memory peak PROGRAM ARGS...           run it, sampling its memory
// make writes row by row through TIFFWriteScanline, so even a 2.4 GB image
// needs one row of memory. peak prints "seconds S rssanon_peak_kib K status N":
// the wall time, the largest RssAnon seen (sampled every 2 ms from /proc),
// and the exit status.

#include <algorithm>
#include <chrono>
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
  // The whole image is one strip: a reader that decodes strips whole would
  // need 2.4 GB for it.
  return WriteRGB16TIFF(path, width, height, profile, std::uint32_t(height), COMPRESSION_ADOBE_DEFLATE,
                        [&](int y, std::uint16_t* row) {
                          for (int x = 0; x < width; ++x) {
                            row[size_t(x) * 3] = std::uint16_t(std::uint64_t(x) * 65535 / std::max(1, width - 1));
                            row[size_t(x) * 3 + 1] =
                                std::uint16_t(std::uint64_t(y) * 65535 / std::max(1, height - 1));
                            row[size_t(x) * 3 + 2] = std::uint16_t(((x / 64 + y / 64) & 1) ? 52000 : 9000);
                          }
                        });
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && argc == 6)
    return Make(std::stoi(argv[2]), std::stoi(argv[3]), argv[4], argv[5]);
  if (command == "peak" && argc > 2) return ReportPeakOfProgram(argv + 2);
  std::fprintf(stderr, "usage: bench_hostile_memory make W H OUT ICC | peak PROGRAM ARGS...\n");
  return 2;
}
