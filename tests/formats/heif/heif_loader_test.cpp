#include "formats/heif/heif_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <libheif/heif.h>
#include <lcms2.h>

#include "base/error.h"
#include "cms/profile.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/image_rows.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/thrown_message.h"

using jpegfix::contains;
using photofix::Bytes;
using photofix::HEIFFixture;

namespace {

// libheif's own decoding of `path`, widened to 16 bits as the loader must.
std::vector<ISSample> expected_rows(const std::string& path)
{
  const photofix::Decoded decoded = photofix::read_heif(path);
  const unsigned max = (1u << decoded.bits) - 1;
  std::vector<ISSample> samples;
  // Adding max / 2 rounds to the nearest value: at 10 bits 512 becomes (33553920 + 511) / 1023 =
  // 32800, where plain division would give 32799. At 8 bits the result is exactly v x 257.
  for (std::uint16_t v : decoded.samples)
    samples.push_back(ISSample((std::uint64_t(v) * 65535 + max / 2) / max));
  return samples;
}

TEST(HEIFLoaderTest, LibheifHereDecodesHEICAndAVIF)
{
  // Which decoders exist depends on how libheif was built and installed. Without one, the tests
  // below would fail for a reason that has nothing to do with the loader, and this test names it.
  EXPECT_TRUE(heif_have_decoder_for_format(heif_compression_HEVC));
  EXPECT_TRUE(heif_have_decoder_for_format(heif_compression_AV1));
}

TEST(HEIFLoaderTest, PixelsAreLibheifsWidenedTo16Bits)
{
  // Lossy cases work here because both sides of the comparison decode the same file, coding losses
  // included.
  struct Case {
    const char* what;
    bool avif;
    int bits;
    bool alpha;
    bool lossless;
  } cases[] = {
    {"HEIC 8", false, 8, false, true},     {"HEIC 10 alpha", false, 10, true, true},
    {"HEIC 12", false, 12, false, false},  {"AVIF 8 alpha", true, 8, true, true},
    {"AVIF 8", true, 8, false, false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HEIFFixture fixture;
    fixture.avif = c.avif;
    fixture.bits = c.bits;
    fixture.alpha = c.alpha;
    fixture.lossless = c.lossless;
    const std::string path = dir / (c.avif ? "image.avif" : "image.heic");
    photofix::write_heif(path, fixture);
    ImageSource_HEIF heif(path.c_str());
    // Alpha is kept as a fourth sample, not blended into the colour.
    EXPECT_EQ(heif.type, c.alpha ? IS_TYPE_RGBA : IS_TYPE_RGB);
    EXPECT_EQ(heif.samplesperpixel, c.alpha ? 4 : 3);
    EXPECT_EQ(heif.width, 16);
    EXPECT_EQ(heif.height, 12);
    EXPECT_TRUE(heif.randomaccess);
    const std::vector<ISSample> expected = expected_rows(path);
    EXPECT_EQ(all_rows(heif, true), expected);
    if (c.bits > 8) {
      // Not merely 8-bit values widened: the extra bits arrive.
      bool finer = false;
      // An 8-bit value widened by 257 has equal high and low bytes. A 10-bit 512 becomes 32800,
      // which is 0x8020, and its bytes differ.
      for (ISSample v : expected)
        finer = finer || (v >> 8) != (v & 0xFF);
      EXPECT_TRUE(finer);
    }
  }
}

TEST(HEIFLoaderTest, TransformationsAreAppliedSoTheOrientationStaysOne)
{
  ScratchDir dir;
  HEIFFixture fixture;
  // Unequal sides make the turn visible: 20 x 8 has to come out as 8 x 20.
  fixture.width = 20;
  fixture.height = 8;
  fixture.orientation = 6;  // a quarter turn clockwise, as irot
  const std::string path = dir / "turned.heic";
  photofix::write_heif(path, fixture);
  ImageSource_HEIF heif(path.c_str());
  EXPECT_EQ(heif.width, 8);
  EXPECT_EQ(heif.height, 20);
  // The decoded pixels are already turned, so reporting 6 as well would make a user of the image
  // turn them a second time.
  EXPECT_EQ(heif.orientation, 1);
  EXPECT_EQ(all_rows(heif, true), expected_rows(path));
}

TEST(HEIFLoaderTest, ICCProfileOrNCLXDescriptionBecomesTheProfile)
{
  ScratchDir dir;
  const Bytes wide = photofix::wide_rgb_profile();
  // primaries and transfer are the code points of an nclx colour description; 12 stands for the
  // Display P3 primaries and 9 for those of BT.2020. A case carries either an ICC profile or such
  // a description, and the profile must come from the one present.
  struct Case {
    const char* what;
    bool avif;
    Bytes icc;
    bool nclx;
    int primaries, transfer;
  } cases[] = {
    {"HEIC ICC", false, wide, false, 0, 0},
    {"AVIF ICC", true, wide, false, 0, 0},
    {"HEIC Display P3", false, {}, true, 12, 13},
    {"AVIF BT.2020", true, {}, true, 9, 14},
    {"HEIC linear BT.2020", false, {}, true, 9, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HEIFFixture fixture;
    fixture.avif = c.avif;
    fixture.icc = c.icc;
    fixture.nclx = c.nclx;
    fixture.primaries = c.primaries;
    fixture.transfer = c.transfer;
    const std::string path = dir / "profile.heif";
    photofix::write_heif(path, fixture);
    testing::internal::CaptureStderr();
    ImageSource_HEIF heif(path.c_str());
    testing::internal::GetCapturedStderr();
    CMSProfile* profile = heif.GetEmbeddedProfile();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->GetColourSpace(), IS_TYPE_RGB);
    // An embedded ICC profile must come back byte for byte. The colorant checks below are for
    // profiles built from an nclx description.
    if (!c.icc.empty()) {
      EXPECT_EQ(profile->GetBytes(), c.icc);
      continue;
    }
    // The red primary and the white as LittleCMS reads them back.
    const auto* red = static_cast<cmsCIEXYZ*>(cmsReadTag(profile->Handle(), cmsSigRedColorantTag));
    ASSERT_NE(red, nullptr);
    cmsCIExyY xyY;
    cmsXYZ2xyY(&xyY, red);
    // Red has x = 0.680 in Display P3 and 0.708 in BT.2020. These are closer together than the
    // tolerance below, so the description is what tells the two apart.
    const double redx = c.primaries == 12 ? 0.680 : 0.708;
    // Colorants are stored adapted to D50, which moves them a little.
    EXPECT_NEAR(xyY.x, redx, 0.03);
    EXPECT_TRUE(contains(profile->GetDescription(), c.primaries == 12 ? "Display P3" : "BT.2020"));
  }
}

TEST(HEIFLoaderTest, DisplayP3FromNCLXConvertsLikeLittleCMSsOwnP3)
{
  // Pure red of Display P3 is outside sRGB: converted to sRGB its green and
  // blue go below 0 and its red above 1, so they clip.
  ScratchDir dir;
  HEIFFixture fixture;
  fixture.width = 8;
  fixture.height = 8;
  fixture.nclx = true;
  // One red triple for each of the 8 x 8 pixels, in place of whatever the fixture started with.
  fixture.samples.clear();
  for (int i = 0; i < 64; ++i)
    fixture.samples.insert(fixture.samples.end(), {255, 0, 0});
  const std::string path = dir / "red.heic";
  photofix::write_heif(path, fixture);
  ImageSource_HEIF heif(path.c_str());
  ASSERT_NE(heif.GetEmbeddedProfile(), nullptr);

  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // Doubles on both sides keep results outside 0 to 1. An integer format would clip them and hide
  // what is being tested.
  cmsHTRANSFORM toSRGB = cmsCreateTransform(heif.GetEmbeddedProfile()->Handle(), TYPE_RGB_DBL, srgb,
                                            TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  ASSERT_NE(toSRGB, nullptr);
  const double in[3] = {1.0, 0.0, 0.0};
  double out[3];
  cmsDoTransform(toSRGB, in, out, 1);
  // The transform and the sRGB profile are the test's own; the embedded profile belongs to heif
  // and is not closed here.
  cmsDeleteTransform(toSRGB);
  cmsCloseProfile(srgb);
  // Display P3 red is about (1.093, -0.227, -0.150) in linear-light sRGB.
  EXPECT_GT(out[0], 1.0);
  EXPECT_LT(out[1], 0.0);
  EXPECT_LT(out[2], 0.0);
}

// BT.2100's signals shown on paper as the profile must: PQ's display light,
// HLG's scene light shown by the OOTF of the 1000 cd/m² reference display
// (every channel scaled by 1000 · Ys^0.2, Ys with BT.2020's weights), each
// channel then as a fraction of BT.2408's reference white, 203 cd/m², with
// the shoulder from 0.75 of it into paper white. Worked out here from the
// standards' formulas.
double pq_light(double signal)
{
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 32, c1 = 3424.0 / 4096, c2 = 2413.0 / 128, c3 = 2392.0 / 128;
  const double p = std::pow(signal, 1 / m2);
  return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

double on_paper(double light)
{
  const double x = light / 203;
  if (x <= 0.75 || x >= 1)
    return std::min(x, 1.0);
  const double t = (x - 0.75) / 0.25;
  return 0.75 + 0.25 * (t + t * t - t * t * t);
}

std::vector<double> paper_fractions(int transfer, const std::vector<ISSample>& samples)
{
  std::vector<double> result;
  for (std::size_t at = 0; at + 2 < samples.size(); at += 3) {
    double light[3];
    if (transfer == 16) {
      for (int i = 0; i < 3; ++i)
        light[i] = pq_light(samples[at + std::size_t(i)] / 65535.0);
    } else {
      const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
      double scene[3];
      for (int i = 0; i < 3; ++i) {
        const double e = samples[at + std::size_t(i)] / 65535.0;
        scene[i] = e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
      }
      const double scale = 1000 * std::pow(0.2627 * scene[0] + 0.6780 * scene[1] + 0.0593 * scene[2], 0.2);
      for (int i = 0; i < 3; ++i)
        light[i] = scale * scene[i];
    }
    for (double l : light)
      result.push_back(on_paper(l));
  }
  return result;
}

// PQ and HLG HEIFs keep their BT.2020 primaries and print through the
// rolled-off curve: the loader's samples measured through its profile, and
// the same samples taken to linear light by the formulas above and measured
// through a linear BT.2020 profile LittleCMS builds here. One warning says
// what was done.
TEST(HEIFLoaderTest, PQAndHLGKeepTheirPrimariesAndAreRolledOffOntoPaper)
{
  ScratchDir dir;
  const cmsCIExyY d65 = {0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE bt2020 = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE reference = cms_fixtures::RGBProfile(d65, bt2020, linear);
  cmsFreeToneCurve(linear);
  struct Case {
    const char* what;
    bool avif;
    int bits, transfer;
  } cases[] = {
    {"HEIC 10 PQ", false, 10, 16},
    {"HEIC 10 HLG", false, 10, 18},
    {"AVIF 8 PQ", true, 8, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HEIFFixture fixture;
    fixture.avif = c.avif;
    fixture.bits = c.bits;
    fixture.nclx = true;
    fixture.primaries = 9;
    fixture.transfer = c.transfer;
    // A neutral ramp through reference white to the top, then colours.
    const int top = (1 << c.bits) - 1;
    for (int i = 0; i < fixture.width * fixture.height; ++i) {
      const int v = i < 64 ? i * top / 63 : (i * 97) % (top + 1);
      fixture.samples.insert(fixture.samples.end(), {std::uint16_t(v), std::uint16_t(i < 64 ? v : (i * 31) % (top + 1)),
                                                     std::uint16_t(i < 64 ? v : (i * 57) % (top + 1))});
    }
    const std::string path = dir / (c.avif ? "hdr.avif" : "hdr.heic");
    photofix::write_heif(path, fixture);
    testing::internal::CaptureStderr();
    ImageSource_HEIF heif(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Warning: " + path + " is HDR (" + (c.transfer == 16 ? "PQ" : "HLG")
                     + "): paper white stands for 203 cd/m² (BT.2408 reference white), brighter light is "
                       "rolled off into it from 152.25 cd/m²\n");
    CMSProfile* profile = heif.GetEmbeddedProfile();
    ASSERT_NE(profile, nullptr);
    ASSERT_FALSE(profile->IsBuiltin());
    const std::vector<ISSample> samples = all_rows(heif);
    const std::vector<double> light = paper_fractions(c.transfer, samples);
    const std::size_t pixels = samples.size() / 3;
    const cms_fixtures::Difference difference =
      cms_fixtures::CompareLab(cms_fixtures::MeasureLab(profile->Handle(), TYPE_RGB_16, samples.data(), pixels),
                               cms_fixtures::MeasureLab(reference, TYPE_RGB_DBL, light.data(), pixels));
    // HLG's profile is a table (its OOTF mixes the channels), PQ's curves.
    EXPECT_LE(cms_fixtures::WorstDeltaE(difference), c.transfer == 18 ? 0.75 : 0.2)
      << "mean " << cms_fixtures::MeanDeltaE(difference);
  }
  cmsCloseProfile(reference);
}

TEST(HEIFLoaderTest, BrokenFilesEndWithAMessage)
{
  ScratchDir dir;
  HEIFFixture fixture;
  photofix::write_heif(dir / "good.heic", fixture);
  const Bytes good = jpegfix::read_bytes(dir / "good.heic");
  // Keeps the start of a valid file, so that it still looks like HEIF, which text.heic does not.
  jpegfix::write_bytes(dir / "cut.heic", Bytes(good.begin(), good.begin() + long(good.size() * 2 / 3)));
  jpegfix::write_bytes(dir / "text.heic", Bytes{'n', 'o', 't', ' ', 'h', 'e', 'i', 'f'});
  for (const char* name : {"missing.heic", "text.heic", "cut.heic"}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    // The exception carries one fixed text for the three files, while the cause given by libheif
    // goes to stderr, so both are checked.
    EXPECT_EQ(ThrownMessage([&] { ImageSource_HEIF heif((dir / name).c_str()); }), "Error reading HEIF file");
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "libheif: "));
  }
}

TEST(HEIFLoaderTest, AGreyProfileMakesAGreyImageInInk)
{
  // A monochrome HEIF decodes with equal red, green and blue; its grey
  // profile says what it is.
  ScratchDir dir;
  HEIFFixture fixture;
  fixture.icc = photofix::grey_profile();
  // Three equal samples for each pixel. With 16 x 12 pixels the highest is 15 x 15 + 11 = 236,
  // which fits a byte, and neighbours differ, so that a swapped row or column would show.
  for (int y = 0; y < fixture.height; ++y)
    for (int x = 0; x < fixture.width; ++x)
      for (int c = 0; c < 3; ++c)
        fixture.samples.push_back(std::uint16_t(x * 15 + y));
  const std::string path = dir / "grey.heic";
  photofix::write_heif(path, fixture);
  ImageSource_HEIF heif(path.c_str());
  EXPECT_EQ(heif.type, IS_TYPE_GREY);
  EXPECT_EQ(heif.samplesperpixel, 1);
  const std::vector<ISSample> rgb = expected_rows(path);
  std::vector<ISSample> ink;
  // One sample of each triple is enough, as the three are equal. Grey is delivered as ink, so a
  // decoded 15, widened to 3855, must read as 61680.
  for (std::size_t i = 0; i < rgb.size(); i += 3)
    ink.push_back(ISSample(65535 - rgb[i]));
  EXPECT_EQ(all_rows(heif), ink);
}

}  // namespace
