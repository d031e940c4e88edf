// Staging the image copy and the profiles for the Argyll tools, in process.

#include "workflow/src_image.h"
#include "workflow/conversion_recipe.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "base/error.h"
#include "app/progress_text.h"
#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "cms/profile_manager.h"
#include "support/cms_fixtures.h"
#include "support/base_scratch.h"
#include "support/photo_fixtures.h"
#include "support/thrown_message.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

// Checks what Temp_SrcImage and Temp_DestProfile leave on disk for the external tools: pixels,
// profile bytes, white points, file names and cleanup. Each test writes an input under env,
// changes settings on core, and takes a fresh ConversionRecipe from them before staging. The
// staged files are then read back independently through the TIFF reader, raw bytes or LittleCMS.
// Those files live no longer than the object that made them, so the staging object has to stay in
// scope while its files are examined.
class StagingTest : public ::testing::Test {
protected:
  // Declared before core because members are initialised in order: LoadSettings runs inside core's
  // initialiser and must find the environment already set up. Destruction runs the other way, so
  // core goes first.
  wf::WorkflowEnv env;
  std::unique_ptr<VL_Core> core = MakeCore();

  static std::unique_ptr<VL_Core> MakeCore() {
    auto core = std::make_unique<VL_Core>();
    core->LoadSettings();
    return core;
  }
};

}  // namespace

TEST_F(StagingTest, CopyIsSixteenBitWithTheReductionsAskedFor) {
  struct Case {
    int width, height, bits;
    int blur, downsample;
    double percent;
    int expectwidth, expectheight;
  };
  // The odd 41 x 31 size separates truncation from rounding: 50 percent gives 20.5 x 15.5, which
  // must become 20 x 15, not 21 x 16. The rows with downsample 0 still carry 50 percent, which
  // must then have no effect.
  const std::vector<Case> cases = {
      {40, 30, 8, 0, 0, 50.0, 40, 30},     // full size; 8-bit input widened
      {41, 31, 16, 1, 0, 50.0, 41, 31},    // blur alone keeps the size
      {41, 31, 16, 0, 1, 50.0, 20, 15},    // sizes truncated
      {50, 40, 16, 1, 1, 1.0, 1, 1},       // 0.5 x 0.4 pixels raised to one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Every setting is written on each pass, since core is shared by the cases and a value left
    // from the previous row would carry over. The recipe is taken only after this.
    core->settings.SetInt("Blur", c.blur);
    core->settings.SetFloat("BlurRadius", 2.0);
    core->settings.SetInt("Downsample", c.downsample);
    core->settings.SetFloat("DownsamplePercent", c.percent);
    std::string image = env / "in.tif";
    wf::WritePhotoTIFF(image, c.width, c.height, c.bits);
    Temp_SrcImage staged(*core, ConversionRecipe::FromSettings(*core).ForImage(image), nullptr);
    wf::TIFFImage copy = wf::ReadTIFF(staged.GetFilename());
    EXPECT_EQ(copy.width, c.expectwidth);
    EXPECT_EQ(copy.height, c.expectheight);
    EXPECT_EQ(copy.bitspersample, 16);
    EXPECT_EQ(copy.samplesperpixel, 3);
    EXPECT_EQ(copy.compression, 1);
    // The cache's key of the copy, taken as it was written, is the one read
    // from the file when the cache was not wanted while it was staged; a
    // copy with other pixels has another.
    core->useLinkCache = false;
    Temp_SrcImage uncached(*core, ConversionRecipe::FromSettings(*core).ForImage(image), nullptr);
    core->useLinkCache = true;
    EXPECT_EQ(staged.CopyDigest().size(), 64u);
    EXPECT_EQ(staged.CopyDigest(), uncached.CopyDigest());
    // Rewrites the same path at the other bit depth, with size and settings unchanged, so only the
    // sample values can make the digest differ.
    wf::WritePhotoTIFF(image, c.width, c.height, c.bits == 8 ? 16 : 8);
    Temp_SrcImage other(*core, ConversionRecipe::FromSettings(*core).ForImage(image), nullptr);
    EXPECT_NE(other.CopyDigest(), staged.CopyDigest());
    if (c.bits == 8 && !c.blur && !c.downsample) {
      std::vector<std::uint16_t> expected = wf::PhotoSamples(c.width, c.height);
      // An 8-bit input keeps just the high byte, and widening repeats it in both halves: 0x1234
      // becomes 0x12 * 257 = 0x1212, and 255 * 257 reaches the full 65535.
      for (auto& sample : expected) sample = static_cast<std::uint16_t>((sample >> 8) * 257);
      EXPECT_EQ(copy.samples, expected);
    }
  }
}

TEST_F(StagingTest, ProfileIsSavedBeforeTheCopyAndEmbeddedWinsUntilReleased) {
  // Deliberately differs from the profile embedded below, so comparing bytes shows which of the
  // two was staged.
  core->settings.SetString("SrcProfile", "/usr/share/color/icc/ghostscript/a98.icc");
  std::string image = env / "in.tif";
  wf::WritePhotoTIFF(image, 8, 6, 16, wf::ReadBytes(wf::kSRGBv2Profile));
  ProgressText progress;
  std::string err;
  std::unique_ptr<Temp_SrcImage> staged;
  {
    // The capture ends with this block while staged, declared outside, lives on. The text has to
    // be taken before the capture is destroyed.
    wf::CapturedStderr capture;
    staged = std::make_unique<Temp_SrcImage>(*core, ConversionRecipe::FromSettings(*core).ForImage(image), &progress);
    err = capture.Text();
  }
  std::string profilepath = staged->GetSrcProfile(ConversionRecipe::FromSettings(*core))->GetFilename();
  size_t using_ = err.find("Using profile ");
  size_t saving = err.find("Saving source profile to: " + profilepath + "\n");
  size_t copying = err.find("Saving temporary copy of image\n");
  // These must be fatal: npos is the largest size_t, so a missing copy message would otherwise
  // satisfy the order check below.
  ASSERT_NE(using_, std::string::npos) << err;
  ASSERT_NE(saving, std::string::npos) << err;
  ASSERT_NE(copying, std::string::npos) << err;
  EXPECT_LT(using_, saving);
  EXPECT_LT(saving, copying);
  EXPECT_EQ(wf::ReadBytes(profilepath), wf::ReadBytes(wf::kSRGBv2Profile));

  // Releasing deletes the staged file but leaves the object usable. The next GetSrcProfile stages
  // the profile named in the settings, no longer the embedded one.
  staged->ReleaseSrcProfile();
  EXPECT_FALSE(g_file_test(profilepath.c_str(), G_FILE_TEST_EXISTS));
  std::string again = staged->GetSrcProfile(ConversionRecipe::FromSettings(*core))->GetFilename();
  EXPECT_EQ(wf::ReadBytes(again), wf::ReadBytes("/usr/share/color/icc/ghostscript/a98.icc"));

  // Both paths are held as strings of their own, because they are checked after the object that
  // supplied them is gone.
  std::string copy = staged->GetFilename();
  staged.reset();
  EXPECT_FALSE(g_file_test(copy.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test(again.c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(StagingTest, NoSourceProfileFailsBeforeAnyCopyIsWritten) {
  core->settings.SetString("SrcProfile", "no-such-profile.icc");
  std::string image = env / "in.tif";
  wf::WritePhotoTIFF(image, 8, 6, 16);
  try {
    Temp_SrcImage staged(*core, ConversionRecipe::FromSettings(*core).ForImage(image), nullptr);
    // FAIL records the failure and returns; it is reached only if the constructor did not throw.
    FAIL() << "staged without a profile";
  } catch (const VL_Error& error) {
    EXPECT_STREQ(error.what(), "Can't open source profile");
  }
  // Other temporary entries are tolerated; only an image copy would show that staging went on past
  // the missing profile.
  for (const auto& entry : env.TempEntries())
    EXPECT_EQ(entry.find("_src.tif"), std::string::npos) << entry;
}

namespace {

// The white point tag of a staged profile, read back with LittleCMS; the
// version must be one Argyll reads and no 'chad' may contradict the tag.
cmsCIEXYZ StagedWhite(const std::string& path) {
  cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
  if (!profile) {
    // ASSERT macros cannot be used in a function that returns a value. The zero white returned
    // here also fails ExpectWhite, whose Y must be near 1.
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  EXPECT_LT(cmsGetProfileVersion(profile), 4.0);
  EXPECT_FALSE(cmsIsTag(profile, cmsSigChromaticAdaptationTag));
  const auto* tag = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigMediaWhitePointTag));
  // The tag's memory belongs to the profile, so the value is copied before closing. A missing tag
  // yields zeros.
  const cmsCIEXYZ white = tag ? *tag : cmsCIEXYZ{};
  cmsCloseProfile(profile);
  return white;
}

// Converts chromaticity to XYZ at Y = 1. For 0.3127, 0.3290 that is X = 0.9505 and Z = 0.3583 /
// 0.3290 = 1.0891, so a D50 white, with X near 0.964, falls well outside the tolerance.
void ExpectWhite(const cmsCIEXYZ& white, double x, double y) {
  EXPECT_NEAR(white.X, x / y, 5e-4);
  EXPECT_NEAR(white.Y, 1.0, 5e-4);
  EXPECT_NEAR(white.Z, (1.0 - x - y) / y, 5e-4);
}

}  // namespace

// Every way a source profile comes about reaches Argyll with its media
// white in the white point tag: the built-in sRGB of untagged, sRGB-chunk and
// grey images, profiles built from an nclx box (HDR ones too) or from gAMA
// and cHRM, and embedded v4 profiles.
TEST_F(StagingTest, EverySourceRoadStagesTheMediaWhite) {
  core->settings.SetString("SrcProfile", kBuiltinSRGBProfileName);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    double whitex, whitey;
  };
  const std::vector<Case> cases = {
      {"untagged.tif", [](const std::string& path) { wf::WritePhotoTIFF(path, 8, 6, 16, {}); },
       0.3127, 0.3290},
      {"v4.tif",
       [](const std::string& path) {
         wf::WritePhotoTIFF(path, 8, 6, 16, cms_fixtures::SRGBBytes(4.3));
       },
       0.3127, 0.3290},
      {"grey.tif",
       [](const std::string& path) {
         cms_fixtures::WriteTIFF16(path, 4, 2, 1, {0, 9000, 30000, 65535, 100, 200, 300, 400});
       },
       0.3127, 0.3290},
      {"chunk.png",
       [](const std::string& path) {
         photofix::PNGFixture png;
         png.srgb = true;
         photofix::write_png(path, png);
       },
       0.3127, 0.3290},
      {"p3.heic",
       [](const std::string& path) {
         photofix::HEIFFixture heif;
         heif.nclx = true;
         heif.primaries = 12;
         photofix::write_heif(path, heif);
       },
       0.3127, 0.3290},
      {"dci.heic",
       [](const std::string& path) {
         photofix::HEIFFixture heif;
         heif.nclx = true;
         // Its white differs from the other HEIF rows, X = 0.314 / 0.351 = 0.8946, so a fixed
         // white for all nclx images would fail here.
         heif.primaries = 11;
         photofix::write_heif(path, heif);
       },
       0.314, 0.351},
      {"pq.heic",
       [](const std::string& path) {
         photofix::HEIFFixture heif;
         heif.nclx = true;
         heif.bits = 10;
         heif.primaries = 9;
         heif.transfer = 16;
         photofix::write_heif(path, heif);
       },
       0.3127, 0.3290},
      {"hlg.heic",
       [](const std::string& path) {
         photofix::HEIFFixture heif;
         heif.nclx = true;
         heif.bits = 10;
         heif.primaries = 9;
         heif.transfer = 18;
         photofix::write_heif(path, heif);
       },
       0.3127, 0.3290},
      {"prophoto.png",
       [](const std::string& path) {
         photofix::PNGFixture png;
         png.gamma = 1.0;
         // The first pair is the white point, the same numbers as expected below; red, green and
         // blue follow.
         png.chrm = {0.3457, 0.3585, 0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
         photofix::write_png(path, png);
       },
       0.3457, 0.3585},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = env / c.name;
    c.write(image);
    Temp_SrcImage staged(*core, ConversionRecipe::FromSettings(*core).ForImage(image), nullptr);
    ExpectWhite(StagedWhite(staged.GetSrcProfile(ConversionRecipe::FromSettings(*core))->GetFilename()), c.whitex, c.whitey);
  }
}

TEST_F(StagingTest, DestinationsAreStagedWithTheirMediaWhite) {
  // A v4 destination gets its white back; a v2 one is copied byte for byte.
  std::string v4dest = env.root + "/dest_v4.icc";
  cms_fixtures::WriteBytes(v4dest, cms_fixtures::SRGBBytes(4.3));
  CMSProfile v4profile(v4dest.c_str());
  Temp_DestProfile v4copy(*core, &v4profile);
  ExpectWhite(StagedWhite(v4copy.GetFilename()), 0.3127, 0.3290);

  CMSProfile printer(wf::kPrinterProfile);
  Temp_DestProfile v2copy(*core, &printer);
  EXPECT_EQ(wf::ReadBytes(v2copy.GetFilename()), wf::ReadBytes(wf::kPrinterProfile));
  // Both copies are alive at this point, so they must not share a name.
  EXPECT_NE(std::string(v2copy.GetFilename()), v4copy.GetFilename());
}

// A target copied from its file is copied byte for byte; one that cannot be
// read fails with the reason, leaving no staged copy.
TEST_F(StagingTest, DestinationFilesAreCopiedOrRefusedWithTheReason) {
  Temp_DestProfile copy(*core, wf::kPrinterProfile);
  EXPECT_EQ(wf::ReadBytes(copy.GetFilename()), wf::ReadBytes(wf::kPrinterProfile));

  const std::string missing = env / "missing.icc";
  // A directory exists and can be opened for reading on Linux, failing only when read, so this row
  // reaches a later error than the missing file does.
  const std::string folder = env.root;
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {{missing, "No such file or directory"}, {folder, "Is a directory"}};
  const std::string staged = copy.GetFilename();
  const std::string privatedir = staged.substr(0, staged.rfind('/'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ThrownMessage([&] { Temp_DestProfile refused(*core, c.path.c_str()); }),
              "Can't open profile " + c.path + ": " + c.reason);
    // The first copy is still alive, so its base name must be the sole entry; a partly written
    // file from the refused one would show up here.
    EXPECT_EQ(ListDirectory(privatedir), std::vector<std::string>{staged.substr(privatedir.size() + 1)});
  }
}

TEST_F(StagingTest, DestinationWithoutAFileMakesNoFile) {
  CMSProfile builtin;
  Temp_DestProfile frommemory(*core, &builtin);
  // The cast picks the path overload; a bare nullptr would fit the CMSProfile pointer as well.
  Temp_DestProfile none(*core, static_cast<const char*>(nullptr));
  EXPECT_FALSE(g_file_test(frommemory.GetFilename(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test(none.GetFilename(), G_FILE_TEST_EXISTS));
  std::string name = frommemory.GetFilename();
  // The suffix is 8 characters long. A name is handed out even when no file stands behind it.
  EXPECT_EQ(name.substr(name.size() - 8), "_dst.icc");
}
