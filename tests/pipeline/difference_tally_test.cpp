// The tally of a conversion pass: the figures of the difference map of the
// same roads, counted from the spans the pass hands over, for every thread
// count, with alpha and for CMYK sources; nothing for a pass that did not
// convert every pixel once; the roads that do not fit are refused.

#include "pipeline/difference_tally.h"

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/cms_stage.h"
#include "pipeline/colour_difference.h"
#include "pipeline/difference_figures.h"
#include "support/cms_fixtures.h"
#include "support/memory_source.h"
#include "support/thrown_message.h"

namespace {

constexpr const char* kPrinter = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
constexpr const char* kOtherCMYK = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

// The image depends on the seed alone, so each run draws the same one. `samples` counts samples,
// not pixels, and each takes the upper 16 bits of a 32-bit draw.
std::vector<ISSample> Noise(int samples, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<ISSample> image(static_cast<std::size_t>(samples));
  for (ISSample& s : image) s = static_cast<ISSample>(random() >> 16);
  return image;
}

// `lab` is built from the address of `printer`, so `printer` has to stay declared first: members
// are made in order of declaration.
class DifferenceTallyTest : public ::testing::Test {
protected:
  CMSProfile printer{kPrinter};
  CMSLab16Transform lab{&printer};
};

}  // namespace

TEST_F(DifferenceTallyTest, FiguresOfTheMapOfTheSameRoads) {
  const cms_fixtures::Bytes linkbytes = cms_fixtures::RGBToCMYKDeviceLink();
  CMSProfile linkprofile(linkbytes.data(), linkbytes.size());
  CMSProfile adobe("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  CMSProfile othercmyk(kOtherCMYK);
  const CMSTransform fromadobe(&adobe, &printer, 0), link(&linkprofile, 0);
  // The normal road reads the CMYK as another press's and the link as the printer's own. The two
  // therefore disagree, which the check for a largest difference above 0 relies on.
  const CMSTransform cmyknormal(&othercmyk, &printer, 0), cmyklink(&printer, &printer, 0);
  struct Case {
    const char* what;
    int type, samples;
    const CMSTransform *normal, *link;
  };
  const Case cases[] = {
      {"RGB", IS_TYPE_RGB, 3, &fromadobe, &link},
      {"RGB with alpha", IS_TYPE_RGBA, 4, &fromadobe, &link},
      {"CMYK", IS_TYPE_CMYK, 4, &cmyknormal, &cmyklink},
  };
  // Blocks of 64 rows, pieces of 2048 pixels and the tally's own of 256 all
  // end inside rows.
  const int width = 301, height = 150;
  for (const Case& c : cases) {
    const std::vector<ISSample> image = Noise(width * height * c.samples, 3);
    // The reference figures come from a difference map of the same image and roads, made once a
    // case by a single thread. Both thread counts of the tally are held against it.
    auto [mapped, mappedraw] = MakeMemorySource(width, height, c.type, c.samples, image);
    ImageSource_ColourDifference map(std::move(mapped), c.normal, c.link, &lab, 1);
    const std::optional<DifferenceFigures> expected = difference_figures_from_imagesource(map, nullptr);
    // The comparisons further down dereference both of these, so the case stops here when either
    // is absent.
    ASSERT_TRUE(expected && expected->LargestInk());
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      auto [upstream, raw] = MakeMemorySource(width, height, c.type, c.samples, image);
      // The tally outlives the stage, whose workers may still hand it rows
      // read ahead.
      std::optional<DifferenceTally> tally;
      // The constructor of the tally takes the conversion, so the tally can only be made after it.
      // The optional lets it be declared before the stage all the same, and so be destroyed after
      // it.
      ImageSource_CMS conversion(std::move(upstream), c.link, threads);
      // `raw` still points at the source: the move handed its ownership to the conversion and left
      // the object where it was.
      tally.emplace(*raw, conversion, c.normal, &lab);
      // The observer is set before the first row is asked for, since the tally has to count all
      // 45150 pixels (301 x 150).
      conversion.Observe([&](const ISSample* in, const ISSample* out, int pixels) { tally->Add(in, out, pixels); });
      // Rows 0 to 74 come first and 75 to 149 after the check between, so each row is asked for
      // once.
      for (int y = 0; y < height / 2; ++y) conversion.GetRow(y);
      EXPECT_FALSE(tally->Figures()) << "half the rows";
      for (int y = height / 2; y < height; ++y) conversion.GetRow(y);
      const std::optional<DifferenceFigures> figures = tally->Figures();
      ASSERT_TRUE(figures);
      // The figures are compared without a tolerance: the tally has to reach the very same values
      // however the threads split the image and in whatever order their spans arrive.
      EXPECT_EQ(figures->Pixels(), expected->Pixels());
      EXPECT_EQ(figures->Mean(), expected->Mean());
      EXPECT_EQ(figures->Percentile95(), expected->Percentile95());
      EXPECT_EQ(figures->Largest(), expected->Largest());
      EXPECT_EQ(figures->PercentAbove2(), expected->PercentAbove2());
      ASSERT_TRUE(figures->LargestInk());
      EXPECT_EQ(figures->LargestInk()->normal, expected->LargestInk()->normal);
      EXPECT_EQ(figures->LargestInk()->devicelink, expected->LargestInk()->devicelink);
      EXPECT_GT(figures->Largest(), 0);
      // A row read again is converted, and handed over, again.
      conversion.GetRow(0);
      EXPECT_FALSE(tally->Figures()) << "a row twice";
    }
  }
}

TEST_F(DifferenceTallyTest, RefusesRoadsThatDoNotFit) {
  CMSProfile srgb;
  const CMSTransform normal(&srgb, &printer, 0), tosrgb(&srgb, &srgb, 0);
  CMSLab16Transform rgblab(&srgb);
  auto [upstream, raw] = MakeMemorySource(2, 2, IS_TYPE_RGB, 3, std::vector<ISSample>(12));
  // All cases share this conversion from RGB to the printer's CMYK. Each changes one thing beside
  // it: the source, the normal road or the Lab transform.
  ImageSource_CMS conversion(std::move(upstream), &normal, 1);
  auto [grey, greyraw] = MakeMemorySource(2, 2, IS_TYPE_GREY, 1, std::vector<ISSample>(4));
  struct Case {
    const ImageSource* source;
    const CMSTransform* normal;
    const CMSLab16Transform* lab;
    const char* message;
  };
  // The grey source has one sample where the normal road reads RGB. `tosrgb` ends in RGB while the
  // conversion ends in CMYK, and `rgblab` measures RGB values, not inks. The last two share a
  // message.
  const Case cases[] = {
      {greyraw, &normal, &lab, "Source image must match source profile!"},
      {raw, &tosrgb, &lab, "The devicelink does not lead to the target profile's colour space"},
      {raw, &normal, &rgblab, "The devicelink does not lead to the target profile's colour space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The constructor itself has to throw; no row is read.
    EXPECT_EQ(ThrownMessage([&] { DifferenceTally tally(*c.source, conversion, c.normal, c.lab); }), c.message);
  }
}
