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

#include "bench/rss_peak.h"

namespace {

int Make(int width, int height, const char* path, const char* profile) {
  TIFF* tif = TIFFOpen(path, "w8");
  if (!tif) return 1;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(16));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_RGB));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(16));
  std::vector<char> icc;
  if (profile) {
    std::ifstream in(profile, std::ios::binary);
    icc.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
  }
  std::vector<std::uint16_t> row(static_cast<size_t>(width) * 3);
  std::uint32_t noise = 1;
  for (int y = 0; y < height; ++y) {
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
    if (TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) < 0) {
      TIFFClose(tif);
      return 1;
    }
  }
  TIFFClose(tif);
  return 0;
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
