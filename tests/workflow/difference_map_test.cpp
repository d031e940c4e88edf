// The devicelink's difference from the normal conversion, pixel by pixel:
// against LittleCMS taking the same two roads, the figures of an image with
// a known share of differing pixels, the report gathered in the pass that
// writes the output against the map and against the floating-point
// measure, and the failures.

#include "workflow/difference_map.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "workflow/apply_link.h"
#include "workflow/conversion_recipe.h"
#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/colour_difference.h"
#include "pipeline/difference_figures.h"
#include "support/cms_fixtures.h"
#include "support/memory_source.h"
#include "support/thrown_message.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;
namespace cf = cms_fixtures;

namespace {

constexpr const char* kAdobeRGB = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

class DifferenceMapTest : public ::testing::Test {
protected:
  DifferenceMapTest() {
    core.LoadSettings();
    core.settings.SetString("DstProfile", wf::kPrinterProfile);
  }
  // The map of `image` through the devicelink `bytes`, read whole.
  std::vector<ISSample> Map(const std::string& image, const cf::Bytes& bytes) {
    cf::WriteBytes(link, bytes);
    DifferenceMap map(core, ConversionRecipe::FromSettings(core).ForImage(image), link.c_str());
    EXPECT_EQ(map.Get()->samplesperpixel, DIFFERENCE_SAMPLES);
    return ReadAllRows(*map.Get());
  }

  wf::WorkflowEnv env;
  VL_Core core;
  std::string link = env.root + "/link.icc";
};

}  // namespace

// The devicelink was made for sRGB; the photo is Adobe RGB, so the roads
// part by up to a few units. The map holds their differences to within its
// hundredths, for an embedded profile and for the SrcProfile of an untagged
// image alike.
TEST_F(DifferenceMapTest, AgreesWithLittleCMSTakingTheSameRoads) {
  const int width = 48, height = 32;
  const std::vector<std::uint16_t> rgb = wf::PhotoSamples(width, height);
  const cf::Bytes linkbytes = cf::RGBToCMYKDeviceLink();
  const cf::Difference expected = cf::ReferenceDifference(wf::ReadBytes(kAdobeRGB), linkbytes, wf::kPrinterProfile, rgb);
  ASSERT_GT(*std::max_element(expected.deltae.begin(), expected.deltae.end()), 1.0);

  wf::WritePhotoTIFF(env / "tagged.tif", width, height, 16, wf::ReadBytes(kAdobeRGB));
  wf::WritePhotoTIFF(env / "untagged.tif", width, height, 16);
  for (const char* name : {"tagged.tif", "untagged.tif"}) {
    SCOPED_TRACE(name);
    core.settings.SetString("SrcProfile", kAdobeRGB);
    const std::vector<ISSample> map = Map(env / name, linkbytes);
    ASSERT_EQ(map.size(), std::size_t(width) * height * DIFFERENCE_SAMPLES);
    double worstdeltae = 0, worstlightness = 0;
    for (int p = 0; p < width * height; ++p) {
      worstdeltae = std::max(worstdeltae, std::abs(map[p * DIFFERENCE_SAMPLES + DIFFERENCE_DELTAE] / 100.0 -
                                                   expected.deltae[p]));
      worstlightness = std::max(worstlightness, std::abs(map[p * DIFFERENCE_SAMPLES + DIFFERENCE_LIGHTNESS] /
                                                             655.35 - expected.lightness[p]));
    }
    EXPECT_LE(worstdeltae, 0.05);
    EXPECT_LE(worstlightness, 0.01);
  }
}

// Node colours of a devicelink that is the normal conversion except where
// red is high: 30 % of the pixels differ, the others not at all.
TEST_F(DifferenceMapTest, FiguresOfAKnownShareOfDifferingPixels) {
  const int width = 20, height = 10;
  auto changed = [](int r, int, int) { return r >= 12; };
  std::vector<std::uint16_t> rgb;
  std::uint32_t seed = 7;
  auto next = [&](int bound) {
    seed = seed * 1664525u + 1013904223u;
    return int(seed >> 16) % bound;
  };
  for (int p = 0; p < width * height; ++p) {
    // Three pixels of every ten differ.
    const bool differs = p % 10 < 3;
    const int r = differs ? 12 + next(cf::kNodeGridPoints - 12) : next(12);
    for (int index : {r, next(cf::kNodeGridPoints), next(cf::kNodeGridPoints)})
      rgb.push_back(static_cast<std::uint16_t>(index * cf::kNodeStep));
  }
  const cf::Bytes srgb = cf::SRGBBytes(4.3);
  wf::WriteRGB16TIFF(env / "nodes.tif", width, height, rgb, srgb);
  const cf::Bytes linkbytes = cf::NodeDeviceLink(changed);
  cf::WriteBytes(link, linkbytes);

  DifferenceMap map(core, ConversionRecipe::FromSettings(core).ForImage((env / "nodes.tif")), link.c_str());
  const std::optional<DifferenceFigures> figures = difference_figures_from_imagesource(*map.Get(), nullptr);
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->Pixels(), std::uint64_t(width) * height);
  EXPECT_EQ(figures->PercentAbove2(), 30.0);

  std::vector<double> expected = cf::ReferenceDifference(srgb, linkbytes, wf::kPrinterProfile, rgb).deltae;
  for (int p = 0; p < width * height; ++p) {
    if (p % 10 < 3)
      ASSERT_GT(expected[p], 2.0) << "pixel " << p;
    else
      ASSERT_LT(expected[p], 0.01) << "pixel " << p;
  }
  std::sort(expected.begin(), expected.end());
  const double mean = std::accumulate(expected.begin(), expected.end(), 0.0) / expected.size();
  // The 95th percentile by nearest rank: the 190th of 200.
  EXPECT_NEAR(figures->Mean(), mean, 0.05);
  EXPECT_NEAR(figures->Percentile95(), expected[189], 0.05);
  EXPECT_NEAR(figures->Largest(), expected.back(), 0.05);
  char text[160];
  ASSERT_TRUE(figures->LargestInk());
  std::snprintf(text, sizeof text,
                "mean %.2f p95 %.2f max %.2f above 2: 30.0%% ink max: normal %.0f %%, devicelink %.0f %%",
                figures->Mean(), figures->Percentile95(), figures->Largest(), figures->LargestInk()->normal,
                figures->LargestInk()->devicelink);
  EXPECT_EQ(figures->Text(), text);
}

// The largest total ink of each road, as LittleCMS makes the same pixels'
// inks: the devicelink that adds black to reddish nodes lays more ink than
// the normal conversion, the sRGB one given an Adobe RGB photo differs from
// it too. An RGB target has no inks: no figure, and none in the text.
TEST_F(DifferenceMapTest, InkMaximaOfBothRoadsAsLittleCMSMakesThem) {
  const int width = 48, height = 32;
  const std::vector<std::uint16_t> rgb = wf::PhotoSamples(width, height);
  wf::WriteRGB16TIFF(env / "photo.tif", width, height, rgb, wf::ReadBytes(kAdobeRGB));
  struct Case {
    const char* what;
    cf::Bytes link;
  };
  const Case cases[] = {
      {"sRGB devicelink", cf::RGBToCMYKDeviceLink()},
      {"more black where red is high", cf::NodeDeviceLink([](int r, int, int) { return r >= 8; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cf::WriteBytes(link, c.link);
    DifferenceMap map(core, ConversionRecipe::FromSettings(core).ForImage((env / "photo.tif")), link.c_str());
    const std::optional<DifferenceFigures> figures = difference_figures_from_imagesource(*map.Get(), nullptr);
    ASSERT_TRUE(figures && figures->LargestInk());
    const cf::Difference expected = cf::ReferenceDifference(wf::ReadBytes(kAdobeRGB), c.link, wf::kPrinterProfile, rgb);
    ASSERT_GT(std::abs(expected.firstink - expected.secondink), 1.0);
    EXPECT_NEAR(figures->LargestInk()->normal, expected.firstink, 0.05);
    EXPECT_NEAR(figures->LargestInk()->devicelink, expected.secondink, 0.05);
    EXPECT_NE(figures->Text().find(figures->InkText()), std::string::npos);
  }

  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cf::WriteBytes(link, cf::DeviceLink(srgb, TYPE_RGB_16, cmsOpenProfileFromFile(kAdobeRGB, "r"), TYPE_RGB_16));
  core.settings.SetString("DstProfile", kAdobeRGB);
  DifferenceMap map(core, ConversionRecipe::FromSettings(core).ForImage((env / "photo.tif")), link.c_str());
  const std::optional<DifferenceFigures> figures = difference_figures_from_imagesource(*map.Get(), nullptr);
  ASSERT_TRUE(figures);
  EXPECT_FALSE(figures->LargestInk());
  EXPECT_EQ(figures->InkText(), "");
  EXPECT_EQ(figures->Text().find("ink"), std::string::npos) << figures->Text();
}

// The figures as they were measured before the report moved into the
// writing pass: both roads through the program's own transforms, each
// pixel's device values through the target's floating-point Lab, ΔE2000 by
// LittleCMS, rounded to hundredths.
DifferenceFigures FloatingPointFigures(const std::vector<std::uint16_t>& rgb, const std::string& source,
                                       const std::string& link) {
  CMSProfile image(source.c_str()), devicelink(link.c_str()), printer(wf::kPrinterProfile);
  const CMSTransform normal(&image, &printer, 0), linked(&devicelink, 0);
  const CMSLabTransform lab(&printer);
  const int pixels = int(rgb.size() / 3);
  std::vector<ISSample> a(std::size_t(pixels) * 4), b(a.size()), map(std::size_t(pixels) * DIFFERENCE_SAMPLES);
  normal.Transform(rgb.data(), a.data(), pixels);
  linked.Transform(rgb.data(), b.data(), pixels);
  std::vector<cmsCIELab> la(pixels), lb(pixels);
  lab.Transform(a.data(), la.data(), pixels);
  lab.Transform(b.data(), lb.data(), pixels);
  long normalink = 0, linkink = 0;
  for (int p = 0; p < pixels; ++p) {
    map[p * DIFFERENCE_SAMPLES + DIFFERENCE_DELTAE] =
        ISSample(std::lround(cmsCIE2000DeltaE(&la[p], &lb[p], 1, 1, 1) * DIFFERENCE_UNITS));
    normalink = std::max(normalink, long(a[4 * p]) + a[4 * p + 1] + a[4 * p + 2] + a[4 * p + 3]);
    linkink = std::max(linkink, long(b[4 * p]) + b[4 * p + 1] + b[4 * p + 2] + b[4 * p + 3]);
  }
  DifferenceFigures figures;
  figures.Add(map.data(), pixels);
  figures.SetLargestInk(InkMaxima{normalink * 100.0 / 65535, linkink * 100.0 / 65535});
  return figures;
}

// The report of the pass that writes the output holds the figures of the
// map of the same image (the window's), and those of the floating-point
// measure as printed, for a photo whose roads part by up to a few units and
// one where they hardly part; the inks exactly.
TEST_F(DifferenceMapTest, ReportOfTheWritingPassIsTheMapsAndTheFloatingPointMeasures) {
  const int width = 400, height = 300;
  const std::vector<std::uint16_t> rgb = wf::PhotoSamples(width, height);
  cf::WriteBytes(link, cf::RGBToCMYKDeviceLink());
  const std::string srgb = env.root + "/srgb.icc";
  cf::WriteBytes(srgb, cf::SRGBBytes(4.3));
  for (const std::string& source : {std::string(kAdobeRGB), srgb}) {
    SCOPED_TRACE(source);
    const std::string image = env / "photo.tif", output = env / "photo-targetted.tif";
    wf::WriteRGB16TIFF(image, width, height, rgb, wf::ReadBytes(source));
    DifferenceReport report(core, ConversionRecipe::FromSettings(core).ForImage(image));
    ASSERT_TRUE(WriteConvertedImage(core, ConversionRecipe::FromSettings(core).ForImage(image), link.c_str(), output,
                                    OutputFormat::TIFF, nullptr, std::nullopt, &report));
    const std::optional<DifferenceFigures> figures = report.Figures();
    ASSERT_TRUE(figures && figures->LargestInk());
    EXPECT_EQ(figures->Pixels(), std::uint64_t(width) * height);

    DifferenceMap map(core, ConversionRecipe::FromSettings(core).ForImage(image), link.c_str());
    const std::optional<DifferenceFigures> mapped = difference_figures_from_imagesource(*map.Get(), nullptr);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(figures->Text(), mapped->Text());
    EXPECT_EQ(figures->Mean(), mapped->Mean());

    const DifferenceFigures exact = FloatingPointFigures(rgb, source, link);
    RecordProperty("report " + source, figures->Text());
    RecordProperty("floating " + source, exact.Text());
    // The measure's Lab is LittleCMS's unoptimised 16-bit one, which its
    // floating-point evaluation of the same 16-bit tables holds too: the
    // text is the same, and no figure parts by more than its last digit.
    EXPECT_EQ(figures->Text(), exact.Text());
    EXPECT_NEAR(figures->Mean(), exact.Mean(), 0.005);
    EXPECT_NEAR(figures->Percentile95(), exact.Percentile95(), 0.01 + 1e-9);
    EXPECT_NEAR(figures->Largest(), exact.Largest(), 0.01 + 1e-9);
    EXPECT_NEAR(figures->PercentAbove2(), exact.PercentAbove2(), 0.05);
    EXPECT_EQ(figures->InkText(), exact.InkText());
    EXPECT_EQ(figures->LargestInk()->normal, exact.LargestInk()->normal);
    EXPECT_EQ(figures->LargestInk()->devicelink, exact.LargestInk()->devicelink);
  }
}

TEST_F(DifferenceMapTest, Failures) {
  wf::WritePhotoTIFF(env / "photo.tif", 8, 6, 16);
  const std::string image = env / "photo.tif";
  cf::WriteBytes(link, cf::RGBToCMYKDeviceLink());
  struct Case {
    const char* what;
    std::string devicelink, target, source;
    const char* message;
  };
  const Case cases[] = {
      {"no devicelink", wf::kPrinterProfile, wf::kPrinterProfile, "",
       "The profile we just created doesn't seem to be a device link."},
      {"no target profile", link, "", "", "Please choose a destination profile!"},
      {"a target of another colour space", link, wf::kSRGBv2Profile, "",
       "The devicelink does not lead to the target profile's colour space"},
      {"no source profile", link, wf::kPrinterProfile, env.root + "/missing.icc", "Can't open source profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core.settings.SetString("DstProfile", c.target.c_str());
    core.settings.SetString("SrcProfile", c.source.empty() ? wf::kSRGBv2Profile : c.source.c_str());
    EXPECT_EQ(ThrownMessage([&] { DifferenceMap map(core, ConversionRecipe::FromSettings(core).ForImage(image), c.devicelink.c_str()); }), c.message);
  }
}
