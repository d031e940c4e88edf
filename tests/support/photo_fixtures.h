#pragma once
// PNG, HEIF/AVIF and WebP files and EXIF blocks for the loader, batch and
// corpus tests, written (and read back) with libpng, libheif and libwebp
// themselves, never with the code under test.

#include <cstdint>
#include <string>
#include <vector>

namespace photofix {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

// A TIFF-structured EXIF block whose IFD0 holds only the Orientation tag
// (0x0112, SHORT) with `orientation`, in big- or little-endian byte order.
Bytes exif_block(int orientation, bool bigendian = true);
// The same behind the "Exif\0\0" header, as a JPEG APP1 marker carries it.
Bytes exif_app1(int orientation, bool bigendian = true);

struct PNGFixture {
  int width = 5;
  int height = 3;
  int colourtype = 2;  // libpng's PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int bitdepth = 8;    // 1, 2, 4, 8 or 16
  bool interlaced = false;
  // width x height x channels of the colour type (palette: indices), each
  // within the bit depth; empty: a deterministic pattern.
  Samples samples;
  std::vector<std::uint8_t> palette;  // red, green, blue per entry
  std::vector<std::uint8_t> trns;     // palette alpha per entry
  int trnsgrey = -1;                  // grey images: the transparent value
  Bytes icc;                          // iCCP
  bool srgb = false;                  // an sRGB chunk
  double gamma = 0;                   // gAMA's file gamma; 0: no gAMA
  std::vector<double> chrm;           // cHRM: white x, y, red x, y, green x, y, blue x, y; empty: none
  int physunit = -1;                  // -1 no pHYs; 0 aspect only; 1 per metre
  std::uint32_t xppm = 0, yppm = 0;
  Bytes exif;                         // eXIf payload
};
void write_png(const std::string& path, PNGFixture fixture);
// The samples `fixture` will hold (its own or the pattern).
Samples png_fixture_samples(const PNGFixture& fixture);

struct Decoded {
  int width = 0, height = 0, channels = 0, bits = 0;
  Samples samples;  // interleaved, as the library's decoding gives them
};
// libpng's decoding expanded to 8 or 16 bits per sample, palettes to RGB
// and transparency chunks to alpha; 16-bit samples in native order.
Decoded read_png(const std::string& path);

struct HEIFFixture {
  int width = 16;
  int height = 12;
  bool avif = false;   // AV1 (aom) instead of HEVC (x265)
  int bits = 8;        // 8, 10 or 12 (HEVC; aom here encodes AVIF at 8 bits only)
  bool alpha = false;
  bool lossless = true; // HEVC only; AVIF is always lossy
  Bytes icc;           // an ICC colour box
  bool nclx = false;   // an nclx colour box with these code points
  int primaries = 12, transfer = 13;
  int orientation = 1; // irot/imir written for this EXIF orientation
  Samples samples;     // width x height x (3 or 4) within `bits`; empty: a pattern
};
void write_heif(const std::string& path, HEIFFixture fixture);
// libheif's decoding of the primary image (transformations applied) to
// interleaved RGB(A), 8 bits or, deeper, the stored range.
Decoded read_heif(const std::string& path);

struct WebPFixture {
  int width = 9;
  int height = 7;
  bool alpha = false;
  bool lossless = true;
  Bytes pixels;  // width x height x (3 or 4); empty: a pattern
  Bytes icc;     // ICCP chunk
  Bytes exif;    // EXIF chunk
};
void write_webp(const std::string& path, WebPFixture fixture);
// libwebp's decoding to RGB or RGBA.
Decoded read_webp(const std::string& path);

// An RGB profile unlike sRGB (Adobe RGB (1998)-like primaries, gamma 2.2)
// saved by LittleCMS as version 2.1, and a grey one (gamma 1.8).
Bytes wide_rgb_profile();
Bytes grey_profile();

// Three small photographs that carry no metadata, for tests that add it:
// a 48 x 32 JPEG of flat grey, an 8-bit TIFF (the 16-bit photo fixtures are
// BigTIFF, which Exiv2 does not read) and a PNG.
void write_plain_photos(const std::string& jpeg, const std::string& tiff, const std::string& png);

}  // namespace photofix
