/*
 * Builds small TIFF files in a scratch directory, opens them with the TIFF loader and checks what
 * it delivers: image type, size, 16-bit samples, resolution, orientation, embedded profile, or the
 * exact error text. A test describes its file as a TIFFFixture, mostly through `fx` and the small
 * helpers that adjust its result, writes it to disk, then constructs ImageSource_TIFF and pulls
 * rows with GetRow. Parameterised suites keep such cases in tables, with the expected samples
 * worked out by hand or by a second route such as a striped copy or libtiff's own RGBA reading.
 * Grey and bilevel samples are expected as ink, so 65535 is black, while RGB is expected as light.
 * The colour tests at the end mostly go through imagesource_from_file, to see which loader is
 * chosen as well as what it returns.
 */
#include "formats/tiff/tiff_loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include "base/error.h"
#include "cms/profile.h"
#include "formats/loader_factory.h"
#include "support/base_scratch.h"
#include "support/tiff_fixtures.h"
#include "support/verbose_trace.h"

namespace {

using Samples = std::vector<ISSample>;

// Copies the row out of the pointer GetRow returns, so the samples can be compared as a value and
// no longer depend on what later calls do with that memory. The length is in samples, not pixels:
// width times samples per pixel.
Samples row_of(ImageSource& source, int row)
{
  ISSample* p = source.GetRow(row);
  return Samples(p, p + std::size_t(source.width) * source.samplesperpixel);
}

std::vector<std::uint8_t> bytes16(const std::vector<std::uint16_t>& v) { return tiff_fixture_bytes(v); }

// A TIFF colour map holds all reds, then all greens, then all blues. With two entries each plane
// is the pair (first, second), so repeating the pair three times makes both entries neutral grey.
std::vector<std::uint16_t> bw_colormap(std::uint16_t first, std::uint16_t second)
{
  return {first, second, first, second, first, second};
}

// 256-entry map: grey ramp except entry 7 white and entry 1 pure red.
std::vector<std::uint16_t> palette_colormap()
{
  // Entry i has its red at i, its green at 256 + i and its blue at 512 + i. Multiplying by 257
  // spreads an 8-bit level over 16 bits exactly: 255 * 257 = 65535.
  std::vector<std::uint16_t> map(3 * 256);
  for (int i = 0; i < 256; ++i)
    map[i] = map[256 + i] = map[512 + i] = std::uint16_t(i * 257);
  map[7] = map[256 + 7] = map[512 + 7] = 65535;
  // Red is already full for entry 1 here; the next line clears its green and blue, which the ramp
  // had left at 257.
  map[1] = 65535;
  map[256 + 1] = map[512 + 1] = 0;
  return map;
}

// One file layout and what the loader must make of it. The name becomes part of the test name, so
// it has to be unique in its table and use only letters, digits and underscores.
struct LoaderCase {
  const char* name;
  TIFFFixture fixture;
  int type;
  int spp;
  Samples row0;  // expected first row
};

// Describes an uncompressed-by-default, single-row image from its essential tags. Tests that need
// more rows, another layout or further tags set those fields on the returned fixture; height in
// particular must then be raised to match the data.
TIFFFixture fx(std::uint32_t w, std::uint16_t photometric, std::uint16_t spp, std::uint16_t bits,
               std::vector<std::uint8_t> data, std::vector<std::uint16_t> colormap = {})
{
  TIFFFixture f;
  f.width = w;
  f.height = 1;
  f.photometric = photometric;
  f.samplesperpixel = spp;
  f.bitspersample = bits;
  f.data = std::move(data);
  f.colormap = std::move(colormap);
  return f;
}

// `f` with a SampleFormat tag.
TIFFFixture typed(TIFFFixture f, std::uint16_t sampleformat)
{
  f.sampleformat = sampleformat;
  return f;
}

class TIFFLoaderCases : public testing::TestWithParam<LoaderCase> {};

// Runs one table entry through a real file. The expected width comes from the fixture itself,
// whereas the expected sample count is stated in the table, because the loader may deliver fewer
// samples than are stored.
TEST_P(TIFFLoaderCases, DeliversTypeAndSamples)
{
  const LoaderCase& c = GetParam();
  ScratchDir dir;
  std::string path = dir / "in.tif";
  write_tiff_fixture(path, c.fixture);
  ImageSource_TIFF source(path.c_str());
  EXPECT_EQ(source.type, c.type);
  EXPECT_EQ(source.samplesperpixel, c.spp);
  EXPECT_EQ(source.width, int(c.fixture.width));
  EXPECT_TRUE(source.randomaccess);
  EXPECT_EQ(row_of(source, 0), c.row0);
}

// 1-bit rows: 0xA5 0xC0 over ten pixels is 1010 0101 11.
const Samples BITS_SET = {65535, 0, 65535, 0, 0, 65535, 0, 65535, 65535, 65535};
// The complement of BITS_SET: when zero means black, a set bit is light and so carries no ink.
const Samples BITS_CLEAR = {0, 65535, 0, 65535, 65535, 0, 65535, 0, 0, 0};

// Grey results are ink, so white-is-zero samples are only widened while black-is-zero samples are
// also inverted. For a stored 128 that gives 128 * 257 in the first case and 65535 - 128 * 257 =
// 127 * 257 in the second. At 16 bits, 1000 becomes 64535. Colour samples are widened or passed
// through without inversion.
INSTANTIATE_TEST_SUITE_P(
  Layouts, TIFFLoaderCases,
  testing::Values(
    LoaderCase{"WhiteIsZero8", fx(3, 0, 1, 8, {0, 255, 128}), IS_TYPE_GREY, 1, {0, 65535, 128 * 257}},
    LoaderCase{"BlackIsZero8", fx(3, 1, 1, 8, {255, 0, 128}), IS_TYPE_GREY, 1, {0, 65535, 127 * 257}},
    LoaderCase{"WhiteIsZero16", fx(3, 0, 1, 16, bytes16({0, 1000, 65535})), IS_TYPE_GREY, 1, {0, 1000, 65535}},
    LoaderCase{"BlackIsZero16", fx(3, 1, 1, 16, bytes16({0, 1000, 65535})), IS_TYPE_GREY, 1, {65535, 64535, 0}},
    // Alpha keeps its sense when the grey sample is inverted.
    LoaderCase{"BlackIsZeroAlpha8", fx(2, 1, 2, 8, {255, 200, 0, 100}), IS_TYPE_GREYA, 2,
               {0, 200 * 257, 65535, 100 * 257}},
    LoaderCase{"BlackIsZeroAlpha16", fx(1, 1, 2, 16, bytes16({1000, 60000})), IS_TYPE_GREYA, 2, {64535, 60000}},
    LoaderCase{"WhiteIsZeroAlpha16", fx(1, 0, 2, 16, bytes16({1000, 60000})), IS_TYPE_GREYA, 2, {1000, 60000}},
    // Extra samples without an ExtraSamples tag have no stated meaning.
    LoaderCase{"BlackIsZeroThreeSamples", fx(1, 1, 3, 8, {10, 20, 30}), IS_TYPE_GREY, 1, {245 * 257}},
    LoaderCase{"Bilevel1WhiteIsZero", fx(10, 0, 1, 1, {0xA5, 0xC0}), IS_TYPE_BW, 1, BITS_SET},
    LoaderCase{"Bilevel1BlackIsZero", fx(10, 1, 1, 1, {0xA5, 0xC0}), IS_TYPE_BW, 1, BITS_CLEAR},
    LoaderCase{"RGB8", fx(1, 2, 3, 8, {1, 2, 255}), IS_TYPE_RGB, 3, {257, 514, 65535}},
    LoaderCase{"RGB16", fx(1, 2, 3, 16, bytes16({1, 40000, 65535})), IS_TYPE_RGB, 3, {1, 40000, 65535}},
    // Unsigned said outright, and untyped samples, which libtiff takes as unsigned.
    LoaderCase{"RGB16Unsigned", typed(fx(1, 2, 3, 16, bytes16({1, 40000, 65535})), SAMPLEFORMAT_UINT),
               IS_TYPE_RGB, 3, {1, 40000, 65535}},
    LoaderCase{"Grey8Untyped", typed(fx(2, 1, 1, 8, {255, 0}), SAMPLEFORMAT_VOID), IS_TYPE_GREY, 1, {0, 65535}},
    LoaderCase{"RGBA8", fx(1, 2, 4, 8, {1, 2, 3, 4}), IS_TYPE_RGBA, 4, {257, 514, 771, 1028}},
    LoaderCase{"RGBA16", fx(1, 2, 4, 16, bytes16({1, 2, 3, 4})), IS_TYPE_RGBA, 4, {1, 2, 3, 4}},
    LoaderCase{"CMYK8", fx(1, 5, 4, 8, {0, 64, 128, 255}), IS_TYPE_CMYK, 4, {0, 64 * 257, 128 * 257, 65535}},
    LoaderCase{"CMYK16", fx(1, 5, 4, 16, bytes16({5, 6, 7, 8})), IS_TYPE_CMYK, 4, {5, 6, 7, 8}},
    LoaderCase{"CMYKA8", fx(1, 5, 5, 8, {1, 2, 3, 4, 5}), IS_TYPE_CMYKA, 5, {257, 514, 771, 1028, 1285}},
    LoaderCase{"DeviceN6", fx(1, 5, 6, 8, {1, 2, 3, 4, 5, 6}), IS_TYPE_DEVICEN, 6,
               {257, 514, 771, 1028, 1285, 1542}},
    // Entry 7 is white, entry 1 pure red, entry 0 black: the map's own
    // 16-bit values.
    LoaderCase{"Palette8", fx(3, 3, 1, 8, {7, 1, 0}, palette_colormap()), IS_TYPE_RGB, 3,
               {65535, 65535, 65535, 65535, 0, 0, 0, 0, 0}},
    LoaderCase{"PaletteBlackThenWhite", fx(10, 3, 1, 1, {0xA5, 0xC0}, bw_colormap(0, 65535)), IS_TYPE_BW, 1,
               BITS_CLEAR},
    LoaderCase{"PaletteWhiteThenBlack", fx(10, 3, 1, 1, {0xA5, 0xC0}, bw_colormap(65535, 0)), IS_TYPE_BW, 1,
               BITS_SET},
    // Two greys: the darker entry is the ink.
    LoaderCase{"PaletteLightThenDark", fx(10, 3, 1, 1, {0xA5, 0xC0}, bw_colormap(200 * 257, 50 * 257)),
               IS_TYPE_BW, 1, BITS_SET}),
  [](const testing::TestParamInfo<LoaderCase>& info) { return std::string(info.param.name); });

// Rows must not depend on the order in which they are asked for, even when that means going back
// to an earlier strip.
TEST(TIFFLoader, ServesRowsFromSeveralStripsInAnyOrder)
{
  ScratchDir dir;
  std::string path = dir / "strips.tif";
  TIFFFixture f = fx(2, 1, 1, 16, {});
  f.height = 7;
  // Seven rows at three per strip make strips of rows 0-2, 3-5 and a short last one holding only
  // row 6.
  f.rowsperstrip = 3;
  std::vector<std::uint16_t> samples;
  for (int i = 0; i < 14; ++i)
    samples.push_back(std::uint16_t(1000 * i));
  f.data = bytes16(samples);
  write_tiff_fixture(path, f);

  ImageSource_TIFF source(path.c_str());
  // The order jumps from the last strip to the first, into the middle one, backwards inside it,
  // and then returns to strips visited before.
  for (int row : {6, 0, 4, 3, 6, 1}) {
    // Row r holds the stored values 2000r and 2000r + 1000, which come out inverted because the
    // image is black-is-zero. Row 6 is therefore 65535 - 12000 = 53535 and 52535.
    Samples expected = {ISSample(65535 - 2000 * row), ISSample(65535 - 2000 * row - 1000)};
    EXPECT_EQ(row_of(source, row), expected) << "row " << row;
  }
  // This compares pointers, not samples: asking again for the row just served has to give the same
  // buffer.
  ISSample* first = source.GetRow(2);
  EXPECT_EQ(source.GetRow(2), first);
}

// A layout of stored samples: the same pixels in strips, in tiles, with
// contiguous or separate planes.
struct LayoutCase {
  const char* name;
  std::uint16_t photometric, spp, bits;
  std::uint32_t width, height;
  bool tiled;
  std::uint32_t tilewidth, tilelength;  // for tiled files; rows per strip otherwise
  // 1 keeps the samples of a pixel together, 2 stores each sample in a plane of its own, as in the
  // PlanarConfiguration tag.
  std::uint16_t planar;
  std::uint16_t compression;
};

// Interleaved sample bytes as one sample plane after another.
std::vector<std::uint8_t> as_planes(const std::vector<std::uint8_t>& interleaved, int spp, int bytes)
{
  // Sample i of the interleaved data belongs to plane i % spp at position i / spp. With two RGB
  // pixels of 16 bits, a plane takes 4 bytes; sample 4 is plane 1, index 1, so its bytes move from
  // offset 8 to offset 1 * 4 + 1 * 2 = 6.
  std::vector<std::uint8_t> planes(interleaved.size());
  // Counted in bytes, not samples, so only the index has to be scaled by the sample size below.
  std::size_t perplane = interleaved.size() / std::size_t(spp);
  for (std::size_t i = 0; i < interleaved.size() / std::size_t(bytes); ++i) {
    std::size_t plane = i % std::size_t(spp), index = i / std::size_t(spp);
    std::memcpy(&planes[plane * perplane + index * std::size_t(bytes)], &interleaved[i * std::size_t(bytes)],
                std::size_t(bytes));
  }
  return planes;
}

class TIFFLoaderLayouts : public testing::TestWithParam<LayoutCase> {};

// Tiles and separate planes are only another way to store the pixels: each
// such file gives the same rows, samples and profile as its contiguous
// striped copy, in any order of requests.
TEST_P(TIFFLoaderLayouts, GiveTheSameRowsAsAStripedCopy)
{
  const LayoutCase& c = GetParam();
  TIFFFixture striped = fx(c.width, c.photometric, c.spp, c.bits, {});
  striped.height = c.height;
  // Five rows are fewer than the height of every layout in the table, so the reference copy itself
  // spans several strips.
  striped.rowsperstrip = 5;
  if (c.photometric == PHOTOMETRIC_PALETTE)
    striped.colormap = palette_colormap();
  // One-bit rows are padded to a whole byte: 37 pixels take (37 + 7) / 8 = 5 bytes. The other
  // depths fill whole bytes, so 23 CMYK pixels of 16 bits take 23 * 4 * 2 = 184.
  std::size_t rowbytes = c.bits == 1 ? (c.width + 7) / 8 : std::size_t(c.width) * c.spp * c.bits / 8;
  striped.data.resize(rowbytes * c.height);
  // A fixed seed gives the same pixels on every run, so a failing row can be reproduced. The
  // unsigned arithmetic wraps by definition, and the byte is taken from bits 16 to 23 because the
  // low bits of such a generator repeat after very few steps.
  unsigned state = 12345;
  for (std::uint8_t& byte : striped.data) {
    state = state * 1103515245u + 12345u;
    byte = std::uint8_t(state >> 16);
  }
  // Copied only after the pixels and colour map are in place, so both files describe the same
  // image and differ in storage and profile alone.
  TIFFFixture variant = striped;
  variant.tiled = c.tiled;
  variant.tilewidth = c.tilewidth;
  variant.tilelength = c.tilelength;
  // For striped variants `tilelength` doubles as the rows per strip, and 0 there asks for one
  // strip per plane.
  variant.rowsperstrip = c.tiled ? 0 : c.tilelength;
  variant.planar = c.planar;
  variant.compression = c.compression;
  // Only separated images with at least four inks get the CMYK profile; grey ones are given the
  // RGB profile too. The test compares the profile's bytes and does not convert any colours with
  // it.
  variant.icc = read_file_bytes(c.spp >= 4 && c.photometric == PHOTOMETRIC_SEPARATED
                                  ? "/usr/share/color/icc/ghostscript/default_cmyk.icc"
                                  : "/usr/share/color/icc/ghostscript/default_rgb.icc");
  // The planes are rearranged in whole bytes, and `c.bits / 8` would be 0 for one-bit samples.
  // Layouts with separate planes therefore need 8 or 16 bits.
  if (c.planar == PLANARCONFIG_SEPARATE)
    variant.data = as_planes(striped.data, c.spp, c.bits / 8);

  ScratchDir dir;
  write_tiff_fixture(dir / "striped.tif", striped);
  write_tiff_fixture(dir / "variant.tif", variant);
  ImageSource_TIFF reference((dir / "striped.tif").c_str());
  ImageSource_TIFF loaded((dir / "variant.tif").c_str());
  // Fatal checks, since the row loop below takes its range from one source and reads the same rows
  // from the other.
  ASSERT_EQ(loaded.width, reference.width);
  ASSERT_EQ(loaded.height, reference.height);
  EXPECT_EQ(loaded.type, reference.type);
  EXPECT_EQ(loaded.samplesperpixel, reference.samplesperpixel);
  ASSERT_NE(loaded.GetEmbeddedProfile(), nullptr);
  EXPECT_EQ(loaded.GetEmbeddedProfile()->GetBytes(), variant.icc);

  // First every row from top to bottom, then every seventh from the bottom up, which forces
  // returns to strips or tile rows already left behind. For 29 rows the second pass is 28, 21, 14,
  // 7, 0.
  std::vector<int> order;
  for (int row = 0; row < loaded.height; ++row)
    order.push_back(row);
  for (int row = loaded.height - 1; row >= 0; row -= 7)
    order.push_back(row);
  for (int row : order)
    ASSERT_EQ(row_of(loaded, row), row_of(reference, row)) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
  StoredAs, TIFFLoaderLayouts,
  testing::Values(
    // Sizes that are no multiple of the tile size leave partial edge tiles.
    LayoutCase{"RGB16Tiles", 2, 3, 16, 37, 29, true, 16, 16, 1, COMPRESSION_NONE},
    LayoutCase{"RGB8TilesSeparate", 2, 3, 8, 70, 50, true, 32, 48, 2, COMPRESSION_NONE},
    LayoutCase{"RGBA16TilesSeparateDeflate", 2, 4, 16, 50, 17, true, 48, 16, 2, COMPRESSION_ADOBE_DEFLATE},
    LayoutCase{"RGBA8TilesLZW", 2, 4, 8, 33, 33, true, 16, 16, 1, COMPRESSION_LZW},
    LayoutCase{"Grey16Tiles", 1, 1, 16, 40, 70, true, 16, 32, 1, COMPRESSION_NONE},
    LayoutCase{"GreyWhiteIsZero8Tiles", 0, 1, 8, 17, 17, true, 16, 16, 1, COMPRESSION_PACKBITS},
    LayoutCase{"GreyAlpha8TilesSeparate", 1, 2, 8, 20, 20, true, 16, 16, 2, COMPRESSION_NONE},
    LayoutCase{"GreyAlpha16Tiles", 1, 2, 16, 20, 20, true, 16, 16, 1, COMPRESSION_NONE},
    LayoutCase{"CMYK8TilesLZW", 5, 4, 8, 31, 18, true, 16, 16, 1, COMPRESSION_LZW},
    LayoutCase{"CMYK16TilesSeparate", 5, 4, 16, 64, 64, true, 64, 16, 2, COMPRESSION_NONE},
    LayoutCase{"CMYKA16TilesSeparate", 5, 5, 16, 19, 21, true, 16, 16, 2, COMPRESSION_ADOBE_DEFLATE},
    LayoutCase{"Bilevel1Tiles", 1, 1, 1, 37, 20, true, 16, 16, 1, COMPRESSION_NONE},
    LayoutCase{"Palette8Tiles", 3, 1, 8, 30, 30, true, 16, 16, 1, COMPRESSION_NONE},
    // Separate planes in strips: several strips per plane, or one.
    LayoutCase{"CMYK16StripsSeparate", 5, 4, 16, 23, 30, false, 0, 7, 2, COMPRESSION_NONE},
    LayoutCase{"RGB8OneStripSeparateLZW", 2, 3, 8, 23, 30, false, 0, 0, 2, COMPRESSION_LZW},
    LayoutCase{"GreyAlpha16StripsSeparate", 1, 2, 16, 9, 10, false, 0, 3, 2, COMPRESSION_PACKBITS}),
  [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(TIFFLoader, OrientationIsCarried)
{
  // Besides the upright value 1 this covers two turned ones, and 0, which must come out as 1, the
  // TIFF default for an image that states no orientation.
  for (std::uint16_t tag : {0, 1, 6, 8}) {
    ScratchDir dir;
    TIFFFixture f = fx(1, 1, 1, 8, {0});
    f.orientation = tag;
    write_tiff_fixture(dir / "turned.tif", f);
    ImageSource_TIFF source((dir / "turned.tif").c_str());
    EXPECT_EQ(source.orientation, tag == 0 ? 1 : tag) << tag;
  }
}

TEST(TIFFLoader, ResolutionDefaultsInchesAndCentimetres)
{
  // What goes into the resolution tags, and the dots per inch expected back. Units are the tag's
  // own codes: 1 for none, 2 for inches, 3 for centimetres. Zeros lead to the default of 72.
  struct Case {
    float xres, yres;
    std::uint16_t unit;
    double expectx, expecty;
  };
  for (const Case& c : {Case{0, 0, 0, 72, 72}, Case{300, 150, 2, 300, 150},
                        // 118.11 x 2.54 = 299.99 and 40 x 2.54 = 101.6: rounded.
                        Case{118.11f, 40, 3, 300, 102},
                        // No unit: an aspect ratio, not a physical size.
                        Case{300, 300, 1, 72, 72}, Case{1, 1, 1, 72, 72}}) {
    ScratchDir dir;
    std::string path = dir / "res.tif";
    TIFFFixture f = fx(1, 1, 1, 8, {0});
    f.xres = c.xres;
    f.yres = c.yres;
    f.resunit = c.unit;
    write_tiff_fixture(path, f);
    ImageSource_TIFF source(path.c_str());
    EXPECT_EQ(source.xres, c.expectx);
    EXPECT_EQ(source.yres, c.expecty);
  }
}

TEST(TIFFLoader, EmbeddedProfileIsReadBackByteForByte)
{
  ScratchDir dir;
  std::string path = dir / "icc.tif";
  TIFFFixture f = fx(1, 2, 3, 8, {1, 2, 3});
  f.icc = read_file_bytes("/usr/share/color/icc/ghostscript/default_rgb.icc");
  // An ICC profile starts with a 128-byte header and a 4-byte tag count. Requiring more than that
  // keeps the byte comparison below from passing on an empty or stub profile.
  ASSERT_GT(f.icc.size(), 132u);
  write_tiff_fixture(path, f);

  ImageSource_TIFF source(path.c_str());
  ASSERT_NE(source.GetEmbeddedProfile(), nullptr);
  EXPECT_EQ(source.GetEmbeddedProfile()->GetBytes(), f.icc);
  EXPECT_EQ(source.GetEmbeddedProfile()->GetColourSpace(), 3);
}

TEST(TIFFLoader, InconsistentEmbeddedProfileIsIgnoredWithAWarning)
{
  ScratchDir dir;
  std::string path = dir / "badicc.tif";
  TIFFFixture f = fx(1, 2, 3, 8, {1, 2, 3});
  f.icc = read_file_bytes("/usr/share/color/icc/ghostscript/default_rgb.icc");
  f.icc.resize(f.icc.size() - 10);  // the header still claims the full size
  write_tiff_fixture(path, f);

  // The capture has to start before the constructor, because the warning is expected while the
  // file is being opened.
  testing::internal::CaptureStderr();
  ImageSource_TIFF source(path.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(source.GetEmbeddedProfile(), nullptr);
  EXPECT_NE(err.find("Warning: ignoring the ICC profile embedded in " + path), std::string::npos) << err;
  // Dropping the profile must not cost the image: the pixel still arrives, each sample multiplied
  // by 257.
  EXPECT_EQ(row_of(source, 0), (Samples{257, 514, 771}));
}

// With verbose output on, the loader lists the size of every directory in file order and then the
// index of the largest, counted from zero. Here that is 1, the 3 x 2 image between two of 2 x 1.
// The image actually loaded remains the first, whatever the survey found.
TEST(TIFFLoader, SurveyReportsEveryDirectoryAndReadsTheFirst)
{
  ScopedVerbose verbose;  // the trace lines are the point
  ScratchDir dir;
  std::string path = dir / "multi.tif";
  TIFFFixture small = fx(2, 1, 1, 8, {0, 0});
  TIFFFixture large = fx(3, 1, 1, 8, {0, 0, 0, 0, 0, 0});
  large.height = 2;
  write_tiff_fixtures(path, {small, large, small});

  testing::internal::CaptureStderr();
  ImageSource_TIFF source(path.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  // The expected text is matched literally across line breaks, so spacing and the order of the
  // lines both count.
  EXPECT_NE(err.find("Got image with dimensions 2 x 1\nGot image with dimensions 3 x 2\n"
                     "Got image with dimensions 2 x 1\nA total of 3sub-images, the largest being 1\n"),
            std::string::npos)
    << err;
  EXPECT_NE(err.find("Resolution: 72 by 72\n"), std::string::npos);
  EXPECT_NE(err.find("TIFF Samples per pixel: 1\nSamples per row: 2\n"), std::string::npos);
  EXPECT_EQ(source.width, 2);
  EXPECT_EQ(source.height, 1);
}

// A file the loader has to turn down, with the complete text of the error. The message is compared
// as a whole, so rewording one in the loader means changing it here.
struct RefusalCase {
  const char* name;
  TIFFFixture fixture;
  std::string message;
};

class TIFFLoaderRefuses : public testing::TestWithParam<RefusalCase> {};

// Refusal has to happen in the constructor, before any row is requested. FAIL returns from the
// test rather than throwing, so it cannot be mistaken for the expected VL_Error.
TEST_P(TIFFLoaderRefuses, WithAClearMessage)
{
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  std::string path = dir / "bad.tif";
  write_tiff_fixture(path, c.fixture);
  try {
    ImageSource_TIFF source(path.c_str());
    FAIL() << "accepted";
  } catch (const VL_Error& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// Declares a size without supplying pixels. The size check is expected to stop the loader before
// it needs any, so the test can claim 1.2 billion pixels without allocating them.
TIFFFixture header_only(std::uint32_t w, std::uint32_t h)
{
  TIFFFixture f = fx(w, 1, 1, 8, {});
  f.height = h;
  return f;
}

const std::string LAB_REFUSED =
  "CIELab TIFF images are not supported: convert the image to an RGB or CMYK profile first";

const std::string SIGNED = "TIFF images with signed samples are not supported";
const std::string FLOATING = "TIFF images with floating-point samples are not supported";

// The tail of the size error; the table puts the offending \"Image size W x H\" in front of it.
const std::string GATE = " is not supported: each side must be 1 to 1000000 pixels and the image at most "
                         "1000000000 pixels";

// Several entries break more than one rule, so they also fix the order of the checks: 32- and
// 64-bit floating-point files must report their sample format and not their depth. The two size
// entries split the limits: 1000001 x 1 exceeds the side by one pixel, while 40000 x 30000 has
// acceptable sides but 1200000000 pixels. The file with 7710 samples passes the size limits and is
// refused for its sample count.
INSTANTIATE_TEST_SUITE_P(
  BadFiles, TIFFLoaderRefuses,
  testing::Values(
    RefusalCase{"FourBits", fx(2, 1, 1, 4, {0}), "Source file should have either 1, 8 or 16 bits per sample..."},
    RefusalCase{"TwoSampleRGB", fx(1, 2, 2, 8, {1, 2}),
                "ISTIFF Panic: RGB images must have 3 or 4 samples per pixel!"},
    RefusalCase{"CIELab", fx(1, 8, 3, 8, {1, 2, 3}), LAB_REFUSED},
    RefusalCase{"ICCLab", fx(1, 9, 3, 16, bytes16({1, 2, 3})), LAB_REFUSED},
    // Read as unsigned, -1 would be white and 0.5 some dark colour; the
    // sample format is checked before the bit depth.
    RefusalCase{"SignedGrey16", typed(fx(2, 1, 1, 16, bytes16({0xFFFF, 1})), SAMPLEFORMAT_INT), SIGNED},
    RefusalCase{"SignedRGB8", typed(fx(1, 2, 3, 8, {0x80, 0, 0x7F}), SAMPLEFORMAT_INT), SIGNED},
    RefusalCase{"HalfFloatRGB16", typed(fx(1, 2, 3, 16, bytes16({0x3C00, 0x3800, 0})), SAMPLEFORMAT_IEEEFP),
                FLOATING},
    RefusalCase{"FloatGrey32", typed(fx(1, 1, 1, 32, {0, 0, 0x80, 0x3F}), SAMPLEFORMAT_IEEEFP), FLOATING},
    RefusalCase{"FloatRGB64", typed(fx(1, 2, 3, 64, std::vector<std::uint8_t>(24, 0)), SAMPLEFORMAT_IEEEFP),
                FLOATING},
    // Without JPEG compression libtiff does not turn YCbCr into RGB.
    RefusalCase{"YCbCrUncompressed", fx(2, 6, 3, 8, {}),
                "Unsupported file format - must be either 1, 8 or 16-bit greyscale, RGB or CMYK..."},
    RefusalCase{"OneBitRGB", fx(8, 2, 3, 1, {0, 0, 0}), "1-bit TIFF files must have one sample per pixel"},
    RefusalCase{"TooWide", header_only(1000001, 1), "Image size 1000001 x 1" + GATE},
    RefusalCase{"TooManyPixels", header_only(40000, 30000), "Image size 40000 x 30000" + GATE},
    // A few hundred bytes can declare a row of a gigabyte through the sample count.
    RefusalCase{"TooManySamples", fx(65284, 5, 7710, 8, {}),
                "Images with 7710 samples per pixel are not supported: at most 32 are"}),
  [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Covers two ways of having no TIFF at all: a path where nothing exists and a file with other
// contents.
TEST(TIFFLoader, MissingFileIsRefused)
{
  ScratchDir dir;
  std::string path = dir / "none.tif";
  EXPECT_THROW(
    {
      try {
        ImageSource_TIFF source(path.c_str());
      } catch (const VL_Error& e) {
        EXPECT_STREQ(e.what(), "Can't open file...");
        // Rethrown after its text has been checked, so that the surrounding EXPECT_THROW still
        // sees the exception and its type.
        throw;
      }
    },
    VL_Error);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next line opens it.
  std::ofstream(dir / "junk.tif") << "not a tiff at all";
  EXPECT_THROW(ImageSource_TIFF((dir / "junk.tif").c_str()), VL_Error);
}

// Damage inside the compressed data is not noticed on opening, so the constructor stands outside
// the try block and has to succeed. The error is due when the row is requested.
TEST(TIFFLoader, UndecodableStripIsReportedNotServed)
{
  ScratchDir dir;
  std::string path = dir / "corrupt.tif";
  TIFFFixture f = fx(64, 2, 3, 8, std::vector<std::uint8_t>(64 * 3 * 4, 77));
  f.height = 4;
  // Compression matters here: damaged uncompressed bytes would simply be other pixel values,
  // whereas a damaged Deflate stream fails to decode.
  f.compression = COMPRESSION_ADOBE_DEFLATE;
  write_tiff_fixture(path, f);
  corrupt_first_strip(path);

  ImageSource_TIFF source(path.c_str());
  try {
    source.GetRow(0);
    FAIL() << "garbage served";
  } catch (const VL_Error& e) {
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix test. What follows the colon is left open, as it is the detail of the decoding
    // failure.
    EXPECT_EQ(std::string(e.what()).rfind("Can't read strip 0 of " + path + ": ", 0), 0u) << e.what();
  }
  // A second request fails the same way rather than serving stale bytes.
  EXPECT_THROW(source.GetRow(1), VL_Error);
}

// The process's resident anonymous memory in KiB, from Linux's /proc. Anonymous pages are heap and
// similar allocations, so mapped file contents do not count. Where the kernel reports no such line
// the result is 0, and a difference of two calls is then 0 as well.
long anonymous_kib()
{
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  // Reads word by word; values and units pass through as keys that match nothing until the wanted
  // label turns up, and the number follows it directly.
  while (status >> key) {
    if (key == "RssAnon:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

// One strip of 270 MB decoded: beyond libtiff's allocation cap, so it must be
// read a row at a time with memory bounded by the width. With separate planes
// each plane's strip is decoded forward alongside the others.
TEST(TIFFLoader, HugeSingleStripIsReadRowByRow)
{
  for (std::uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
    SCOPED_TRACE(planar);
    ScratchDir dir;
    std::string path = dir / "single.tif";
    const std::uint32_t w = 10000, h = 4500;
    TIFFFixture f = fx(w, 2, 3, 16, {});
    f.height = h;
    f.planar = planar;
    f.compression = COMPRESSION_PACKBITS;
    // 10000 x 4500 pixels at 6 bytes each are 270000000 bytes, all zero except for the three marks
    // set below.
    f.data.assign(std::size_t(w) * h * 6, 0);
    // The blue sample of each row's last pixel.
    auto set = [&](std::uint32_t row, std::uint16_t value) {
      // In contiguous data a row takes w * 6 bytes and blue starts 4 bytes into the pixel. In
      // separate planes the blue plane follows 2 * h rows of w * 2 bytes. For the last row both
      // come to offset 269999998, the final two bytes of the data.
      std::size_t at = planar == PLANARCONFIG_CONTIG ? std::size_t(row) * w * 6 + 6 * (w - 1) + 4
                                                     : (std::size_t(2) * h + row) * w * 2 + 2 * (w - 1);
      std::memcpy(&f.data[at], &value, 2);
    };
    set(0, 11);
    set(h / 2, 22);
    set(h - 1, 33);
    write_tiff_fixture(path, f);
    f.data = {};
    // Assigning an empty list clears the vector but may keep its storage. Shrinking asks for the
    // 270 MB back, so the test's own copy is gone before the memory baseline is taken.
    f.data.shrink_to_fit();

    long before = anonymous_kib();
    ImageSource_TIFF source(path.c_str());
    // Starting at the last row and then asking for row 0 makes the loader go back to the beginning
    // of the strip. Index 3 * w - 1 is the blue sample of the last pixel, which only has the right
    // value if the whole row was decoded.
    EXPECT_EQ(source.GetRow(h - 1)[3 * w - 1], 33);
    EXPECT_EQ(source.GetRow(0)[3 * w - 1], 11);
    EXPECT_EQ(source.GetRow(h / 2)[3 * w - 1], 22);
    // The row after a marked one must read 0, which shows that the value 22 was not left over from
    // the previous request.
    EXPECT_EQ(source.GetRow(h / 2 + 1)[3 * w - 1], 0);
    // 64 MiB expressed in KiB: ample for row buffers, yet less than a quarter of the decoded
    // strip.
    EXPECT_LT(anonymous_kib() - before, 64 * 1024);
  }
}

// libtiff's own reading of the whole image as 8-bit RGBA, top row first.
std::vector<std::uint32_t> libtiff_rgba(const std::string& path)
{
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<std::uint32_t> raster(std::size_t(w) * h);
  // The top-left orientation puts the first row first, matching the order in which GetRow numbers
  // rows; libtiff's plain RGBA call starts at the bottom.
  EXPECT_EQ(TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
  TIFFClose(tif);
  return raster;
}

// Every pixel as 16-bit sRGB light: grey ink is turned back into light.
std::vector<ISSample> as_rgb_light(ImageSource& source)
{
  std::vector<ISSample> rgb;
  for (int row = 0; row < source.height; ++row) {
    const ISSample* p = source.GetRow(row);
    for (int x = 0; x < source.width; ++x, p += source.samplesperpixel) {
      // Masking the alpha flag lets grey with and without alpha share this branch. In the other
      // branch the first three samples are taken as red, green and blue, so this helper is for
      // grey and RGB sources only. Alpha is skipped by the step of samplesperpixel in either case.
      if ((source.type & ~IS_TYPE_ALPHA) == IS_TYPE_GREY)
        rgb.insert(rgb.end(), 3, ISSample(65535 - p[0]));
      else
        rgb.insert(rgb.end(), p, p + 3);
    }
  }
  return rgb;
}

// Mean and largest colour difference over a set of pixels; both stay 0 when there are none.
struct Difference {
  double mean = 0, max = 0;
};

// CIEDE2000 between two sets of 16-bit sRGB pixels, through LittleCMS.
Difference srgb_difference(const std::vector<ISSample>& a, const std::vector<ISSample>& b)
{
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // The flags switch off LittleCMS's pixel cache and its precalculated shortcuts, so that small
  // differences come from the samples and not from an approximated transform.
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  // Three samples make a pixel, and only as many pixels are compared as both sets have. A
  // difference in length does not show in the result, so a caller that cares must check it
  // separately.
  const std::size_t pixels = std::min(a.size(), b.size()) / 3;
  std::vector<cmsCIELab> la(pixels), lb(pixels);
  cmsDoTransform(toLab, a.data(), la.data(), cmsUInt32Number(pixels));
  cmsDoTransform(toLab, b.data(), lb.data(), cmsUInt32Number(pixels));
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  Difference d;
  for (std::size_t i = 0; i < pixels; ++i) {
    const double e = cmsCIE2000DeltaE(&la[i], &lb[i], 1, 1, 1);
    d.mean += e / double(pixels);
    d.max = std::max(d.max, e);
  }
  return d;
}

// Unpacks libtiff's packed pixels into the sample layout of as_rgb_light and drops the alpha byte.
// Scaling by 257 matches how the loader widens 8-bit samples, so 128 becomes 32896 on both sides.
std::vector<ISSample> rgba_as_rgb16(const std::vector<std::uint32_t>& raster)
{
  std::vector<ISSample> rgb;
  for (std::uint32_t p : raster)
    for (std::uint32_t c : {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)})
      rgb.push_back(ISSample(c * 257));
  return rgb;
}

// A map of strong colours (8-bit values, as a 16-bit map stores them) and
// an image that uses each entry.
TEST(TIFFLoaderColour, PaletteImageKeepsItsColours)
{
  std::vector<std::uint16_t> map(3 * 256);
  for (int i = 0; i < 256; ++i) {
    // The factors 37 and 101 are odd, so modulo 256 each runs through all levels once, in a
    // different order from the falling green. Entry 2 is (74, 253, 202) in 8 bits. Swapped colour
    // planes or shifted entries would therefore change the picture.
    map[i] = std::uint16_t((i * 37 % 256) * 257);
    map[256 + i] = std::uint16_t((255 - i) * 257);
    map[512 + i] = std::uint16_t((i * 101 % 256) * 257);
  }
  // One pixel per map entry, in order, filling the 16 x 16 image.
  std::vector<std::uint8_t> indices(256);
  for (int i = 0; i < 256; ++i)
    indices[i] = std::uint8_t(i);
  TIFFFixture f = fx(16, PHOTOMETRIC_PALETTE, 1, 8, indices, map);
  f.height = 16;
  ScratchDir dir;
  const std::string path = dir / "palette.tif";
  write_tiff_fixture(path, f);

  ImageSource_TIFF source(path.c_str());
  const std::vector<ISSample> loaded = as_rgb_light(source);
  const std::vector<ISSample> reference = rgba_as_rgb16(libtiff_rgba(path));
  const Difference d = srgb_difference(loaded, reference);
  EXPECT_EQ(source.type, IS_TYPE_RGB);
  // Equality is exact because both readings start from the same map values; the colour difference
  // only tells how bad a failure looks.
  EXPECT_EQ(loaded, reference) << "CIEDE2000 mean " << d.mean << " max " << d.max;
}

// Premultiplied colours come out divided by their alpha; alpha stays as
// stored, and min-is-black grey is divided before it becomes ink.
struct AssociatedCase {
  const char* name;
  TIFFFixture fixture;
  int type;
  Samples row0;
};

// A premultiplied 8-bit colour value, as a writer stores it.
std::uint8_t premultiplied(int colour, int alpha) { return std::uint8_t((colour * alpha + 127) / 255); }

// The true colour behind a premultiplied sample, in 16 bits.
ISSample unpremultiplied(int sample, int alpha)
{
  // No colour can be recovered at alpha 0, and dividing by it is impossible, so black is expected.
  if (alpha == 0)
    return 0;
  // Only the ratio of sample to alpha counts, so both may be 8-bit values. 50 at alpha 100 gives
  // 32767.5, which rounds to 32768; a sample larger than its alpha is clipped to 65535.
  return ISSample(std::min<long>(65535, std::lround(double(sample) * 65535.0 / alpha)));
}

// Marks the one extra sample as associated alpha, meaning the colours in `data` must already be
// multiplied by it.
TIFFFixture associated(std::uint32_t w, std::uint16_t photometric, std::uint16_t spp, std::uint16_t bits,
                       std::vector<std::uint8_t> data)
{
  TIFFFixture f = fx(w, photometric, spp, bits, std::move(data));
  f.extrasamples = {EXTRASAMPLE_ASSOCALPHA};
  return f;
}

class TIFFLoaderAssociatedAlpha : public testing::TestWithParam<AssociatedCase> {};

TEST_P(TIFFLoaderAssociatedAlpha, IsUnpremultiplied)
{
  const AssociatedCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir / "assoc.tif";
  write_tiff_fixture(path, c.fixture);
  ImageSource_TIFF source(path.c_str());
  EXPECT_EQ(source.type, c.type);
  EXPECT_EQ(row_of(source, 0), c.row0);
}

// sRGB orange (230, 120, 20) at alpha 40, 128 and 255; a transparent pixel.
const std::vector<std::uint8_t> ORANGE_RGBA = {
  premultiplied(230, 40), premultiplied(120, 40), premultiplied(20, 40), 40,
  premultiplied(230, 128), premultiplied(120, 128), premultiplied(20, 128), 128,
  230, 120, 20, 255,
  0, 0, 0, 0};

// Derived from the stored bytes instead of from the true orange, because premultiplying in 8 bits
// loses precision. Red 230 at alpha 40 is stored as 36, which divides back to 58982 and not to 230
// * 257 = 59110. Alpha itself is only widened.
Samples orange_expected()
{
  Samples out;
  for (std::size_t i = 0; i < ORANGE_RGBA.size(); i += 4) {
    const int a = ORANGE_RGBA[i + 3];
    for (std::size_t c = 0; c < 3; ++c)
      out.push_back(unpremultiplied(ORANGE_RGBA[i + c], a));
    out.push_back(ISSample(a * 257));
  }
  return out;
}

// In the CMYK entry alpha 51 is a fifth of 255, so every ink is multiplied by 5: 10 becomes 50 *
// 257 = 12850. The white-is-zero grey holds ink already and is divided without being inverted.
INSTANTIATE_TEST_SUITE_P(
  ExtraSamplesOne, TIFFLoaderAssociatedAlpha,
  testing::Values(
    AssociatedCase{"RGBA8", associated(4, 2, 4, 8, ORANGE_RGBA), IS_TYPE_RGBA, orange_expected()},
    // 16 bits: 10000 of 20000 is half, and a sample above its alpha is clipped.
    AssociatedCase{"RGBA16", associated(1, 2, 4, 16, bytes16({10000, 20000, 30000, 20000})), IS_TYPE_RGBA,
                   {32768, 65535, 65535, 20000}},
    // 50 of light at alpha 100 is 127.5 of 255: ink 65535 - 32768.
    AssociatedCase{"BlackIsZeroAlpha8", associated(1, 1, 2, 8, {50, 100}), IS_TYPE_GREYA,
                   {65535 - 32768, 100 * 257}},
    AssociatedCase{"WhiteIsZeroAlpha8", associated(1, 0, 2, 8, {50, 100}), IS_TYPE_GREYA, {32768, 100 * 257}},
    AssociatedCase{"CMYKA8", associated(1, 5, 5, 8, {10, 20, 30, 40, 51}), IS_TYPE_CMYKA,
                   {12850, 25700, 38550, 51400, 51 * 257}}),
  [](const testing::TestParamInfo<AssociatedCase>& info) { return std::string(info.param.name); });

// Against the true colour, the orange under alpha is now within rounding.
TEST(TIFFLoaderColour, AssociatedAlphaShowsTheTrueColour)
{
  ScratchDir dir;
  const std::string path = dir / "assoc.tif";
  write_tiff_fixture(path, associated(4, 2, 4, 8, ORANGE_RGBA));
  ImageSource_TIFF source(path.c_str());
  std::vector<ISSample> loaded = as_rgb_light(source);
  // Keeps three pixels of three samples, the ones at alpha 40, 128 and 255.
  loaded.resize(9);  // the transparent pixel has no colour
  const std::vector<ISSample> truth = {230 * 257, 120 * 257, 20 * 257, 230 * 257, 120 * 257,
                                       20 * 257,  230 * 257, 120 * 257, 20 * 257};
  const Difference d = srgb_difference(loaded, truth);
  // A tolerance is needed because the stored 8-bit products are rounded, most noticeably at alpha
  // 40.
  EXPECT_LT(d.max, 1.0) << "CIEDE2000 mean " << d.mean << " max " << d.max;
}

// An extra sample of unspecified meaning is no alpha: it is left out, with a
// warning naming it, and the other samples keep their places.
struct UnspecifiedCase {
  const char* name;
  TIFFFixture fixture;
  int type;
  Samples row0;
  // The part of the message that follows the file's path.
  std::string warning;
};

// Lists the meaning of each sample beyond the colour ones, in stored order, with the tag's codes:
// 0 unspecified, 1 associated alpha, 2 unassociated alpha.
TIFFFixture with_extras(TIFFFixture f, std::vector<std::uint16_t> extras)
{
  f.extrasamples = std::move(extras);
  return f;
}

class TIFFLoaderUnspecifiedSample : public testing::TestWithParam<UnspecifiedCase> {};

TEST_P(TIFFLoaderUnspecifiedSample, IsLeftOutWithAWarning)
{
  const UnspecifiedCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir / "extra.tif";
  write_tiff_fixture(path, c.fixture);
  testing::internal::CaptureStderr();
  ImageSource_TIFF source(path.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(source.type, c.type);
  // The expected row fixes the count: six values over a width of 2 mean three samples per pixel,
  // so the sample left out must not be counted either.
  EXPECT_EQ(source.samplesperpixel, int(c.row0.size()) / source.width);
  EXPECT_EQ(row_of(source, 0), c.row0);
  EXPECT_NE(err.find("Warning: " + path + ": " + c.warning), std::string::npos) << err;
}

// Goes after \"sample N\", where N counts from 1 over all stored samples: the first extra of an
// RGB file is sample 4, that of a CMYK file sample 5.
const std::string UNSPECIFIED = " is an extra sample of unspecified meaning, not alpha: it is left out\n";

// Two entries carry alpha next to the unknown sample, once before it and once after it. In the
// second, stored sample 5 must move up into the alpha place and still divide the colours: 10 at
// alpha 51 gives 12850, as it would without the 99 in between.
INSTANTIATE_TEST_SUITE_P(
  ExtraSamplesZero, TIFFLoaderUnspecifiedSample,
  testing::Values(
    UnspecifiedCase{"RGB8", with_extras(fx(2, 2, 4, 8, {1, 2, 3, 4, 5, 6, 7, 8}), {0}), IS_TYPE_RGB,
                    {257, 514, 771, 1285, 1542, 1799}, "sample 4" + UNSPECIFIED},
    UnspecifiedCase{"RGB16", with_extras(fx(1, 2, 4, 16, bytes16({1, 2, 3, 4})), {0}), IS_TYPE_RGB, {1, 2, 3},
                    "sample 4" + UNSPECIFIED},
    // Alpha first, then the unknown sample: alpha stays, and in its place.
    UnspecifiedCase{"RGBAThenUnspecified", with_extras(fx(1, 2, 5, 8, {1, 2, 3, 4, 5}), {2, 0}), IS_TYPE_RGBA,
                    {257, 514, 771, 1028}, "sample 5" + UNSPECIFIED},
    UnspecifiedCase{"UnspecifiedThenAssociated", with_extras(fx(1, 2, 5, 8, {10, 20, 30, 99, 51}), {0, 1}),
                    IS_TYPE_RGBA, {12850, 25700, 38550, 51 * 257}, "sample 4" + UNSPECIFIED},
    UnspecifiedCase{"BlackIsZero8", with_extras(fx(1, 1, 2, 8, {255, 7}), {0}), IS_TYPE_GREY, {0},
                    "sample 2" + UNSPECIFIED},
    UnspecifiedCase{"CMYK8", with_extras(fx(1, 5, 5, 8, {1, 2, 3, 4, 5}), {0}), IS_TYPE_CMYK,
                    {257, 514, 771, 1028}, "sample 5" + UNSPECIFIED}),
  [](const testing::TestParamInfo<UnspecifiedCase>& info) { return std::string(info.param.name); });

// JPEG-compressed YCbCr is read as RGB, as libtiff's own RGBA reading sees
// it, and keeps its resolution, orientation and profile like every TIFF.
TEST(TIFFLoaderColour, JPEGCompressedYCbCrIsReadAsRGB)
{
  const std::uint32_t w = 32, h = 16;
  std::vector<std::uint8_t> rgb;
  // Smooth ramps that stay within a byte: at most 248 across, 240 down and 230 along the diagonal.
  // The pixels are prepared as RGB even though the file is declared YCbCr.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c : {x * 8, y * 16, (x + y) * 5 % 256})
        rgb.push_back(std::uint8_t(c));
  TIFFFixture f = fx(w, PHOTOMETRIC_YCBCR, 3, 8, rgb);
  f.height = h;
  f.compression = COMPRESSION_JPEG;
  f.xres = f.yres = 300;
  f.resunit = RESUNIT_INCH;
  f.icc = read_file_bytes("/usr/share/color/icc/ghostscript/default_rgb.icc");
  ScratchDir dir;
  const std::string path = dir / "ycbcr.tif";
  write_tiff_fixture(path, f);
  // Set only for the second file. The colour comparison uses the first one, where no orientation
  // can make the two readings list their pixels in a different order.
  f.orientation = ORIENTATION_RIGHTTOP;
  const std::string turned = dir / "ycbcr-turned.tif";
  write_tiff_fixture(turned, f);

  std::unique_ptr<ImageSource> source = imagesource_from_file(path.c_str());
  // Confirms that the factory settled on the TIFF loader, so the following checks do not describe
  // some other loader's result.
  EXPECT_NE(dynamic_cast<ImageSource_TIFF*>(source.get()), nullptr);
  EXPECT_EQ(source->type, IS_TYPE_RGB);
  const std::vector<ISSample> loaded = as_rgb_light(*source);
  const std::vector<ISSample> reference = rgba_as_rgb16(libtiff_rgba(path));
  const Difference d = srgb_difference(loaded, reference);
  // A small tolerance instead of equality, since the comparison concerns the visible colour and
  // not the rounding of each decoded value.
  EXPECT_LT(d.max, 0.5) << "CIEDE2000 mean " << d.mean << " max " << d.max;

  std::unique_ptr<ImageSource> other = imagesource_from_file(turned.c_str());
  EXPECT_EQ(other->xres, 300);
  EXPECT_EQ(other->yres, 300);
  EXPECT_EQ(other->orientation, ORIENTATION_RIGHTTOP);
  ASSERT_NE(other->GetEmbeddedProfile(), nullptr);
  EXPECT_EQ(other->GetEmbeddedProfile()->GetBytes(), f.icc);
}

// Lab is no sRGB, and signed or floating-point samples no unsigned ones: no
// other loader may take the file either.
TEST(TIFFLoaderColour, CIELabAndOtherSampleKindsAreRefusedWithoutFallingBack)
{
  ScratchDir dir;
  struct Case {
    const char* name;
    TIFFFixture fixture;
    std::string message;
  } cases[] = {
    {"lab.tif", fx(2, PHOTOMETRIC_CIELAB, 3, 8, {128, 0, 0, 200, 40, 216}), LAB_REFUSED},
    {"signed.tif", typed(fx(2, 2, 3, 8, {0x80, 0, 0x7F, 1, 2, 3}), SAMPLEFORMAT_INT), SIGNED},
    {"float.tif", typed(fx(1, 2, 3, 32, std::vector<std::uint8_t>(12, 0)), SAMPLEFORMAT_IEEEFP), FLOATING},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    write_tiff_fixture(path, c.fixture);
    testing::internal::CaptureStderr();
    try {
      std::unique_ptr<ImageSource> source = imagesource_from_file(path.c_str());
      // Non-fatal on purpose: a fatal failure would return from the test while stderr is still
      // captured, whereas this one goes on to release it below.
      ADD_FAILURE() << c.name << " accepted as type " << source->type;
    } catch (const VL_Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The right exception is not enough; the factory must not have announced an attempt with
    // another loader before giving up.
    EXPECT_EQ(err.find("falling back"), std::string::npos) << c.name << err;
  }
}

// A TIFF only GdkPixbuf reads keeps the resolution it carries.
TEST(TIFFLoaderColour, FallbackKeepsTheResolution)
{
  struct Case {
    float xres, yres;
    std::uint16_t unit;
    double expectx, expecty;
  };
  for (const Case& c : {Case{300, 150, RESUNIT_INCH, 300, 150}, Case{118.11f, 40, RESUNIT_CENTIMETER, 300, 102},
                        Case{0, 0, 0, 72, 72}}) {
    ScratchDir dir;
    const std::string path = dir / "four.tif";
    // Two 4-bit pixels in a single byte. ImageSource_TIFF refuses this depth, which is what sends
    // the factory on to its other loader.
    TIFFFixture f = fx(2, PHOTOMETRIC_MINISBLACK, 1, 4, {0x0F});
    f.xres = c.xres;
    f.yres = c.yres;
    f.resunit = c.unit;
    write_tiff_fixture(path, f);
    std::unique_ptr<ImageSource> source = imagesource_from_file(path.c_str());
    // Makes sure the fallback really served the file; otherwise the resolutions below would only
    // test the TIFF loader once more.
    EXPECT_EQ(dynamic_cast<ImageSource_TIFF*>(source.get()), nullptr);
    // The same rounding to whole dots per inch and the same default of 72 are expected here as
    // from the TIFF loader: 118.11 per centimetre becomes 300.
    EXPECT_EQ(source->xres, c.expectx) << c.xres;
    EXPECT_EQ(source->yres, c.expecty) << c.yres;
  }
}

}  // namespace
