/*
 * Builds small BMP files from fixtures, writes them to a scratch directory, opens them by path and
 * checks the samples, sizes, resolutions and error texts that come back. Fixture rows are in file
 * order, so expected values depend on which image row a stored byte lands in. The refusal cases
 * expect the constructor to throw, before any row is requested. Two tests rewrite the file while a
 * source is open, which shows what is read at each GetRow call and what is already in memory.
 */
#include "formats/bmp/bmp_loader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/base_scratch.h"
#include "support/bmp_fixtures.h"

namespace {

using Samples = std::vector<ISSample>;
using Bytes = std::vector<std::uint8_t>;

// The result holds width x samplesperpixel samples, 6 for two RGB pixels, and being a copy it
// stays comparable whatever later GetRow calls do to the memory behind the pointer.
Samples row_of(ImageSource& source, int row)
{
  ISSample* p = source.GetRow(row);
  return Samples(p, p + std::size_t(source.width) * source.samplesperpixel);
}

// The file name is fixed, so a second write to the same directory replaces the first image; the
// loops below make a new ScratchDir for each case.
std::string write(const ScratchDir& dir, const BMPFixture& f)
{
  std::string path = dir / "image.bmp";
  write_bmp_fixture(path, f);
  return path;
}

// Gives every stored byte its own value, so a swapped channel, pixel or row shows up. Row 1, pixel
// 1, byte 2 is 30 + 100 + 50 = 180, and the largest, 190 at 32 bits, still fits a byte. bits has
// to be a multiple of 8.
BMPFixture two_by_two(std::uint32_t headersize, std::uint16_t bits)
{
  BMPFixture f;
  f.headersize = headersize;
  f.width = 2;
  f.height = 2;
  f.bitsperpixel = bits;
  int bytes = bits / 8;
  // Storage order: the bottom image row first.
  for (int row = 0; row < 2; ++row) {
    Bytes data;
    for (int x = 0; x < 2; ++x)
      for (int b = 0; b < bytes; ++b)
        data.push_back(std::uint8_t(10 * (b + 1) + 100 * row + 50 * x));
    f.rows.push_back(data);
  }
  return f;
}

struct PixelCase {
  std::uint32_t headersize;
  std::uint16_t bits;
  int type;
};

class BMPPixels : public testing::TestWithParam<PixelCase> {};

// Bytes blue, green, red (, alpha) come out red, green, blue (, alpha), x 257,
// and image row 0 is the last row stored.
TEST_P(BMPPixels, ReorderWidenAndFlip)
{
  const PixelCase& c = GetParam();
  ScratchDir dir;
  ImageSource_BMP source(write(dir, two_by_two(c.headersize, c.bits)).c_str());
  EXPECT_EQ(source.type, c.type);
  EXPECT_EQ(source.width, 2);
  EXPECT_EQ(source.height, 2);
  EXPECT_TRUE(source.randomaccess);
  // Stored row 1 starts with bytes 110, 120, 130, which become 130, 120, 110 at the top left. The
  // factor 257 takes 255 to exactly 65535.
  Samples top = {130 * 257, 120 * 257, 110 * 257, 180 * 257, 170 * 257, 160 * 257};
  Samples bottom = {30 * 257, 20 * 257, 10 * 257, 80 * 257, 70 * 257, 60 * 257};
  if (c.bits == 32) {
    top = {130 * 257, 120 * 257, 110 * 257, 140 * 257, 180 * 257, 170 * 257, 160 * 257, 190 * 257};
    bottom = {30 * 257, 20 * 257, 10 * 257, 40 * 257, 80 * 257, 70 * 257, 60 * 257, 90 * 257};
  }
  EXPECT_EQ(row_of(source, 0), top);
  EXPECT_EQ(row_of(source, 1), bottom);
  // Going back to row 0 after row 1 must give the same samples, as randomaccess promises.
  EXPECT_EQ(row_of(source, 0), top);
}

INSTANTIATE_TEST_SUITE_P(Headers, BMPPixels,
                         testing::Values(PixelCase{40, 24, IS_TYPE_RGB}, PixelCase{12, 24, IS_TYPE_RGB},
                                         PixelCase{64, 24, IS_TYPE_RGB}, PixelCase{40, 32, IS_TYPE_RGBA}));

// Each palette colour is averaged with integer division, widened and inverted: black gives 65535,
// white 0, and entry 2 gives 65535 - 85 * 257 = 43690.
TEST(BMPLoader, PaletteBecomesGreyInk)
{
  // Palette entries take four bytes after a 40-byte header but three after a 12-byte one, so a
  // wrong stride would spoil one of the two runs.
  for (std::uint32_t headersize : {40u, 12u}) {
    BMPFixture f;
    f.headersize = headersize;
    f.width = 4;
    f.bitsperpixel = 8;
    f.palette.resize(256);
    f.palette[0] = {0, 0, 0};
    f.palette[1] = {255, 255, 255};
    f.palette[2] = {255, 0, 0};   // (255 + 0 + 0) / 3 = 85
    f.palette[3] = {10, 20, 31};  // 61 / 3 = 20
    f.rows = {{0, 1, 2, 3}};
    ScratchDir dir;
    ImageSource_BMP source(write(dir, f).c_str());
    EXPECT_EQ(source.type, IS_TYPE_GREY);
    EXPECT_EQ(source.samplesperpixel, 1);
    EXPECT_EQ(row_of(source, 0), (Samples{65535, 0, ISSample(65535 - 85 * 257), ISSample(65535 - 20 * 257)}))
      << "header " << headersize;
  }
}

TEST(BMPLoader, ResolutionFromPixelsPerMetre)
{
  struct Case {
    std::uint32_t headersize, xppm, yppm;
    double xres, yres;
  };
  // 2835 ppm is 72.009 dpi, 11811 is 299.99; 0 means unknown, so the default.
  for (const Case& c : {Case{40, 2835, 11811, 72, 300}, Case{40, 0, 3937, 72, 100}, Case{12, 11811, 11811, 72, 72}}) {
    // The 12-byte header has no resolution fields, so the 11811 given for that case must not show
    // and both axes fall back to 72.
    BMPFixture f = two_by_two(c.headersize, 24);
    f.xpermetre = c.xppm;
    f.ypermetre = c.yppm;
    ScratchDir dir;
    ImageSource_BMP source(write(dir, f).c_str());
    // The comparison is exact, so the loader has to round to whole dpi: 3937 x 0.0254 is 99.9998
    // and must come out as 100. Each axis is converted by itself, and an unknown x leaves y alone.
    EXPECT_EQ(source.xres, c.xres);
    EXPECT_EQ(source.yres, c.yres);
  }
}

TEST(BMPLoader, NegativeHeightIsTopDown)
{
  BMPFixture f = two_by_two(40, 24);
  // Only the sign changes, not the stored rows: the first stored row, whose red is 30, now becomes
  // image row 0 instead of row 1.
  f.height = -2;
  ScratchDir dir;
  ImageSource_BMP source(write(dir, f).c_str());
  EXPECT_EQ(source.height, 2);
  EXPECT_EQ(row_of(source, 0)[0], 30 * 257);
  EXPECT_EQ(row_of(source, 1)[0], 130 * 257);
}

// Strips hold 512 file rows: after the first request, file rows 512-999 are
// in memory and changes to them on disk are not seen until the strip is
// replaced, while file rows 0-511 are read afresh.
TEST(BMPLoader, ReadsFiveHundredTwelveRowStrips)
{
  BMPFixture f;
  f.width = 1;
  f.height = 1000;
  // The modulus is 251 rather than 256 because rows 0 and 512 would otherwise hold the same byte;
  // here file row 512 holds 10. The value is the blue byte, hence sample 2 below.
  for (int row = 0; row < 1000; ++row)
    f.rows.push_back({std::uint8_t(row % 251), 0, 0});
  ScratchDir dir;
  std::string path = write(dir, f);
  ImageSource_BMP source(path.c_str());
  EXPECT_EQ(row_of(source, 0)[2], (999 % 251) * 257);  // image row 0 is file row 999

  Bytes bytes = bmp_fixture_bytes(f);
  // One 24-bit pixel is 3 bytes, padded to 4 per row, so the pixel data is the last 4000 bytes.
  std::size_t data = bytes.size() - 1000 * 4;
  bytes[data + 512 * 4] = 200;  // file row 512, image row 487
  bytes[data + 511 * 4] = 201;  // file row 511, image row 488
  bytes[data + 0 * 4] = 202;    // file row 0, image row 999
  write_bytes(path, bytes);

  // This order matters: row 487 is asked for while its strip is still held. Row 488 lies in the
  // other strip and replaces it, after which row 487 would be read afresh as 200.
  EXPECT_EQ(row_of(source, 487)[2], (512 % 251) * 257);
  EXPECT_EQ(row_of(source, 488)[2], 201 * 257);
  EXPECT_EQ(row_of(source, 999)[2], 202 * 257);
}

// name ends up in the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct RefusalCase {
  const char* name;
  Bytes file;
  std::string message;
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
BMPFixture with(void (*change)(BMPFixture&))
{
  BMPFixture f = two_by_two(40, 24);
  change(f);
  return f;
}

Bytes bytes_of(void (*change)(BMPFixture&)) { return bmp_fixture_bytes(with(change)); }

Bytes truncated(Bytes b, std::size_t size)
{
  b.resize(size);
  return b;
}

// The height printed before this text has lost its sign: INT32_MIN appears as 2147483648, which
// does not fit 32 signed bits and so has to be widened before it is negated.
const std::string GATE =
  " is not supported: each side must be 1 to 1000000 pixels and the image at most 1000000000 pixels";

class BMPRefuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(BMPRefuses, WithAClearMessage)
{
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  std::string path = dir / "bad.bmp";
  write_bytes(path, c.file);
  try {
    ImageSource_BMP source(path.c_str());
    FAIL() << "accepted";
  } catch (const VL_Error& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
  HostileHeaders, BMPRefuses,
  testing::Values(
    RefusalCase{"Empty", {}, "Not a BMP file!"},
    RefusalCase{"WrongSignature", bytes_of([](BMPFixture& f) { f.signature[1] = 'X'; }), "Not a BMP file!"},
    RefusalCase{"ShortInfoHeader", truncated(bmp_fixture_bytes(two_by_two(40, 24)), 20), "BMP header is truncated"},
    RefusalCase{"CutInfoHeader", truncated(bmp_fixture_bytes(two_by_two(40, 24)), 40), "BMP header is truncated"},
    RefusalCase{"HeaderSize108", bytes_of([](BMPFixture& f) { f.headersize = 108; }), "Unknown header type"},
    RefusalCase{"SixteenBits", bytes_of([](BMPFixture& f) { f.bitsperpixel = 16; }),
                "BMP loader doesn't yet support Indexed Colour"},
    RefusalCase{"RunLength", bytes_of([](BMPFixture& f) { f.compression = 1; }),
                "Compressed BMP files are not supported (compression type 1)"},
    RefusalCase{"ZeroWidth", bytes_of([](BMPFixture& f) { f.width = 0; }), "Image size 0 x 2" + GATE},
    RefusalCase{"NegativeWidth", bytes_of([](BMPFixture& f) { f.width = -5; }), "Image size -5 x 2" + GATE},
    RefusalCase{"ZeroHeight", bytes_of([](BMPFixture& f) { f.height = 0; }), "Image size 2 x 0" + GATE},
    RefusalCase{"MostNegativeHeight", bytes_of([](BMPFixture& f) { f.height = INT32_MIN; }),
                "Image size 2 x 2147483648" + GATE},
    RefusalCase{"GiganticWidth", bytes_of([](BMPFixture& f) { f.width = 2000000000; }),
                "Image size 2000000000 x 2" + GATE},
    RefusalCase{"OverAGigapixel", bytes_of([](BMPFixture& f) { f.width = f.height = 40000; }),
                "Image size 40000 x 40000" + GATE},
    RefusalCase{"TallerThanItsData", bytes_of([](BMPFixture& f) { f.height = 3; }),
                "BMP pixel data extends past the end of the file"},
    RefusalCase{"OffsetPastTheEnd", bytes_of([](BMPFixture& f) { f.dataoffset = 0x7fffffff; }),
                "BMP pixel data extends past the end of the file"},
    RefusalCase{"PaletteRunsOffTheEnd",
                bytes_of([](BMPFixture& f) {
                  f.bitsperpixel = 8;
                  f.width = 1;
                  f.height = 1;
                  f.rows = {{0}};
                  // Claims 256 colours while the palette stays empty: at four bytes each they
                  // would need 1024 bytes, far more than the single short row that follows the
                  // headers.
                  f.coloursused = 256;
                }),
                "BMP colour table extends past the end of the file"}),
  [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(BMPLoader, MissingFileIsRefused)
{
  ScratchDir dir;
  EXPECT_THROW(
    {
      try {
        ImageSource_BMP source((dir / "none.bmp").c_str());
      } catch (const VL_Error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to open file " + dir / "none.bmp" + ": No such file or directory");
        // Thrown again because EXPECT_THROW has to see the exception; swallowing it here would
        // fail the test even with the right message.
        throw;
      }
    },
    VL_Error);
}

TEST(BMPLoader, FileThatShrankIsReportedOnRead)
{
  BMPFixture f = two_by_two(40, 24);
  ScratchDir dir;
  std::string path = write(dir, f);
  ImageSource_BMP source(path.c_str());
  Bytes bytes = bmp_fixture_bytes(f);
  // Two rows of 6 bytes, each padded to 8, make 16 bytes of pixels.
  std::size_t data = bytes.size() - 16;
  // The file was whole when the constructor checked its size, so the loss can only surface in
  // GetRow. Image row 0 is stored at data + 8, yet the error names data, because both rows belong
  // to one strip that is read from its start.
  write_bytes(path, truncated(bytes, data + 4));
  try {
    source.GetRow(0);
    FAIL() << "garbage served";
  } catch (const VL_Error& e) {
    EXPECT_EQ(std::string(e.what()), "Read from position " + std::to_string(data) + " failed");
  }
}

}  // namespace
