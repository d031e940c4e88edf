// Analysis settings read from a hand-edited settings file: values outside
// what the options dialog allows (NaN, negative, enormous) are brought into
// its ranges before they size a blur kernel, a reduced copy or a tool argument.

#include "workflow/src_image.h"
#include "workflow/conversion_recipe.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workflow/vl_core.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

class AnalysisSettingsTest : public ::testing::Test {
protected:
  // A core whose settings file holds `lines` under [VLSettings].
  std::unique_ptr<VL_Core> CoreWith(const std::string& lines) {
    std::string text = "[VLSettings]\nArgyllPath_TIFFGamut=" + gamuttool + "\n" + lines;
    wf::WriteBytes(env.home + "/.velluminerc", {text.begin(), text.end()});
    auto core = std::make_unique<VL_Core>();
    core->LoadSettings();
    return core;
  }
  wf::TIFFImage Copy(const std::string& lines) {
    auto core = CoreWith(lines);
    Temp_SrcImage staged(*core, ConversionRecipe::FromSettings(*core).ForImage(image), nullptr);
    return wf::ReadTIFF(staged.GetFilename());
  }

  wf::WorkflowEnv env;
  std::string image = env / "in.tif";
  std::string gamuttool = env.root + "/tiffgamut", record = env.root + "/record";
};

}  // namespace

TEST_F(AnalysisSettingsTest, BlurRadiusIsKeptInOneToTwenty) {
  wf::WritePhotoTIFF(image, 40, 30, 16);
  const std::string blur = "Blur=1\nBlurRadius=";
  const struct {
    const char* value;
    const char* sameas;
  } cases[] = {
      {"nan", "15"},  // the default
      {"-3", "1"},
      {"0", "1"},
      {"1e30", "20"},
      {"inf", "20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    wf::TIFFImage copy = Copy(blur + c.value + "\n");
    EXPECT_EQ(copy.width, 40);
    EXPECT_EQ(copy.samples, Copy(blur + c.sameas + "\n").samples);
  }
  // The clamp changes nothing inside the range.
  EXPECT_NE(Copy(blur + "1\n").samples, Copy(blur + "20\n").samples);
}

TEST_F(AnalysisSettingsTest, DownsamplePercentIsKeptInOneToNinetyNine) {
  wf::WritePhotoTIFF(image, 400, 300, 8);
  const struct {
    const char* value;
    int width, height;
  } cases[] = {
      {"nan", 200, 150},  // the default 50
      {"0", 4, 3},        {"-50", 4, 3}, {"250", 396, 297},
      {"1e300", 396, 297}, {"25", 100, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    wf::TIFFImage copy = Copy(std::string("Downsample=1\nDownsamplePercent=") + c.value + "\n");
    EXPECT_EQ(copy.width, c.width);
    EXPECT_EQ(copy.height, c.height);
  }
}

TEST_F(AnalysisSettingsTest, GamutReducePercentIsKeptInOneToNinetyNine) {
  wf::WritePhotoTIFF(image, 8, 6, 16);
  wf::WriteRecordingTool(gamuttool, record, wf::FakeTIFFGamutTail());
  const struct {
    const char* value;
    const char* argument;
  } cases[] = {{"0", "1"}, {"-7", "1"}, {"500", "99"}, {"42", "42"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::remove(record.c_str());
    auto core = CoreWith(std::string("GamutReduce=1\nGamutReducePercent=") + c.value + "\n");
    // Each case's own tiffgamut run: two that clamp alike would share a cached gamut.
    core->useLinkCache = false;
    Temp_SrcImage staged(*core, ConversionRecipe::FromSettings(*core).ForImage(image), nullptr);
    staged.GetGamut(ConversionRecipe::FromSettings(*core), nullptr);
    const std::vector<std::string> args = wf::ReadLines(record);
    auto f = std::find(args.begin(), args.end(), "-f");
    ASSERT_NE(f, args.end());
    ASSERT_NE(f + 1, args.end());
    EXPECT_EQ(f[1], c.argument);
  }
}
