/*
 * Checks the conversion of grey images to RGB in its two forms. Without a profile each grey sample
 * is inverted and repeated three times; with a grey profile the result is compared with
 * LittleCMS's own conversion of the same samples. In both forms the output must carry the built-in
 * profile, and input that does not fit must be refused with the upstream left to the caller.
 */
#include "pipeline/grey_to_rgb.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "base/error.h"
#include "cms/profile.h"
#include "support/cms_fixtures.h"
#include "support/memory_source.h"

namespace {

// The test with profiles relies on this order: no ink at index 0 and full ink at index 5.
const std::vector<ISSample> kGrey = {0, 1, 257, 32768, 65534, 65535};

// Copies the row, whose length is counted in samples: a width of 2 with alpha gives 2 * 4 = 8.
std::vector<ISSample> Row(ImageSource& stage, int row) {
  const ISSample* samples = stage.GetRow(row);
  return {samples, samples + static_cast<std::size_t>(stage.width) * stage.samplesperpixel};
}

}  // namespace

// Grey samples are ink, RGB samples light: untagged grey is sRGB's neutral
// axis, g giving 65535 - g in all three; alpha rides along.
TEST(GreyToRGB, UntaggedGreyIsTheNeutralAxis) {
  struct Case {
    const char* what;
    int type, spp;
    std::vector<ISSample> in, out;
  };
  const Case cases[] = {
      {"grey", IS_TYPE_GREY, 1, {0, 1, 65535}, {65535, 65535, 65535, 65534, 65534, 65534, 0, 0, 0}},
      {"grey with alpha", IS_TYPE_GREYA, 2, {0, 7, 65535, 40000}, {65535, 65535, 65535, 7, 0, 0, 0, 40000}},
      {"bilevel", IS_TYPE_BW, 1, {65535, 0}, {0, 0, 0, 65535, 65535, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int width = static_cast<int>(c.in.size()) / c.spp;
    ImageSource_GreyToRGB stage(std::make_unique<MemorySource>(width, 1, c.type, c.spp, c.in),
                                nullptr);
    // The alpha bit is the only part of the type carried over, so bilevel becomes plain RGB.
    EXPECT_EQ(stage.type, IS_TYPE_RGB | (c.type & IS_TYPE_ALPHA));
    EXPECT_EQ(stage.samplesperpixel, c.spp == 2 ? 4 : 3);
    EXPECT_EQ(Row(stage, 0), c.out);
    ASSERT_NE(stage.GetEmbeddedProfile(), nullptr);
    EXPECT_TRUE(stage.GetEmbeddedProfile()->IsBuiltin());
  }
}

// With its grey profile the image is converted by LittleCMS to sRGB without
// resampling: the same as LittleCMS's unoptimised evaluation, shadows
// included, where a linear profile's curve is steepest (1 % of white, ink
// 64880, came out 4065 instead of 6542 through the default 33-point grid).
TEST(GreyToRGB, TaggedGreyIsConvertedThroughItsProfileExactly) {
  std::vector<ISSample> grey = kGrey;
  // Adds 161 dark samples, from ink 65535 down to 61535 in steps of 25. The steps miss 1 % of
  // white, a light of 655, so ink 64880 is added by itself.
  for (int light = 0; light <= 4000; light += 25) grey.push_back(static_cast<ISSample>(65535 - light));
  grey.push_back(64880);
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* gamma18 = cmsBuildGamma(nullptr, 1.8);
  // SaveProfile closes the profiles it saves.
  const cms_fixtures::Bytes linearbytes = cms_fixtures::SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), linear), 2.1);
  const cms_fixtures::Bytes gamma18bytes =
      cms_fixtures::SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma18), 4.3);
  // Both profiles are already saved and closed, so the curves are no longer needed; LittleCMS
  // leaves them to their maker to free.
  cmsFreeToneCurve(linear);
  cmsFreeToneCurve(gamma18);
  const std::string sgray = cms_fixtures::GhostscriptProfile("sgray.icc");
  struct Case {
    const char* what;
    std::unique_ptr<CMSProfile> profile;
  };
  Case cases[] = {
      {"Ghostscript's sgray.icc", std::make_unique<CMSProfile>(sgray.c_str())},
      {"linear grey", std::make_unique<CMSProfile>(linearbytes.data(), linearbytes.size())},
      {"gamma 1.8 grey, v4", std::make_unique<CMSProfile>(gamma18bytes.data(), gamma18bytes.size())},
  };
  const int width = static_cast<int>(grey.size());
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageSource_GreyToRGB stage(std::make_unique<MemorySource>(width, 1, IS_TYPE_GREY, 1, grey), c.profile.get());
    EXPECT_EQ(stage.type, IS_TYPE_RGB);
    ASSERT_NE(stage.GetEmbeddedProfile(), nullptr);
    EXPECT_TRUE(stage.GetEmbeddedProfile()->IsBuiltin());

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The _REV format inverts the grey on reading, because the samples count ink while LittleCMS
    // expects light.
    cmsHTRANSFORM transform = cmsCreateTransform(c.profile->Handle(), TYPE_GRAY_16_REV, srgb, TYPE_RGB_16,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    std::vector<ISSample> expected(grey.size() * 3);
    // The count is in pixels, not samples, so it is the length of grey and a third of that of
    // expected.
    cmsDoTransform(transform, grey.data(), expected.data(), static_cast<cmsUInt32Number>(grey.size()));
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    const std::vector<ISSample> row = Row(stage, 0);
    ASSERT_EQ(row.size(), expected.size());
    int worst = 0;
    for (std::size_t i = 0; i < row.size(); ++i) worst = std::max(worst, std::abs(row[i] - expected[i]));
    // A limit of 16 leaves room for rounding but not for the grid error described above, 6542 -
    // 4065 = 2477.
    EXPECT_LE(worst, 16);
    // Ink 0 is white, full ink black.
    EXPECT_GE(row[0], 65534);
    EXPECT_LE(row[3 * 5], 1);
  }
}

TEST(GreyToRGB, RefusesWhatIsNotGrey) {
  CMSProfile srgb;
  struct Case {
    const char* what;
    int type, spp;
    CMSProfile* profile;
  };
  const Case cases[] = {
      {"RGB image", IS_TYPE_RGB, 3, nullptr},
      {"CMYK image", IS_TYPE_CMYK, 4, nullptr},
      {"an RGB profile for grey", IS_TYPE_GREY, 1, &srgb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept in a variable outside the try block so that its ownership can be checked after the
    // exception; a temporary would be gone by then.
    std::unique_ptr<ImageSource> upstream = std::make_unique<MemorySource>(
        1, 1, c.type, c.spp, std::vector<ISSample>(static_cast<std::size_t>(c.spp), 0));
    try {
      ImageSource_GreyToRGB stage(std::move(upstream), c.profile);
      ADD_FAILURE() << "accepted";
    } catch (const VL_Error& error) {
      EXPECT_STREQ(error.what(), "Source image must match source profile!");
    }
    EXPECT_NE(upstream, nullptr) << "the upstream was not left with the caller";
  }
}
