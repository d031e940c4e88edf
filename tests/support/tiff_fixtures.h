#pragma once
// TIFF files for the loader and writer tests, written and read back with
// libtiff directly.

#include <cstdint>
#include <string>
#include <vector>

struct TIFFFixture {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t photometric = 1;
  std::uint16_t samplesperpixel = 1;
  std::uint16_t bitspersample = 8;
  std::uint32_t rowsperstrip = 0;  // 0: the image height
  std::uint16_t compression = 1;
  std::uint16_t planar = 1;
  bool tiled = false;
  std::uint32_t tilewidth = 16, tilelength = 16;  // multiples of 16
  std::uint16_t orientation = 0;                  // 0: no tag
  std::uint16_t sampleformat = 0;                 // 0: no tag
  bool bigtiff = false;  // the file is BigTIFF (taken from the first directory)
  // Red, green, blue arrays one after the other, 2^bitspersample entries each.
  std::vector<std::uint16_t> colormap = {};
  float xres = 0, yres = 0;    // 0: no tag
  std::uint16_t resunit = 0;   // 0: no tag
  std::vector<std::uint8_t> icc = {};  // empty: no tag
  // ExtraSamples values; empty: one unassociated alpha for grey with two
  // samples, RGB with four and CMYK with five, else no tag.
  std::vector<std::uint16_t> extrasamples = {};
  // YCbCr with JPEG compression is given as RGB rows, which libtiff
  // converts on writing.
  // Rows as stored: packed bits, bytes, or native-order 16-bit samples; with
  // separate planes all rows of plane 0, then of plane 1, ... Tiled files cut
  // the same rows into tiles (zero beyond the image). Empty: each strip holds
  // one raw byte, each tile zeros (a file for header checks).
  std::vector<std::uint8_t> data = {};
};

// Writes one directory; throws std::runtime_error when libtiff fails.
void write_tiff_fixture(const std::string& path, const TIFFFixture& fixture);
// Appends a further directory to a file written by write_tiff_fixture.
void write_tiff_fixtures(const std::string& path, const std::vector<TIFFFixture>& directories);

// 16-bit samples as the bytes write_tiff_fixture stores.
std::vector<std::uint8_t> tiff_fixture_bytes(const std::vector<std::uint16_t>& samples);

// Overwrites the first bytes of strip 0's stored data with garbage.
void corrupt_first_strip(const std::string& path);

// The first directory of a file as libtiff reads it.
struct TIFFContents {
  std::uint16_t photometric = 0, samplesperpixel = 0, bitspersample = 0;
  std::uint32_t width = 0, height = 0, rowsperstrip = 0;
  std::uint16_t planar = 0, resunit = 0, compression = 0;
  bool hasinkset = false;
  std::uint16_t inkset = 0;
  std::vector<std::uint16_t> extrasamples;  // ExtraSamples values; empty: no tag
  std::uint16_t orientation = 0;            // 0: no tag
  bool bigtiff = false;
  float xres = 0, yres = 0;
  std::vector<std::uint8_t> icc;  // empty: no tag
  std::vector<std::uint64_t> stripbytecounts;
  // Each strip decoded; strips never written are empty.
  std::vector<std::vector<std::uint8_t>> strips;
};
TIFFContents read_tiff_fixture(const std::string& path);

// The whole of a file.
std::vector<std::uint8_t> read_file_bytes(const std::string& path);
