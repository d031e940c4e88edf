// The per-pixel stages on rows so wide that a block of work holds two rows,
// one, or less than the block size allows: every thread count gives the
// rows that one thread gives. An observer sees every pixel once, as it came
// and as it was converted.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// Every pixel has its own colour (its index in red and green) and an alpha,
// so that what the observer is handed names its pixel; rows are read in
// order, by one thread and across blocks and pieces of work on four.
TEST(PixelStageTest, ObserverSeesEveryPixelOnceAsItCameAndAsConverted)
{
  const cms_fixtures::Bytes linkbytes = cms_fixtures::RGBToCMYKDeviceLink();
  CMSProfile linkprofile(linkbytes.data(), linkbytes.size());
  const CMSTransform link(&linkprofile, 0);
  const int width = 3001, height = 70;
  std::vector<ISSample> image;
  for (int p = 0; p < width * height; ++p)
    image.insert(image.end(), {static_cast<ISSample>(p & 0xffff), static_cast<ISSample>(p >> 16),
                               static_cast<ISSample>(p * 37 % 65536), static_cast<ISSample>(p * 11 % 65536)});
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    auto [upstream, raw] = MakeMemorySource(width, height, IS_TYPE_RGBA, 4, image);
    ImageSource_CMS stage(std::move(upstream), &link, threads);
    std::mutex mutex;
    std::map<int, std::vector<ISSample>> seen;  // converted samples by pixel
    int repeats = 0, wrong = 0;
    stage.Observe([&](const ISSample* in, const ISSample* out, int pixels) {
      const std::lock_guard<std::mutex> lock(mutex);
      for (int i = 0; i < pixels; ++i) {
        const ISSample* pixel = in + 4 * i;
        const int p = pixel[0] | pixel[1] << 16;
        wrong += !std::equal(pixel, pixel + 4, &image[4 * static_cast<std::size_t>(p)]);
        repeats += !seen.emplace(p, std::vector<ISSample>(out + 5 * i, out + 5 * i + 5)).second;
      }
    });
    const std::vector<ISSample> rows = ReadAllRows(stage);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(repeats, 0);
    ASSERT_EQ(seen.size(), std::size_t(width) * height);
    for (const auto& [p, out] : seen)
      ASSERT_TRUE(std::equal(out.begin(), out.end(), &rows[5 * static_cast<std::size_t>(p)])) << "pixel " << p;
  }
}

}  // namespace
