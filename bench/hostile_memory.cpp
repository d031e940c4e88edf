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
  TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_ADOBE_DEFLATE));
  TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
  // The whole image is one strip: a reader that decodes strips whole would
  // need 2.4 GB for it.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(height));
  std::ifstream in(profile, std::ios::binary);
  std::vector<char> icc{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
  std::vector<std::uint16_t> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      row[size_t(x) * 3] = std::uint16_t(std::uint64_t(x) * 65535 / std::max(1, width - 1));
      row[size_t(x) * 3 + 1] = std::uint16_t(std::uint64_t(y) * 65535 / std::max(1, height - 1));
      row[size_t(x) * 3 + 2] = std::uint16_t(((x / 64 + y / 64) & 1) ? 52000 : 9000);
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
  if (command == "make" && argc == 6)
    return Make(std::stoi(argv[2]), std::stoi(argv[3]), argv[4], argv[5]);
  if (command == "peak" && argc > 2) return ReportPeakOfProgram(argv + 2);
  std::fprintf(stderr, "usage: bench_hostile_memory make W H OUT ICC | peak PROGRAM ARGS...\n");
  return 2;
}
