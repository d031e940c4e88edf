#include "formats/described_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <lcms2.h>

#include "cms/profile.h"
#include "pipeline/image_source.h"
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

// PQ and HLG signals land on paper: paper white stands for BT.2408's
// reference white, 203 cd/m² (58.07 % PQ, 75 % HLG), light up to 1000 cd/m²
// (75.18 % PQ, 100 % HLG) is rolled off into it by BT.2390's EETF, and
// below the knee (88 cd/m²) light is as it is: a fraction of 203 cd/m². The
// figures are BT.2100's curves and the EETF worked out by hand.
TEST(DescribedProfileTest, HDRTransfersAreRolledOffOntoPaper)
{
  NCLXDescription bt2020;
  bt2020.primaries = 9;
  bt2020.redx = 0.708, bt2020.redy = 0.292, bt2020.greenx = 0.170, bt2020.greeny = 0.797;
  bt2020.bluex = 0.131, bt2020.bluey = 0.046, bt2020.whitex = 0.3127, bt2020.whitey = 0.3290;
  struct Point {
    double signal, paper;
  };
  struct Case {
    const char* what;
    int transfer;
    std::vector<Point> points;
  } cases[] = {
    {"PQ", 16, {{0, 0}, {0.1, 0.3246 / 203}, {0.3, 10.038 / 203}, {0.5, 0.4540}, {0.58069, 0.7835},
                {0.7518, 1.0}, {0.9, 1.0}, {1.0, 1.0}}},
    {"HLG", 18, {{0, 0}, {0.25, 9.605 / 203}, {0.5, 50.697 / 203}, {0.75, 0.7837}, {1.0, 1.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bt2020.transfer = c.transfer;
    // The warning comes once for a source however often it is described (a
    // workflow opens its image to stage it and again to convert it); the
    // source is named afresh for each run of the test.
    static int runs = 0;
    const std::string source = "hdr" + std::to_string(++runs) + ".avif";
    std::string err;
    std::unique_ptr<CMSProfile> profile;
    for (int again = 0; again < 2; ++again) {
      testing::internal::CaptureStderr();
      profile = described_nclx_profile(bt2020, source);
      err += testing::internal::GetCapturedStderr();
    }
    ASSERT_NE(profile, nullptr) << err;
    EXPECT_EQ(err, "Warning: " + source + " is HDR (" + c.what
                     + "): paper white stands for 203 cd/m² (BT.2408 reference white), light up to 1000 "
                       "cd/m² is rolled off into it (BT.2390 EETF)\n");
    EXPECT_TRUE(contains(profile->GetDescription(), std::string("BT.2020 primaries, ") + c.what));
    for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
      auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(profile->Handle(), tag));
      ASSERT_NE(curve, nullptr);
      for (const Point& p : c.points)
        EXPECT_NEAR(cmsEvalToneCurveFloat(curve, float(p.signal)), p.paper, 0.002 * p.paper + 0.0001) << p.signal;
    }
  }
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
