#pragma once
// Writes the benchmarks' large 16-bit RGB test images row by row, so that an
// image of any size needs only one row of memory to make.

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include <tiffio.h>

// `fill(y, row)` sets the width x 3 samples of row y. `profile` (may be null
// or name no file) is embedded; rows per strip and compression as given.
// Returns 0, or 1 when the file cannot be written.
inline int WriteRGB16TIFF(const char* path, int width, int height, const char* profile,
                          std::uint32_t rowsperstrip, std::uint16_t compression,
                          const std::function<void(int, std::uint16_t*)>& fill)
{
  // Classic TIFF where it fits, so that tools that know no BigTIFF
  // (exiftool among them) can add metadata to it.
  const bool big = std::uint64_t(width) * std::uint64_t(height) * 6 > (std::uint64_t(3) << 30);
  TIFF* tif = TIFFOpen(path, big ? "w8" : "w");
  if (!tif)
    return 1;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(16));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_RGB));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_ADOBE_DEFLATE)
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsperstrip);
  std::vector<char> icc;
  if (profile) {
    std::ifstream in(profile, std::ios::binary);
    icc.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!icc.empty())
      TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
  }
  std::vector<std::uint16_t> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    fill(y, row.data());
    if (TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) < 0) {
      TIFFClose(tif);
      return 1;
    }
  }
  TIFFClose(tif);
  return 0;
}
