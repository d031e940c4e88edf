// The difference stage: every pixel's map as its two roads measured alone
// give it (and within a few hundredths of cmsCIE2000DeltaE on the device's
// floating-point Lab), and the largest total ink of each road, whatever the
// thread count, however its colours repeat, with or without alpha; images
// and roads that do not fit are refused.

#include "pipeline/colour_difference.h"

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/device_difference.h"
#include "support/cms_fixtures.h"
#include "support/memory_source.h"
#include "support/thrown_message.h"

namespace {

constexpr const char* kPrinter = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
constexpr const char* kOtherCMYK = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

// The map of one pixel, measured on its own.
std::vector<ISSample> Expected(const CMSTransform& normal, const CMSTransform& link, const CMSLab16Transform& lab,
                               const ISSample* colour) {
  ISSample a[4], b[4];
  normal.Transform(colour, a, 1);
  link.Transform(colour, b, 1);
  ISSample deltae, lightness;
  MeasureDeviceDifferences(lab, a, b, 4, 1, &deltae, &lightness);
  return {deltae, lightness};
}

// ΔE2000 and L* of the same pixel through the device's floating-point Lab.
std::pair<double, double> Exact(const CMSTransform& normal, const CMSTransform& link, const CMSLabTransform& lab,
                                const ISSample* colour) {
  ISSample a[4], b[4];
  normal.Transform(colour, a, 1);
  link.Transform(colour, b, 1);
  cmsCIELab la, lb;
  lab.Transform(a, &la, 1);
  lab.Transform(b, &lb, 1);
  return {cmsCIE2000DeltaE(&la, &lb, 1, 1, 1), la.L};
}

class ColourDifferenceTest : public ::testing::Test {
protected:
  CMSProfile srgb;  // the built-in one
  CMSProfile printer{kPrinter};
  CMSProfile othercmyk{kOtherCMYK};
  CMSLab16Transform lab{&printer};
  CMSLabTransform exact{&printer};
};

}  // namespace

// Colours drawn from a small palette in random order, so that the stage's
// memory of colours is used across rows and threads; and an image where
// nearly every colour is new.
TEST_F(ColourDifferenceTest, EveryPixelIsItsTwoRoadsMeasured) {
  const cms_fixtures::Bytes linkbytes = cms_fixtures::RGBToCMYKDeviceLink();
  CMSProfile linkprofile(linkbytes.data(), linkbytes.size());
  CMSProfile adobe("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  const CMSTransform fromadobe(&adobe, &printer, 0), link(&linkprofile, 0);
  // The normal road reads the CMYK as another press's, the link as the
  // printer's own.
  const CMSTransform cmyknormal(&othercmyk, &printer, 0), cmyklink(&printer, &printer, 0);
  struct Case {
    const char* what;
    int type, samples, palette;
    const CMSTransform *normal, *link;
  };
  const Case cases[] = {
      {"RGB, a palette", IS_TYPE_RGB, 3, 40, &fromadobe, &link},
      {"RGB, every colour new", IS_TYPE_RGB, 3, 0, &fromadobe, &link},
      {"RGB with alpha", IS_TYPE_RGBA, 4, 40, &fromadobe, &link},
      {"CMYK", IS_TYPE_CMYK, 4, 40, &cmyknormal, &cmyklink},
  };
  const int width = 37, height = 90;
  for (const Case& c : cases) {
    std::mt19937 random(5);
    const int colours = ISColourSamples(c.type);
    std::vector<ISSample> palette(std::max(c.palette, 1) * colours);
    for (ISSample& s : palette) s = static_cast<ISSample>(random() >> 16);
    std::vector<ISSample> image;
    for (int p = 0; p < width * height; ++p) {
      const int pick = c.palette ? int(random() % c.palette) : 0;
      for (int s = 0; s < colours; ++s)
        image.push_back(c.palette ? palette[pick * colours + s] : static_cast<ISSample>(random() >> 16));
      if (c.samples > colours) image.push_back(static_cast<ISSample>(random() >> 16));
    }
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      auto [upstream, raw] = MakeMemorySource(width, height, c.type, c.samples, image);
      ImageSource_ColourDifference stage(std::move(upstream), c.normal, c.link, &lab, threads);
      EXPECT_EQ(stage.type, IS_TYPE_NULL);
      EXPECT_EQ(stage.samplesperpixel, DIFFERENCE_SAMPLES);
      EXPECT_EQ(stage.GetEmbeddedProfile(), nullptr);
      const std::vector<ISSample> map = ReadAllRows(stage);
      int differing = 0;
      long normalink = 0, linkink = 0;
      for (int p = 0; p < width * height; ++p) {
        const std::vector<ISSample> expected = Expected(*c.normal, *c.link, lab, &image[p * c.samples]);
        ASSERT_EQ(std::vector<ISSample>(&map[p * 2], &map[p * 2 + 2]), expected) << "pixel " << p;
        const auto [deltae, lightness] = Exact(*c.normal, *c.link, exact, &image[p * c.samples]);
        ASSERT_NEAR(expected[DIFFERENCE_DELTAE] / 100.0, deltae, 0.04) << "pixel " << p;
        ASSERT_NEAR(expected[DIFFERENCE_LIGHTNESS] / 655.35, lightness, 0.02) << "pixel " << p;
        differing += expected[DIFFERENCE_DELTAE] > 100;
        ISSample a[4], b[4];
        c.normal->Transform(&image[p * c.samples], a, 1);
        c.link->Transform(&image[p * c.samples], b, 1);
        normalink = std::max(normalink, long(a[0]) + a[1] + a[2] + a[3]);
        linkink = std::max(linkink, long(b[0]) + b[1] + b[2] + b[3]);
      }
      EXPECT_GT(differing, 0);
      // Exact: the same transforms, the same 16-bit inks.
      const std::optional<InkMaxima> ink = stage.LargestInk();
      ASSERT_TRUE(ink);
      EXPECT_EQ(ink->normal, normalink * 100.0 / 65535);
      EXPECT_EQ(ink->devicelink, linkink * 100.0 / 65535);
      EXPECT_NE(normalink, linkink);
    }
  }
}

TEST_F(ColourDifferenceTest, RefusesWhatDoesNotFit) {
  const CMSTransform normal(&srgb, &printer, 0), tosrgb(&printer, &srgb, 0), rgbtorgb(&srgb, &srgb, 0);
  CMSLab16Transform rgblab(&srgb);
  struct Case {
    int type, samples;
    const CMSTransform *normal, *link;
    const CMSLab16Transform* lab;
    const char* message;
  };
  const Case cases[] = {
      {IS_TYPE_GREY, 1, &normal, &normal, &lab, "Source image must match source profile!"},
      {IS_TYPE_CMYK, 4, &normal, &normal, &lab, "Source image must match source profile!"},
      {IS_TYPE_RGB, 3, &normal, &tosrgb, &lab, "Source image must match source profile!"},
      {IS_TYPE_RGB, 3, &normal, &rgbtorgb, &lab,
       "The devicelink does not lead to the target profile's colour space"},
      {IS_TYPE_RGB, 3, &normal, &normal, &rgblab,
       "The devicelink does not lead to the target profile's colour space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto [upstream, raw] = MakeMemorySource(2, 2, c.type, c.samples, std::vector<ISSample>(4 * c.samples));
    EXPECT_EQ(ThrownMessage([&] { ImageSource_ColourDifference stage(std::move(upstream), c.normal, c.link, c.lab); }),
              c.message);
    EXPECT_EQ(upstream.get(), raw);
  }
}
