/*
 * Checks the PNG loader by writing small PNG files into a scratch folder, opening them with
 * ImageSource_PNG and comparing what it reports with an independent answer. Pixels are compared
 * with libpng's own decoding, profiles with the bytes put in or with LittleCMS references, and
 * failures with exact messages. The damaged files start as valid ones whose header bytes are then
 * edited, with the header checksum mended where a later check is meant to be reached. The last
 * test runs the loader through a colour conversion, as a writer would receive it.
 */
#include "formats/png/png_loader.h"

#include <gtest/gtest.h>

#include <png.h>

#include "base/error.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/cms_stage.h"
#include "support/cms_fixtures.h"
#include "support/base_scratch.h"
#include "support/image_rows.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/thrown_message.h"

using jpegfix::contains;
using photofix::Bytes;
using photofix::PNGFixture;

namespace {

// What the loader must hand on for libpng's own decoding of `path`: 8-bit
// samples widened by 257, grey turned into ink, alpha as it is.
std::vector<ISSample> expected_rows(const std::string& path)
{
  // One or two channels mean grey, without or with alpha; three or four mean RGB, which is passed
  // on without inversion.
  const photofix::Decoded decoded = photofix::read_png(path);
  const bool grey = decoded.channels <= 2;
  std::vector<ISSample> samples;
  for (std::size_t i = 0; i < decoded.samples.size(); ++i) {
    // 257 maps the 8-bit range exactly onto 16 bits, since 255 * 257 = 65535. A grey 10 becomes
    // 2570 and then, as ink, 62965.
    ISSample v = decoded.bits == 16 ? decoded.samples[i] : ISSample(decoded.samples[i] * 257);
    // Samples are interleaved, so with two channels the even indices are grey and the odd ones
    // alpha; only the grey is inverted. With one channel the remainder is 0 for each sample.
    if (grey && i % std::size_t(decoded.channels) == 0)
      v = ISSample(65535 - v);
    samples.push_back(v);
  }
  return samples;
}

// Builds `entries` RGB triples whose three components differ, so a swapped channel shows up: entry
// 1 is 53, 143, 233. As 53 is odd, the first component does not repeat within 256 entries, and a
// wrong index gives a wrong colour.
std::vector<std::uint8_t> grey_palette(int entries)
{
  std::vector<std::uint8_t> palette;
  for (int i = 0; i < entries; ++i)
    for (int c = 0; c < 3; ++c)
      palette.push_back(std::uint8_t((i * 53 + c * 90) & 0xFF));
  return palette;
}

// PNG chunk CRCs cover the type and the data.
void fix_ihdr_crc(Bytes& png)
{
  // A PNG opens with 8 signature bytes and the 4-byte length of IHDR. The chunk's type is
  // therefore at 12 to 15, its 13 data bytes at 16 to 28, and its CRC at 29 to 32. The CRC starts
  // from all ones and is inverted at the end.
  unsigned crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    // Works through one bit at a time, lowest first. `0u - (crc & 1u)` is all ones when the bit
    // shifted out is 1 and zero otherwise, so the polynomial is applied only for a 1.
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  for (int k = 0; k < 4; ++k)
    png[29 + k] = std::uint8_t(crc >> (24 - 8 * k));
}

// Overwrites the big-endian width at byte 16 and height at byte 20, leaving the pixel data as it
// was. A width of 1000000 is stored as 00 0F 42 40. The CRC has to be redone last, or libpng would
// reject the header before the loader could judge the size.
void set_ihdr_size(Bytes& png, std::uint32_t w, std::uint32_t h)
{
  for (int k = 0; k < 4; ++k) {
    png[16 + k] = std::uint8_t(w >> (24 - 8 * k));
    png[20 + k] = std::uint8_t(h >> (24 - 8 * k));
  }
  fix_ihdr_crc(png);
}

class PNGLoaderTest : public testing::Test {
protected:
  // Returns the full path of the file written. Calls that keep the default name share one path, so
  // a test that needs two files at once must name them.
  std::string Write(const PNGFixture& fixture, const std::string& name = "image.png")
  {
    const std::string path = dir / name;
    photofix::write_png(path, fixture);
    return path;
  }
  // GoogleTest builds a new fixture object for each test, so no test sees another's files.
  ScratchDir dir;
};

TEST_F(PNGLoaderTest, EveryLayoutHandsOnLibpngsSamples)
{
  struct Case {
    const char* what;
    int colourtype, bitdepth;
    bool interlaced;
    int palette;  // entries
    int trns;     // palette alpha entries, or for grey/RGB a transparent value
    int type;
  } cases[] = {
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, 0, -1, IS_TYPE_GREY},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, 0, -1, IS_TYPE_GREY},
    {"grey 4", PNG_COLOR_TYPE_GRAY, 4, true, 0, -1, IS_TYPE_GREY},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, 0, -1, IS_TYPE_GREY},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, 0, -1, IS_TYPE_GREY},
    {"grey 8 tRNS", PNG_COLOR_TYPE_GRAY, 8, false, 0, 7, IS_TYPE_GREYA},
    {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 0, -1, IS_TYPE_GREYA},
    {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, 0, -1, IS_TYPE_GREYA},
    {"RGB 8", PNG_COLOR_TYPE_RGB, 8, false, 0, -1, IS_TYPE_RGB},
    {"RGB 16", PNG_COLOR_TYPE_RGB, 16, false, 0, -1, IS_TYPE_RGB},
    {"RGB 16 interlaced", PNG_COLOR_TYPE_RGB, 16, true, 0, -1, IS_TYPE_RGB},
    {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 0, -1, IS_TYPE_RGBA},
    {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 0, -1, IS_TYPE_RGBA},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, 200, -1, IS_TYPE_RGB},
    {"palette 4 tRNS", PNG_COLOR_TYPE_PALETTE, 4, false, 16, 5, IS_TYPE_RGBA},
    {"palette 1 interlaced", PNG_COLOR_TYPE_PALETTE, 1, true, 2, -1, IS_TYPE_RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PNGFixture fixture;
    // 13 pixels do not fill whole bytes at the low depths: at 1 bit a row takes 13 of 16 bits, at
    // 4 bits 52 of 56. A loader that unpacks the padding as pixels would fail here.
    fixture.width = 13;
    fixture.height = 9;
    fixture.colourtype = c.colourtype;
    fixture.bitdepth = c.bitdepth;
    fixture.interlaced = c.interlaced;
    if (c.palette) {
      fixture.palette = grey_palette(c.palette);
      // Gives the first entries the alphas 0, 60, 120, 180 and 240. A tRNS chunk may be shorter
      // than the palette, and PNG makes the entries past its end opaque, so 11 of the 16 colours
      // test that default.
      if (c.trns > 0)
        for (int i = 0; i < c.trns; ++i)
          fixture.trns.push_back(std::uint8_t(i * 60));
    } else if (c.trns >= 0) {
      fixture.trnsgrey = c.trns;
    }
    const std::string path = Write(fixture);
    ImageSource_PNG png(path.c_str());
    EXPECT_EQ(png.type, c.type);
    // The alpha flag is a bit within the type and is not part of the colour count, so RGBA must
    // come to 3 + 1 = 4.
    EXPECT_EQ(png.samplesperpixel, ISColourSamples(c.type) + ((c.type & IS_TYPE_ALPHA) ? 1 : 0));
    EXPECT_EQ(png.width, 13);
    EXPECT_EQ(png.height, 9);
    // Interlaced rows are complete only after the last pass, so such an image is held whole and
    // its rows can be had in any order.
    EXPECT_EQ(png.randomaccess, c.interlaced);
    EXPECT_EQ(png.GetEmbeddedProfile(), nullptr);
    EXPECT_EQ(png.xres, 72);
    EXPECT_EQ(png.orientation, 1);
    EXPECT_EQ(all_rows(png), expected_rows(path));
  }
}

TEST_F(PNGLoaderTest, SixteenBitGreyIsInkAtFullPrecision)
{
  PNGFixture fixture;
  fixture.colourtype = PNG_COLOR_TYPE_GRAY;
  fixture.bitdepth = 16;
  fixture.width = 3;
  fixture.height = 1;
  // 0x1234 is 4660 and must come out as 60875. Going through 8 bits would give 0x12 * 257 = 4626
  // and so 60909, which the exact comparison catches.
  fixture.samples = {0, 0x1234, 65535};
  ImageSource_PNG png(Write(fixture).c_str());
  const ISSample* row = png.GetRow(0);
  EXPECT_EQ(std::vector<ISSample>(row, row + 3), (std::vector<ISSample>{65535, 65535 - 0x1234, 0}));
}

TEST_F(PNGLoaderTest, ProfileComesFromICCPOrTheSRGBChunk)
{
  const Bytes wide = photofix::wide_rgb_profile();
  const Bytes grey = photofix::grey_profile();
  struct Case {
    const char* what;
    int colourtype;
    Bytes icc;
    bool srgb;
    // A palette image expects an RGB profile because its entries are RGB colours. Grey with an
    // sRGB chunk expects a grey profile that is not the built-in one.
    int space;  // of the attached profile; 0 none
    bool builtin;
  } cases[] = {
    {"RGB iCCP", PNG_COLOR_TYPE_RGB, wide, false, IS_TYPE_RGB, false},
    {"palette iCCP", PNG_COLOR_TYPE_PALETTE, wide, false, IS_TYPE_RGB, false},
    {"grey iCCP", PNG_COLOR_TYPE_GRAY, grey, false, IS_TYPE_GREY, false},
    {"RGB sRGB", PNG_COLOR_TYPE_RGB_ALPHA, {}, true, IS_TYPE_RGB, true},
    {"grey sRGB", PNG_COLOR_TYPE_GRAY, {}, true, IS_TYPE_GREY, false},
    {"none", PNG_COLOR_TYPE_RGB, {}, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PNGFixture fixture;
    fixture.colourtype = c.colourtype;
    fixture.bitdepth = 8;
    if (c.colourtype == PNG_COLOR_TYPE_PALETTE)
      fixture.palette = grey_palette(10);
    fixture.icc = c.icc;
    fixture.srgb = c.srgb;
    ImageSource_PNG png(Write(fixture).c_str());
    CMSProfile* profile = png.GetEmbeddedProfile();
    // An ASSERT, since the checks below dereference the profile; the case without one stops at the
    // `continue`.
    ASSERT_EQ(profile != nullptr, c.space != 0);
    if (!profile)
      continue;
    EXPECT_EQ(profile->GetColourSpace(), c.space);
    EXPECT_EQ(profile->IsBuiltin(), c.builtin);
    if (!c.icc.empty()) {
      EXPECT_EQ(profile->GetBytes(), c.icc);
    }
  }
}

// gAMA and cHRM describe the colours of an image that has neither iCCP nor
// an sRGB chunk: the loader's profile measures the image's samples as one
// LittleCMS builds here from the same numbers (file gamma g: display
// exponent 1 / g; a missing half is sRGB's). iCCP and sRGB outrank them.
TEST_F(PNGLoaderTest, GammaAndChromaticitiesDescribeTheirColours)
{
  // The order is white x, y, then red, green and blue, as the reference profile below unpacks it.
  const std::vector<double> prophoto = {0.3457, 0.3585, 0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
  const std::vector<double> bt709 = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
  enum Expect { Described, Builtin, Embedded, None };
  struct Case {
    const char* what;
    int colourtype;
    double gamma;
    std::vector<double> chrm;
    Bytes icc;
    bool srgb;
    Expect expect;
    double exponent;  // of the reference profile's curve; 0 for sRGB's
  } cases[] = {
    {"gamma 1.0, ProPhoto", PNG_COLOR_TYPE_RGB, 1.0, prophoto, {}, false, Described, 1.0},
    {"gAMA 1/2.2 alone", PNG_COLOR_TYPE_RGB, 0.45455, {}, {}, false, Described, 1 / 0.45455},
    {"cHRM alone", PNG_COLOR_TYPE_RGB, 0, prophoto, {}, false, Described, 0},
    {"grey gamma 1.0", PNG_COLOR_TYPE_GRAY, 1.0, {}, {}, false, Described, 1.0},
    {"grey gAMA 1/1.8, cHRM", PNG_COLOR_TYPE_GRAY, 1 / 1.8, bt709, {}, false, Described, 1.8},
    {"grey cHRM alone", PNG_COLOR_TYPE_GRAY, 0, prophoto, {}, false, None, 0},
    {"sRGB outranks them", PNG_COLOR_TYPE_RGB, 0.45455, bt709, {}, true, Builtin, 0},
    {"iCCP outranks them", PNG_COLOR_TYPE_RGB, 1.0, prophoto, photofix::wide_rgb_profile(), false, Embedded, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool grey = c.colourtype == PNG_COLOR_TYPE_GRAY;
    PNGFixture fixture;
    fixture.colourtype = c.colourtype;
    fixture.bitdepth = 16;
    fixture.width = 64;
    fixture.height = 1;
    // The first channel rises as a square, 0, 16, 64, 144 up to 63504, which puts more samples in
    // the shadows, where tone curves differ most. The other two channels jump about the range,
    // wrapping at 65536, so that mixed colours are measured as well.
    for (int i = 0; i < 64; ++i)
      for (int s = 0; s < (grey ? 1 : 3); ++s)
        fixture.samples.push_back(std::uint16_t(s == 0 ? i * i * 16 : (i * 7919 + s * 12345) % 65536));
    fixture.gamma = c.gamma;
    fixture.chrm = c.chrm;
    fixture.icc = c.icc;
    fixture.srgb = c.srgb;
    testing::internal::CaptureStderr();
    ImageSource_PNG png(Write(fixture).c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(contains(err, "Warning")) << err;
    CMSProfile* profile = png.GetEmbeddedProfile();
    ASSERT_EQ(profile != nullptr, c.expect != None);
    if (c.expect == None)
      continue;
    EXPECT_EQ(profile->IsBuiltin(), c.expect == Builtin);
    if (c.expect == Embedded) {
      EXPECT_EQ(profile->GetBytes(), c.icc);
    }
    // Only a profile derived from gAMA or cHRM needs measuring; the built-in and embedded ones
    // have been identified by now.
    if (c.expect != Described)
      continue;
    ASSERT_EQ(profile->GetColourSpace(), grey ? IS_TYPE_GREY : IS_TYPE_RGB);
    // Without cHRM the reference takes the sRGB primaries and white. The grey reference ignores
    // these and uses D50, so a grey image's cHRM must not alter its result.
    const std::vector<double>& xy = c.chrm.empty() ? bt709 : c.chrm;
    const cmsCIExyY white = {xy[0], xy[1], 1};
    const cmsCIExyYTRIPLE primaries = {{xy[2], xy[3], 1}, {xy[4], xy[5], 1}, {xy[6], xy[7], 1}};
    // LittleCMS's parametric type 4 takes g, a, b, c, d: (a * x + b) ^ g from x = d upwards and c
    // * x below it. That is sRGB's decoding, with its straight part ending at 0.04045.
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    // An exponent of 0 selects the sRGB curve. The curve and the reference profile are plain
    // LittleCMS handles and must be freed by hand; the ASSERT above returns before either exists.
    cmsToneCurve* curve = c.exponent ? cmsBuildGamma(nullptr, c.exponent) : cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsHPROFILE reference =
      grey ? cmsCreateGrayProfile(cmsD50_xyY(), curve) : cms_fixtures::RGBProfile(white, primaries, curve);
    cmsFreeToneCurve(curve);
    // The loader's samples through both profiles (grey as light again: LittleCMS
    // measures no ink into floating point).
    std::vector<ISSample> samples = all_rows(png);
    if (grey)
      for (ISSample& v : samples)
        v = ISSample(65535 - v);
    // Both profiles get the same samples, so the difference comes from the profiles alone. The
    // limit applies to the worst colour, not the mean, so one bad region is enough to fail.
    const cms_fixtures::Difference difference =
      cms_fixtures::ProfileDifference(profile->Handle(), reference, grey ? TYPE_GRAY_16 : TYPE_RGB_16, samples);
    cmsCloseProfile(reference);
    EXPECT_LE(cms_fixtures::WorstDeltaE(difference), 0.05) << "mean " << cms_fixtures::MeanDeltaE(difference);
  }
}

TEST_F(PNGLoaderTest, ResolutionFromPHYsAndOrientationFromEXIf)
{
  struct Case {
    int unit;
    std::uint32_t x, y;
    Bytes exif;
    double xres, yres;
    int orientation;
  } cases[] = {
    {1, 11811, 5906, photofix::exif_block(6), 300, 150, 6},
    {1, 2835, 2835, photofix::exif_block(3, false), 72, 72, 3},
    {1, 0, 11811, photofix::exif_block(9), 72, 300, 1},  // 0 says nothing; 9 is no orientation
    {0, 11811, 11811, {}, 72, 72, 1},                   // aspect ratio only
    {-1, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 72, 72, 1},
  };
  // pHYs counts pixels per metre, and the loader's figure is a whole number per inch: 11811 *
  // 0.0254 = 299.9994 gives 300, 5906 gives 150 and 2835 gives 72. The axes fall back to 72
  // separately, as 0 by 11811 shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    PNGFixture fixture;
    fixture.physunit = c.unit;
    fixture.xppm = c.x;
    fixture.yppm = c.y;
    fixture.exif = c.exif;
    ImageSource_PNG png(Write(fixture).c_str());
    EXPECT_EQ(png.xres, c.xres);
    EXPECT_EQ(png.yres, c.yres);
    EXPECT_EQ(png.orientation, c.orientation);
  }
}

TEST_F(PNGLoaderTest, StreamedRowsComeInOrderInterlacedOnesAnyOrder)
{
  PNGFixture fixture;
  fixture.height = 6;
  const std::string streamed = Write(fixture, "streamed.png");
  fixture.interlaced = true;
  const std::string interlaced = Write(fixture, "interlaced.png");
  // One expectation serves both files, because they differ only in interlacing and so hold the
  // same pixels.
  const std::vector<ISSample> expected = expected_rows(streamed);
  const std::size_t rowsamples = std::size_t(fixture.width) * 3;

  ImageSource_PNG png(streamed.c_str());
  // A streamed image may repeat its current row and may skip forward, here from 1 to 4; the rows
  // between must still be decoded to reach the later one.
  for (int row : {0, 0, 1, 4})
    EXPECT_EQ(png.GetRow(row)[2], expected[row * rowsamples + 2]);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ThrownMessage([&] { png.GetRow(2); }), "Random access not supported for PNG files");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "PNG error - can't support random access.  Row 2 requested after row 4\n");
  // A refused request leaves the decoder where it was, so the next row can still be read.
  EXPECT_EQ(png.GetRow(5)[0], expected[5 * rowsamples]);

  ImageSource_PNG any(interlaced.c_str());
  for (int row : {5, 0, 3, 1})
    EXPECT_EQ(any.GetRow(row)[1], expected[row * rowsamples + 1]);
}

TEST_F(PNGLoaderTest, BrokenFilesEndWithAMessage)
{
  PNGFixture fixture;
  fixture.width = 64;
  fixture.height = 64;
  const Bytes good = jpegfix::read_bytes(Write(fixture, "good.png"));

  Bytes cut(good.begin(), good.begin() + long(good.size() / 2));
  jpegfix::write_bytes(dir / "cut.png", cut);
  Bytes huge = good;
  // Both sides are within the limit of 1000000, but the product is 1001000000 pixels, so only the
  // limit on the whole image can refuse it.
  set_ihdr_size(huge, 1000000, 1001);
  jpegfix::write_bytes(dir / "huge.png", huge);
  // Interlaced 20000 x 20000 RGBA at 16 bits: 3 GiB decoded whole.
  PNGFixture deep;
  deep.colourtype = PNG_COLOR_TYPE_RGB_ALPHA;
  deep.bitdepth = 16;
  deep.interlaced = true;
  Bytes whole = jpegfix::read_bytes(Write(deep, "deep.png"));
  // 400000000 pixels pass the size limit, so the memory limit must act: at 8 bytes a pixel that is
  // 3200000000 bytes, or 3052 MiB rounded. The file holds only a small image's data, so the
  // refusal has to rest on the header.
  set_ihdr_size(whole, 20000, 20000);
  jpegfix::write_bytes(dir / "whole.png", whole);
  Bytes badcrc = good;
  // Byte 20 belongs to the height. The CRC is left stale on purpose, so libpng itself reports the
  // error.
  badcrc[20] ^= 0x01;
  jpegfix::write_bytes(dir / "badcrc.png", badcrc);
  jpegfix::write_bytes(dir / "text.png", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '\n'});

  struct Case {
    std::string name;
    std::string message;
    std::string diagnostic;
  } cases[] = {
    {"missing.png", "Unable to open file " + dir / "missing.png" + ": No such file or directory", ""},
    {"text.png", "Not a PNG file", ""},
    {"huge.png", "Image size 1000000 x 1001 is not supported: each side must be 1 to 1000000 pixels and the image at most 1000000000 pixels", ""},
    {"whole.png", "PNG image of 20000 x 20000 pixels needs 3052 MiB to decode, more than the 1024 MiB allowed", ""},
    {"badcrc.png", "Error reading PNG file", "libpng error: IHDR: CRC error"},
    {"cut.png", "Error reading PNG file", "libpng error:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // Opening and reading share one lambda because the failures come at different points: a bad
    // header stops the constructor, while the cut file opens and fails in GetRow.
    const std::string message = ThrownMessage([&] {
      ImageSource_PNG png((dir / c.name).c_str());
      for (int row = 0; row < png.height; ++row)
        png.GetRow(row);
    });
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), c.diagnostic));
  }

  // A decoder released after a fatal error is never touched again.
  testing::internal::CaptureStderr();
  ImageSource_PNG png((dir / "cut.png").c_str());
  EXPECT_EQ(ThrownMessage([&] { for (int row = 0; row < png.height; ++row) png.GetRow(row); }),
            "Error reading PNG file");
  // The failure is remembered: a later request throws the same message again instead of going back
  // to the decoder.
  EXPECT_EQ(ThrownMessage([&] { png.GetRow(png.height - 1); }), "Error reading PNG file");
  testing::internal::GetCapturedStderr();
}

// What batch mode does with the rows: through a devicelink to the printer's
// CMYK. The alpha and the orientation arrive at the writer unchanged.
TEST_F(PNGLoaderTest, AlphaAndOrientationReachTheConvertedRows)
{
  PNGFixture fixture;
  fixture.colourtype = PNG_COLOR_TYPE_RGB_ALPHA;
  fixture.bitdepth = 16;
  fixture.exif = photofix::exif_block(6);
  const std::string path = Write(fixture);
  const std::vector<ISSample> expected = expected_rows(path);

  const cms_fixtures::Bytes linkbytes = cms_fixtures::RGBToCMYKDeviceLink();
  CMSProfile link(linkbytes.data(), linkbytes.size());
  CMSTransform transform(&link, 0);
  // The converted source owns the PNG loader but is given only a pointer to the transform. Link
  // and transform are declared first, so they are destroyed after it.
  ImageSource_CMS converted(std::make_unique<ImageSource_PNG>(path.c_str()), &transform);
  EXPECT_EQ(converted.type, IS_TYPE_CMYKA);
  EXPECT_EQ(converted.samplesperpixel, 5);
  EXPECT_EQ(converted.orientation, 6);
  for (int row = 0; row < converted.height; ++row) {
    // Each pixel has four inks and then alpha, so alpha is sample 4 of 5 here and sample 3 of 4 in
    // the source. For x = 2 in row 0 that compares s[14] with expected[11]. Rows are taken in
    // rising order, as a streamed PNG requires.
    const ISSample* s = converted.GetRow(row);
    for (int x = 0; x < converted.width; ++x)
      ASSERT_EQ(s[5 * x + 4], expected[std::size_t(row * converted.width + x) * 4 + 3]);
  }
}

}  // namespace
