#include "formats/described_profile.h"

#include <gtest/gtest.h>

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
    {"PQ", display_p3(16), -1, "transfer characteristics 16 are not supported"},
    {"HLG", display_p3(18), -1, "transfer characteristics 18 are not supported"},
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
