// The per-pixel stages on rows so wide that a block of work holds two rows,
// one, or less than the block size allows: every thread count gives the
// rows that one thread gives.

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/cms_stage.h"
#include "pipeline/colour_difference.h"
#include "pipeline/size_limits.h"
#include "support/cms_fixtures.h"
#include "support/memory_source.h"

namespace {

constexpr const char* kPrinter = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// A repeating ramp of 251 colours in runs of 64 pixels: enough to tell the
// pieces of work apart, and quick for the difference stage, which measures a
// run of equal colours once.
std::vector<ISSample> Ramp(int width, int height)
{
  std::vector<ISSample> samples;
  samples.reserve(static_cast<std::size_t>(width) * height * 3);
  for (long long p = 0; p < static_cast<long long>(width) * height; ++p) {
    const int k = static_cast<int>(p / 64 % 251);
    samples.insert(samples.end(), {static_cast<ISSample>(k * 261), static_cast<ISSample>(65535 - k * 261),
                                   static_cast<ISSample>(k * 7919 % 65536)});
  }
  return samples;
}

TEST(PixelStageTest, RowsAsWideAsTheLoadersAllowConvertOnEveryThreadCount)
{
  const cms_fixtures::Bytes linkbytes = cms_fixtures::RGBToCMYKDeviceLink();
  CMSProfile linkprofile(linkbytes.data(), linkbytes.size());
  CMSProfile srgb;
  CMSProfile printer(kPrinter);
  const CMSTransform link(&linkprofile, 0);
  const CMSTransform normal(&srgb, &printer, 0);
  CMSLab16Transform lab(&printer);

  using MakeStage = std::function<std::unique_ptr<ImageSource>(std::unique_ptr<ImageSource>, int threads)>;
  struct Stage {
    const char* what;
    MakeStage make;
  };
  const Stage stages[] = {
      {"colour stage",
       [&](std::unique_ptr<ImageSource> upstream, int threads) -> std::unique_ptr<ImageSource> {
         return std::make_unique<ImageSource_CMS>(std::move(upstream), &link, threads);
       }},
      {"difference stage",
       [&](std::unique_ptr<ImageSource> upstream, int threads) -> std::unique_ptr<ImageSource> {
         return std::make_unique<ImageSource_ColourDifference>(std::move(upstream), &normal, &link, &lab,
                                                               threads);
       }},
  };
  // A block holds 2^20 pixels: two rows of 524288, one of 524289, and a
  // widest row that is already most of a block.
  const int widths[] = {524288, 524289, static_cast<int>(IS_MAX_SIDE)};
  constexpr int kHeight = 3;
  for (const Stage& stage : stages) {
    for (int width : widths) {
      const std::vector<ISSample> image = Ramp(width, kHeight);
      auto convert = [&](int threads) {
        auto [upstream, raw] = MakeMemorySource(width, kHeight, IS_TYPE_RGB, 3, image);
        std::unique_ptr<ImageSource> out = stage.make(std::move(upstream), threads);
        return ReadAllRows(*out);
      };
      SCOPED_TRACE(testing::Message() << stage.what << ", width " << width);
      EXPECT_TRUE(convert(4) == convert(1));
    }
  }
}

}  // namespace
