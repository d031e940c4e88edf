#pragma once
// Image files for the JPEG, GdkPixbuf, Ghostscript and factory tests, written
// with libjpeg, libtiff, lcms2 and GdkPixbuf directly.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace jpegfix {

// Succeeds when `text` contains `part`, showing both otherwise.
testing::AssertionResult contains(const std::string& text, const std::string& part);

using Bytes = std::vector<std::uint8_t>;

struct JPEGFixture {
  int width = 8;
  int height = 8;
  int components = 3;  // 1 grey, 3 RGB, 4 CMYK
  Bytes pixels;        // width x height x components; empty: every byte is `fill`
  std::uint8_t fill = 128;
  int quality = 100;
  int densityunit = 0;  // 0 none, 1 per inch, 2 per centimetre
  int xdensity = 1;
  int ydensity = 1;
  std::vector<Bytes> app1;   // raw APP1 payloads (EXIF), written first
  std::vector<Bytes> app2;   // raw APP2 payloads, written in this order
  bool ycck = false;         // 4 components stored as YCCK rather than CMYK
  bool adobe = true;         // 4 components: libjpeg's Adobe APP14 marker
  int restartrows = 0;       // restart marker every N MCU rows
  int progressivescans = 0;  // > 0: a progressive grey file with about this many scans
};
void write_jpeg(const std::string& path, const JPEGFixture& fixture);

struct DecodedJPEG {
  int width = 0;
  int height = 0;
  int components = 0;
  int colorspace = 0;  // libjpeg's J_COLOR_SPACE of the file
  bool progressive = false;
  bool adobe = false;  // libjpeg saw an Adobe APP14 marker
  int dcquant = 0;  // first entry of the first quantisation table (1 at quality 100)
  Bytes pixels;
  std::vector<Bytes> app2;  // every APP2 payload, in file order
};
// Decodes a complete file; a libjpeg error fails the calling test.
DecodedJPEG read_jpeg(const std::string& path);

// An APP2 payload: "ICC_PROFILE\0", seq, count, chunk.
Bytes icc_marker(int seq, int count, const Bytes& chunk);

// A valid lcms2 RGB profile of exactly `size` bytes (a multiple of 4, at
// least 4096), padded with a private tag.
Bytes profile_of_size(std::size_t size);
// lcms2's sRGB, serialised.
Bytes srgb_profile();

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);

// A PNG through GdkPixbuf: width x height pixels of 3 or 4 bytes.
void write_png(const std::string& path, int width, int height, bool alpha, const Bytes& pixels);
// An 8-bit RGB TIFF through libtiff, one strip.
void write_tiff_rgb(const std::string& path, int width, int height, const Bytes& pixels);

// A PostScript file of one `width` x `height` point page filled with red,
// and a second page filled with blue.
void write_ps(const std::string& path, double width, double height);
// A one-page PDF of `width` x `height` points filled with green.
void write_pdf(const std::string& path, int width, int height);

}  // namespace jpegfix
