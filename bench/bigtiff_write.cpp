// Helper of bench/bigtiff_write.sh: one real write of a file past 4 GiB.
//   bench_bigtiff_write ours W H OUT.tif   the program's TIFF writer, from a
//                                          computed 16-bit CMYK image
//   bench_bigtiff_write libtiff W H OUT.tif the same rows, strips and tags
//                                          written with libtiff directly
//   bench_bigtiff_write check W H OUT.tif  BigTIFF, larger than 4 GiB, and
//                                          rows read back by the program's
//                                          loader equal to the computed ones
// Each prints "seconds S bytes N" (check prints "ok" or what differs) and
// exits 0 on success.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <tiffio.h>

#include "base/error.h"
#include "pipeline/image_source.h"
#include "formats/tiff/tiff_loader.h"
#include "formats/tiff/tiff_saver.h"

namespace {

// Sample s of pixel x in row y: smooth ramps that differ in every sample.
void FillRow(int width, int y, std::uint16_t* row) {
  for (int x = 0; x < width; ++x)
    for (int s = 0; s < 4; ++s)
      row[std::size_t(x) * 4 + s] = std::uint16_t(x * (s + 3) + y * (7 - s) + s * 10000);
}

// A computed 16-bit CMYK image: one row of memory, whatever its size.
class ComputedCMYK : public ImageSource {
public:
  ComputedCMYK(int w, int h) {
    width = w;
    height = h;
    type = IS_TYPE_CMYK;
    samplesperpixel = 4;
    AllocRowBuffer();
  }
  ISSample* GetRow(int row) override {
    if (row != currentrow) FillRow(width, row, rowbuffer.data());
    currentrow = row;
    return rowbuffer.data();
  }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long long FileSize(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

int WriteOurs(int width, int height, const char* path) {
  ComputedCMYK source(width, height);
  auto start = std::chrono::steady_clock::now();
  try {
    TIFFSaver saver(path, &source, true, 0, COMPRESSION_NONE);
    saver.Save();
  } catch (const VL_Error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::printf("seconds %.3f bytes %lld\n", Seconds(start), FileSize(path));
  return 0;
}

// The peer: what libtiff itself costs for the same file.
int WriteLibtiff(int width, int height, const char* path) {
  auto start = std::chrono::steady_clock::now();
  TIFF* tif = TIFFOpen(path, "w8");
  if (!tif) return 1;
  const std::uint32_t rowsperstrip = 64;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsperstrip);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  const std::size_t rowsamples = std::size_t(width) * 4;
  std::vector<std::uint16_t> strip(rowsamples * rowsperstrip);
  int status = 0;
  for (int s = 0; s < height && status == 0; s += int(rowsperstrip)) {
    int rows = std::min(int(rowsperstrip), height - s);
    for (int r = 0; r < rows; ++r) FillRow(width, s + r, strip.data() + rowsamples * std::size_t(r));
    tmsize_t size = tmsize_t(rowsamples * 2 * std::size_t(rows));
    if (TIFFWriteEncodedStrip(tif, tstrip_t(s / int(rowsperstrip)), strip.data(), size) != size) status = 1;
  }
  TIFFClose(tif);
  if (status == 0) std::printf("seconds %.3f bytes %lld\n", Seconds(start), FileSize(path));
  return status;
}

int Check(int width, int height, const char* path) {
  TIFF* tif = TIFFOpen(path, "r");
  if (!tif) return 1;
  const bool big = TIFFIsBigTIFF(tif) != 0;
  TIFFClose(tif);
  if (!big) {
    std::printf("not BigTIFF\n");
    return 1;
  }
  if (FileSize(path) <= 0xFFFFFFFFll) {
    std::printf("only %lld bytes\n", FileSize(path));
    return 1;
  }
  try {
    ImageSource_TIFF loaded(path);
    std::vector<std::uint16_t> expected(std::size_t(width) * 4);
    // The rows around the 4 GiB mark and the last one lie beyond 32-bit offsets.
    const long long rowbytes = static_cast<long long>(width) * 8;
    const int pastlimit = int(0x100000000ll / rowbytes);
    for (int row : {0, pastlimit - 1, pastlimit, pastlimit + 1, height - 1}) {
      if (row < 0 || row >= height) continue;
      FillRow(width, row, expected.data());
      if (std::memcmp(loaded.GetRow(row), expected.data(), expected.size() * 2) != 0) {
        std::printf("row %d differs\n", row);
        return 1;
      }
    }
  } catch (const VL_Error& error) {
    std::printf("%s\n", error.what());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5) {
    const std::string command = argv[1];
    const int width = std::stoi(argv[2]), height = std::stoi(argv[3]);
    if (command == "ours") return WriteOurs(width, height, argv[4]);
    if (command == "libtiff") return WriteLibtiff(width, height, argv[4]);
    if (command == "check") return Check(width, height, argv[4]);
  }
  std::fprintf(stderr, "usage: bench_bigtiff_write ours|libtiff|check W H OUT.tif\n");
  return 2;
}
