// Gamut and devicelink generation in process, with recording stand-in tools:
// reuse of the gamut, the order of the checks and the time limit.

#include "workflow/device_link.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "workflow/vl_core.h"
#include "workflow/src_image.h"
#include "workflow/conversion_recipe.h"
#include "support/cms_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

// Both tools are scripts that add their name to one record file when run, and the settings point
// to them. The tests tell what was made and what was reused by counting those names.
class DeviceLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    wf::WriteRecordingTool(gamuttool, record, "echo tiffgamut >> " + record + "\n" +
                                                  wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, record, "echo collink >> " + record + "\n" +
                                                 wf::FakeCollinkTail(link));
    core = std::make_unique<VL_Core>();
    core->LoadSettings();
    core->settings.SetString("ArgyllPath_TIFFGamut", gamuttool.c_str());
    core->settings.SetString("ArgyllPath_ICCLink", linktool.c_str());
    wf::WritePhotoTIFF(image, 8, 6, 16);
  }
  // Counts the lines that equal the name exactly, so a recorded path or argument that merely
  // contains it does not count. The counts add up over the whole test.
  long Runs(const char* tool) {
    auto lines = wf::ReadLines(record);
    return std::count(lines.begin(), lines.end(), tool);
  }

  // Must stay the first member: the paths below are built from it in order of declaration, and it
  // is destroyed after the core.
  wf::WorkflowEnv env;
  std::string record = env.root + "/record", link = env.root + "/link.icc";
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string image = env / "in.tif";
  std::unique_ptr<VL_Core> core;
};

}  // namespace

TEST_F(DeviceLinkTest, GamutIsMadeOnceAndKeptAcrossGenerations) {
  // What the image itself keeps, without the cache's help.
  core->useLinkCache = false;
  core->settings.SetString("DstProfile", wf::kPrinterProfile);
  // Outlives both devicelinks, since it is what holds the gamut they share.
  Temp_SrcImage staged(*core, ConversionRecipe::FromSettings(*core).ForImage(image), nullptr);
  std::string first, second;
  {
    // The block ends the first devicelink, which has to delete its file. The name is copied out so
    // that it can be looked up afterwards.
    Temp_DeviceLink a(*core, ConversionRecipe::FromSettings(*core), staged, nullptr);
    first = a.GetFilename();
    EXPECT_EQ(cms_fixtures::ReadBytes(first), cms_fixtures::ReadBytes(link));
  }
  EXPECT_FALSE(g_file_test(first.c_str(), G_FILE_TEST_EXISTS));
  Temp_DeviceLink b(*core, ConversionRecipe::FromSettings(*core), staged, nullptr);
  EXPECT_EQ(Runs("tiffgamut"), 1);
  EXPECT_EQ(Runs("collink"), 2);

  std::string gamut = staged.GetGamut(ConversionRecipe::FromSettings(*core), nullptr)->GetFilename();
  // Releasing deletes the file, so the next request has to run the tool again. The count of 2 at
  // the end also shows that the request before the release ran nothing.
  staged.ReleaseGamut();
  EXPECT_FALSE(g_file_test(gamut.c_str(), G_FILE_TEST_EXISTS));
  staged.GetGamut(ConversionRecipe::FromSettings(*core), nullptr);
  EXPECT_EQ(Runs("tiffgamut"), 2);
}

TEST_F(DeviceLinkTest, MissingDestinationIsReportedAfterTheGamutStep) {
  core->settings.SetString("DstProfile", "no-such-printer.icc");
  Temp_SrcImage staged(*core, ConversionRecipe::FromSettings(*core).ForImage(image), nullptr);
  try {
    // The constructor asks for the gamut before it looks at the destination, hence one run of
    // tiffgamut and none of collink after the failure.
    Temp_DeviceLink devicelink(*core, ConversionRecipe::FromSettings(*core), staged, nullptr);
    FAIL() << "made a devicelink without a destination";
  } catch (const VL_Error& error) {
    EXPECT_STREQ(error.what(), "Please choose a destination profile!");
  }
  EXPECT_EQ(Runs("tiffgamut"), 1);
  EXPECT_EQ(Runs("collink"), 0);
  // The gamut stays with the image for the next attempt.
  core->settings.SetString("DstProfile", wf::kPrinterProfile);
  Temp_DeviceLink devicelink(*core, ConversionRecipe::FromSettings(*core), staged, nullptr);
  EXPECT_EQ(Runs("tiffgamut"), 1);
  EXPECT_EQ(Runs("collink"), 1);
}

TEST_F(DeviceLinkTest, ToolThatOutrunsItsTimeLimitIsStopped) {
  // Takes the place of the script from SetUp at the same path, so the setting still holds. With
  // exec the sleep replaces the shell and is itself the process to be stopped.
  wf::WriteRecordingTool(gamuttool, record, "exec sleep 30");
  // Has to be set before FromSettings, which carries the limit into the recipe.
  core->settings.SetInt("ToolTimeout_Argyll", 1);
  Temp_SrcImage staged(*core, ConversionRecipe::FromSettings(*core).ForImage(image), nullptr);
  auto start = std::chrono::steady_clock::now();
  try {
    staged.GetGamut(ConversionRecipe::FromSettings(*core), nullptr);
    FAIL() << "the stand-in never ends";
  } catch (const VL_Error& error) {
    EXPECT_EQ(std::string(error.what()), "Gamut generation failed: " + gamuttool + " was stopped after 1 seconds");
  }
  // The bound lies between the limit of 1 second and the 30 seconds of the sleep: it leaves a slow
  // machine some room, yet fails if the tool is waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
