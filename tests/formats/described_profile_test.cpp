#include "formats/described_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <lcms2.h>

#include "cms/profile.h"
#include "pipeline/image_source.h"
#include "support/cms_fixtures.h"
#include "support/jpeg_fixtures.h"

using jpegfix::contains;

namespace {

NCLXDescription display_p3(int transfer)
{
  NCLXDescription d;
  d.primaries = 12;
  d.transfer = transfer;
  d.redx = 0.680, d.redy = 0.320, d.greenx = 0.265, d.greeny = 0.690;
  d.bluex = 0.150, d.bluey = 0.060, d.whitex = 0.3127, d.whitey = 0.3290;
  return d;
}

// The linear-light value LittleCMS's curve of the profile's red channel
// gives for a signal of 0.5.
double red_at_half(CMSProfile& profile)
{
  auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(profile.Handle(), cmsSigRedTRCTag));
  return curve ? cmsEvalToneCurveFloat(curve, 0.5f) : -1.0;
}

TEST(DescribedProfileTest, TransferCurvesAndRefusals)
{
  NCLXDescription unspecified;  // primaries and transfer 2
  NCLXDescription nonsense = display_p3(13);
  nonsense.redx = -3;
  struct Case {
    const char* what;
    NCLXDescription description;
    double halfsignal;  // linear light at 0.5; < 0 for no profile
    const char* warning;
  } cases[] = {
    {"sRGB", display_p3(13), 0.2140, ""},
    {"BT.709", display_p3(1), 0.2597, ""},
    {"linear", display_p3(8), 0.5, ""},
    {"gamma 2.2", display_p3(4), 0.2176, ""},
    {"unspecified", unspecified, 0.2140, ""},
    {"logarithmic", display_p3(9), -1, "transfer characteristics 9 are not supported"},
    {"bad primaries", nonsense, -1, "colour primaries 12 are not usable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    std::unique_ptr<CMSProfile> profile = described_nclx_profile(c.description, "photo.avif");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(profile != nullptr, c.halfsignal >= 0) << err;
    if (profile) {
      EXPECT_EQ(profile->GetColourSpace(), IS_TYPE_RGB);
      EXPECT_NEAR(red_at_half(*profile), c.halfsignal, 0.002);
    } else {
      EXPECT_TRUE(contains(err, std::string("Warning: no profile for the colour description of photo.avif: ") + c.warning));
    }
  }
}

// BT.2100's signals on paper, worked out here from the standards' formulas:
// PQ's display light, HLG's scene light shown by the OOTF of the 1000 cd/m²
// reference display (every channel scaled by 1000 · Ys^0.2, Ys with
// BT.2020's weights), then as a fraction of BT.2408's reference white,
// 203 cd/m², with the shoulder from 0.75 of it into paper white.
double pq_light(double signal)
{
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 32, c1 = 3424.0 / 4096, c2 = 2413.0 / 128, c3 = 2392.0 / 128;
  const double p = std::pow(signal, 1 / m2);
  return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

double hlg_scene(double signal)
{
  const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
}

double paper(double light)
{
  const double x = light / 203;
  if (x <= 0.75 || x >= 1)
    return std::min(x, 1.0);
  const double t = (x - 0.75) / 0.25;
  return 0.75 + 0.25 * (t + t * t - t * t * t);
}

std::vector<double> hlg_on_paper(const std::vector<double>& signals)
{
  std::vector<double> result;
  for (std::size_t at = 0; at + 2 < signals.size(); at += 3) {
    const double r = hlg_scene(signals[at]), g = hlg_scene(signals[at + 1]), b = hlg_scene(signals[at + 2]);
    const double scale = 1000 * std::pow(0.2627 * r + 0.6780 * g + 0.0593 * b, 0.2);
    for (double scene : {r, g, b})
      result.push_back(paper(scale * scene));
  }
  return result;
}

double lightness(double y) { return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389.0 / 27; }

NCLXDescription bt2020(int transfer)
{
  NCLXDescription d;
  d.primaries = 9;
  d.transfer = transfer;
  d.redx = 0.708, d.redy = 0.292, d.greenx = 0.170, d.greeny = 0.797;
  d.bluex = 0.131, d.bluey = 0.046, d.whitex = 0.3127, d.whitey = 0.3290;
  return d;
}

// Reference white prints as paper white, light below the knee as the
// fraction of it it is, light between on the shoulder, brighter light as
// paper white; measured on the neutral axis through each profile (PQ's tone
// curves, HLG's table), as L*. Reference white is 58.07 % PQ and 75 % HLG.
TEST(DescribedProfileTest, HDRReferenceWhitePrintsAsPaperWhite)
{
  struct Case {
    const char* what;
    int transfer;
    std::vector<double> signals;
  } cases[] = {
    {"PQ", 16, {0.05, 0.1, 0.3, 0.45, 0.5, 0.54, 0.56, 0.58069, 0.7518, 1.0}},
    {"HLG", 18, {0.05, 0.25, 0.5, 0.6, 0.68, 0.72, 0.75, 0.9, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The warning comes once for a source however often it is described (a
    // workflow opens its image to stage it and again to convert it); the
    // source is named afresh for each run of the test.
    static int runs = 0;
    const std::string source = "hdr" + std::to_string(++runs) + ".avif";
    std::string err;
    std::unique_ptr<CMSProfile> profile;
    for (int again = 0; again < 2; ++again) {
      testing::internal::CaptureStderr();
      profile = described_nclx_profile(bt2020(c.transfer), source);
      err += testing::internal::GetCapturedStderr();
    }
    ASSERT_NE(profile, nullptr) << err;
    EXPECT_EQ(err, "Warning: " + source + " is HDR (" + c.what
                     + "): paper white stands for 203 cd/m² (BT.2408 reference white), brighter light is rolled "
                       "off into it from 152.25 cd/m²\n");
    EXPECT_TRUE(contains(profile->GetDescription(), std::string("BT.2020 primaries, ") + c.what));
    std::vector<double> neutral;
    for (double v : c.signals)
      neutral.insert(neutral.end(), {v, v, v});
    const std::vector<cmsCIELab> lab =
      cms_fixtures::MeasureLab(profile->Handle(), TYPE_RGB_DBL, neutral.data(), c.signals.size());
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      const double v = c.signals[i];
      const double light = c.transfer == 16 ? pq_light(v) : 1000 * std::pow(hlg_scene(v), 1.2);
      EXPECT_NEAR(lab[i].L, lightness(paper(light)), 0.1) << v << " (" << light << " cd/m²)";
      EXPECT_NEAR(lab[i].a, 0, 0.1) << v;
      EXPECT_NEAR(lab[i].b, 0, 0.1) << v;
    }
    EXPECT_NEAR(lab[c.transfer == 16 ? 7 : 6].L, 100, 0.05);
  }
}

// HLG's OOTF goes through luminance: colours on paper as the formulas put
// them, and a saturated colour below the knee keeps the chromaticity of its
// scene light (a system gamma on each channel would make it more chromatic).
TEST(DescribedProfileTest, HLGKeepsTheChromaticityOfTheScene)
{
  testing::internal::CaptureStderr();
  std::unique_ptr<CMSProfile> profile = described_nclx_profile(bt2020(18), "hlg.heic");
  testing::internal::GetCapturedStderr();
  ASSERT_NE(profile, nullptr);
  const cmsCIExyY d65 = {0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE primaries = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE reference = cms_fixtures::RGBProfile(d65, primaries, linear);
  cmsFreeToneCurve(linear);

  std::vector<double> signals;
  for (int i = 0; i < 1000; ++i)
    signals.insert(signals.end(), {(i * 37 % 101) / 100.0, (i * 53 % 103) / 102.0, (i * 71 % 107) / 106.0});
  const std::size_t pixels = signals.size() / 3;
  const std::vector<double> expected = hlg_on_paper(signals);
  const cms_fixtures::Difference difference =
    cms_fixtures::CompareLab(cms_fixtures::MeasureLab(profile->Handle(), TYPE_RGB_DBL, signals.data(), pixels),
                             cms_fixtures::MeasureLab(reference, TYPE_RGB_DBL, expected.data(), pixels));
  EXPECT_LE(cms_fixtures::WorstDeltaE(difference), 0.75) << "mean " << cms_fixtures::MeanDeltaE(difference);
  EXPECT_LE(cms_fixtures::MeanDeltaE(difference), 0.05);

  // Saturated colours all well below 152 cd/m² in every channel.
  const std::vector<double> saturated = {0.6, 0.2, 0.1, 0.15, 0.55, 0.2, 0.2, 0.25, 0.7, 0.55, 0.5, 0.1};
  const std::size_t colours = saturated.size() / 3;
  std::vector<double> scene;
  for (double v : saturated)
    scene.push_back(hlg_scene(v));
  const std::vector<cmsCIELab> printed =
    cms_fixtures::MeasureLab(profile->Handle(), TYPE_RGB_DBL, saturated.data(), colours);
  const std::vector<cmsCIELab> shot = cms_fixtures::MeasureLab(reference, TYPE_RGB_DBL, scene.data(), colours);
  for (std::size_t i = 0; i < colours; ++i) {
    SCOPED_TRACE(i);
    for (std::size_t k = 0; k < 3; ++k)
      ASSERT_LT(hlg_on_paper({saturated.begin() + 3 * long(i), saturated.begin() + 3 * long(i) + 3})[k], 0.75);
    cmsCIEXYZ a, b;
    cmsLab2XYZ(nullptr, &a, &printed[i]);
    cmsLab2XYZ(nullptr, &b, &shot[i]);
    const double sa = a.X + a.Y + a.Z, sb = b.X + b.Y + b.Z;
    EXPECT_NEAR(a.X / sa, b.X / sb, 0.001);
    EXPECT_NEAR(a.Y / sa, b.Y / sb, 0.001);
  }
  cmsCloseProfile(reference);
}

TEST(DescribedProfileTest, SRGBChunkProfiles)
{
  EXPECT_TRUE(described_srgb_profile(false)->IsBuiltin());
  std::unique_ptr<CMSProfile> grey = described_srgb_profile(true);
  EXPECT_EQ(grey->GetColourSpace(), IS_TYPE_GREY);
  auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(grey->Handle(), cmsSigGrayTRCTag));
  ASSERT_NE(curve, nullptr);
  EXPECT_NEAR(cmsEvalToneCurveFloat(curve, 0.5f), 0.2140, 0.002);
}

}  // namespace
