// Writing the converted image under its final name.

#include "workflow/apply_link.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workflow/conversion_recipe.h"
#include "workflow/vl_core.h"
#include "base/progress.h"
#include "support/cms_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

// Asked to stop (the window's cancel button), the write leaves nothing
// behind and the earlier file of the name as it was; otherwise the result
// replaces it.
TEST(WriteConvertedImage, StoppedWriteReplacesNothing) {
  wf::WorkflowEnv env;
  VL_Core core;
  core.LoadSettings();
  core.settings.SetString("DstProfile", wf::kPrinterProfile);
  const std::string link = env.root + "/link.icc", image = env / "photo.tif";
  const std::string output = env / "photo-targetted.tif";
  cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
  wf::WritePhotoTIFF(image, 12, 100, 16);
  const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  wf::WriteBytes(output, earlier);

  struct StopAt : Progress {
    int row;
    explicit StopAt(int row) : row(row) {}
    bool DoProgress(int current, int maximum) override {
      Progress::DoProgress(current, maximum);
      return current < row;
    }
  };
  StopAt stop(32);
  EXPECT_FALSE(WriteConvertedImage(core, ConversionRecipe::FromSettings(core).ForImage(image), link.c_str(), output, OutputFormat::TIFF, &stop));
  EXPECT_EQ(wf::ReadBytes(output), earlier);
  EXPECT_EQ(wf::DirectoryNames(env.work),
            (std::vector<std::string>{"photo-targetted.tif", "photo.tif"}));

  StopAt never(1000);
  EXPECT_TRUE(WriteConvertedImage(core, ConversionRecipe::FromSettings(core).ForImage(image), link.c_str(), output, OutputFormat::TIFF, &never));
  wf::TIFFImage written = wf::ReadTIFF(output);
  EXPECT_EQ(written.height, 100);
  EXPECT_EQ(written.samplesperpixel, 4);
}
