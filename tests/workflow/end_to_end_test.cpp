// The whole batch road with the real Argyll tools and a real printer profile.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "support/cms_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;

void WriteSettings(const wf::WorkflowEnv& env, const std::string& lines) {
  wf::WriteBytes(env.home + "/.velluminerc",
                 std::vector<std::uint8_t>(lines.begin(), lines.end()));
}

int Run(const std::vector<std::string>& argv) { return cms_fixtures::RunTool(argv); }

// The devicelink the same two commands make by hand, from the test's own
// copy of the image and profiles, applied with LittleCMS.
std::vector<std::uint16_t> ConvertByHand(const wf::WorkflowEnv& env, const std::string& image,
                                         const std::string& srcprofile,
                                         const std::string& dstprofile) {
  std::string dir = env.root + "/byhand";
  g_mkdir(dir.c_str(), 0700);
  std::string copy = dir + "/copy.tif", gamut = dir + "/copy.gam", link = dir + "/link.icc";
  // The pixels alone: tiffgamut is given the profile, and must not meet a v4
  // one embedded in the file.
  wf::WriteRGB16TIFF(copy, kWidth, kHeight, wf::ReadTIFF(image).samples);
  EXPECT_EQ(Run({"/usr/bin/tiffgamut", "-ia", "-pj", "-cmd", srcprofile, copy}), 0);
  EXPECT_EQ(Run({"/usr/bin/collink", "-ql", "-g", gamut, "-ip", "-cmd", "-dpp", srcprofile,
                 dstprofile, link}),
            0);

  cmsHPROFILE devicelink = cmsOpenProfileFromFile(link.c_str(), "r");
  EXPECT_NE(devicelink, nullptr);
  if (!devicelink) return {};
  cmsHTRANSFORM transform = cmsCreateTransform(devicelink, TYPE_RGB_16, nullptr, TYPE_CMYK_16,
                                               INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
  cmsCloseProfile(devicelink);
  std::vector<std::uint16_t> in = wf::ReadTIFF(image).samples;
  std::vector<std::uint16_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
  cmsDoTransform(transform, in.data(), out.data(), kWidth * kHeight);
  cmsDeleteTransform(transform);
  return out;
}

void ExpectWithinOne(const std::vector<std::uint16_t>& actual,
                     const std::vector<std::uint16_t>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  int worst = 0;
  for (size_t i = 0; i < actual.size(); ++i)
    worst = std::max(worst, std::abs(int(actual[i]) - int(expected[i])));
  EXPECT_LE(worst, 1);
}

std::vector<std::uint8_t> Resaved(const std::string& path, double version) {
  cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
  // Tags LittleCMS has not read are copied as they are, in the old version's
  // types; read, they are written in the new version's.
  for (cmsInt32Number i = 0; i < cmsGetTagCount(profile); ++i)
    cmsReadTag(profile, cmsGetTagSignature(profile, i));
  cmsSetProfileVersion(profile, version);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace

TEST(EndToEnd, PhotoBecomesTargettedCMYKThroughTheImagesOwnDevicelink) {
  wf::WorkflowEnv env;
  WriteSettings(env, "[VLSettings]\nGamutMode=-ql -g \n");
  std::string image = env / "photo.tif";
  wf::WritePhotoTIFF(image, kWidth, kHeight, 16, wf::ReadBytes(wf::kSRGBv2Profile));

  wf::ProgramResult result = wf::RunVellumine({"-o", wf::kPrinterProfile, image});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.find("Error: "), std::string::npos);
  EXPECT_TRUE(env.TempEntries().empty());

  wf::TIFFImage output = wf::ReadTIFF(env / "photo-targetted.tif");
  EXPECT_EQ(output.width, kWidth);
  EXPECT_EQ(output.height, kHeight);
  EXPECT_EQ(output.samplesperpixel, 4);
  EXPECT_EQ(output.bitspersample, 16);
  EXPECT_EQ(output.photometric, 5);  // separated
  EXPECT_EQ(output.compression, 1);
  EXPECT_EQ(output.icc, wf::ReadBytes(wf::kPrinterProfile));
  ExpectWithinOne(output.samples,
                  ConvertByHand(env, image, wf::kSRGBv2Profile, wf::kPrinterProfile));
}

namespace {

// Argyll's own sRGB: the profile a photographer would hand the tools for an
// untagged photo when doing the workflow by hand.
constexpr const char* kArgyllSRGB = "/usr/share/color/argyll/ref/sRGB.icm";

// The same colours within what two builds of one devicelink differ by: the
// untagged, v4-tagged and grey roads must give the devicelink that Argyll's
// own sRGB gives, not one fitted to a D50 white (mean 3.8, up to 9.5 on a
// synthetic photo).
void ExpectSameColours(const std::vector<std::uint16_t>& actual,
                       const std::vector<std::uint16_t>& expected) {
  const cms_fixtures::Difference difference =
      cms_fixtures::DeviceDifference(wf::kPrinterProfile, actual, expected);
  ASSERT_FALSE(difference.deltae.empty());
  double sum = 0, largest = 0;
  for (double d : difference.deltae) {
    sum += d;
    largest = std::max(largest, d);
  }
  EXPECT_LE(sum / difference.deltae.size(), 0.5);
  EXPECT_LE(largest, 3.0);
}

}  // namespace

// Images whose source profile is LittleCMS's (the built-in sRGB of untagged
// images, an embedded v4 sRGB) and a v4 printer profile, which the Argyll
// tools refuse: they reach the tools as version 2 with their media white,
// and the output carries the original v4 printer profile.
TEST(EndToEnd, LittleCMSProfilesGiveTheDevicelinkOfArgyllsOwnSRGB) {
  wf::WorkflowEnv env;
  WriteSettings(env, "[VLSettings]\nGamutMode=-ql -g \n");
  const std::vector<std::uint8_t> v4 = cms_fixtures::SRGBBytes(4.3);
  ASSERT_EQ(v4[8], 4);
  std::string dstv4 = env.root + "/dst_v4.icc";
  wf::WriteBytes(dstv4, Resaved(wf::kPrinterProfile, 4.3));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> embedded;
    std::string destination;
  };
  const std::vector<Case> cases = {
      {"untagged", {}, wf::kPrinterProfile},
      {"phone", v4, dstv4},
  };
  // Every case has the same pixels, so one devicelink made by hand serves.
  std::vector<std::uint16_t> byhand;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = env / (std::string(c.name) + ".tif");
    wf::WritePhotoTIFF(image, kWidth, kHeight, 16, c.embedded);
    if (byhand.empty()) byhand = ConvertByHand(env, image, kArgyllSRGB, wf::kPrinterProfile);
    wf::ProgramResult result = wf::RunVellumine({"-o", c.destination, image});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(env.TempEntries().empty());

    wf::TIFFImage output = wf::ReadTIFF(env / (std::string(c.name) + "-targetted.tif"));
    EXPECT_EQ(output.samplesperpixel, 4);
    EXPECT_EQ(output.icc, wf::ReadBytes(c.destination));
    ExpectSameColours(output.samples, byhand);
  }
}

// An ink limit reaches the real collink and holds in the output read back,
// where the normal conversion of the same photo lays more ink; --report
// gives the largest totals of both roads, the devicelink's being the
// output's own.
TEST(EndToEnd, InkLimitHoldsInTheOutput) {
  wf::WorkflowEnv env;
  WriteSettings(env, "[VLSettings]\nGamutMode=-ql -g \n");
  // A dark photo: its shadows take the most ink.
  std::vector<std::uint16_t> dark = wf::PhotoSamples(kWidth, kHeight);
  for (std::uint16_t& sample : dark) sample /= 4;
  std::string image = env / "photo.tif";
  wf::WriteRGB16TIFF(image, kWidth, kHeight, dark, wf::ReadBytes(wf::kSRGBv2Profile));

  wf::ProgramResult result = wf::RunVellumine({"-o", wf::kPrinterProfile, "--ink-limit", "240", "--report", image});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find(" -dpp -l 240 "), std::string::npos) << result.err;

  wf::TIFFImage output = wf::ReadTIFF(env / "photo-targetted.tif");
  ASSERT_EQ(output.samplesperpixel, 4);
  long largest = 0;
  for (std::size_t p = 0; p + 4 <= output.samples.size(); p += 4)
    largest = std::max(largest, long(output.samples[p]) + output.samples[p + 1] + output.samples[p + 2] +
                                    output.samples[p + 3]);
  const double percent = largest * 100.0 / 65535;
  EXPECT_LE(percent, 240.0);

  int normalink = -1, linkink = -1;
  const std::size_t ink = result.out.find("ink max: ");
  ASSERT_NE(ink, std::string::npos) << result.out;
  ASSERT_EQ(std::sscanf(result.out.c_str() + ink, "ink max: normal %d %%, devicelink %d %%", &normalink, &linkink), 2);
  EXPECT_GT(normalink, 250) << "the photo asks for more ink than the limit";
  EXPECT_NEAR(linkink, percent, 0.51);
}
