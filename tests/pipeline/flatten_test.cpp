/*
 * Checks the removal of alpha by blending each pixel with the paper. One test runs a table of
 * value and alpha pairs through grey, RGB and CMYK images; the other sends an image without alpha
 * and expects the stage to hand its rows on unchanged.
 */
#include "pipeline/flatten.h"

#include <vector>

#include <gtest/gtest.h>

#include "support/memory_source.h"

namespace {

// Transparency shows the paper: RGB blends toward full light, grey and CMYK
// (amounts of ink) toward no ink.
TEST(FlattenTest, BlendsTowardThePaperByTransparency)
{
  struct Case {
    ISSample value;
    ISSample alpha;
    ISSample light;  // RGB
    ISSample ink;    // grey and CMYK
  };
  // Results are truncated: value 1000 at alpha 1 leaves 1000 / 65535 of ink, which becomes 0. A
  // product such as 65535 x 45535 exceeds a signed 32-bit int, so the blend needs a wider or
  // unsigned type.
  const Case cases[] = {
      {65535, 65535, 65535, 65535}, {40000, 65535, 40000, 40000}, {0, 65535, 0, 0},
      {0, 0, 65535, 0},             {40000, 0, 65535, 0},         {0, 32768, 32767, 0},
      {65535, 1, 65535, 1},         {1000, 1, 65534, 0},
      // (30000 x 20000 + 65535 x 45535) / 65535 and 30000 x 20000 / 65535, truncated
      {30000, 20000, 54690, 9155},
  };
  for (int colours : {1, 3, 4}) {
    SCOPED_TRACE(colours);
    std::vector<ISSample> samples;
    for (const Case& c : cases) {
      for (int i = 0; i < colours; ++i)
        samples.push_back(c.value);
      samples.push_back(c.alpha);
    }
    const int type = colours == 1 ? IS_TYPE_GREYA : colours == 3 ? IS_TYPE_RGBA : IS_TYPE_CMYKA;
    const int count = static_cast<int>(std::size(cases));
    auto [upstream, raw] = MakeMemorySource(count, 1, type, colours + 1, samples);
    ImageSource_Flatten flatten(std::move(upstream));
    EXPECT_EQ(flatten.type, type & ~IS_TYPE_ALPHA);
    EXPECT_EQ(flatten.samplesperpixel, colours);
    const ISSample* row = flatten.GetRow(0);
    for (int p = 0; p < count; ++p)
      for (int i = 0; i < colours; ++i)
        EXPECT_EQ(row[p * colours + i], colours == 3 ? cases[p].light : cases[p].ink)
            << cases[p].value << " at alpha " << cases[p].alpha;
  }
}

TEST(FlattenTest, OpaqueImagesPassTheUpstreamRowsThrough)
{
  auto [upstream, raw] = MakeMemorySource(2, 3, IS_TYPE_RGB, 3, std::vector<ISSample>(18, 7), false);
  raw->SetResolution(200, 100);
  ImageSource_Flatten flatten(std::move(upstream));
  EXPECT_EQ(flatten.type, IS_TYPE_RGB);
  EXPECT_EQ(flatten.samplesperpixel, 3);
  EXPECT_EQ(flatten.xres, 200);
  EXPECT_FALSE(flatten.randomaccess);
  for (int y = 0; y < 3; ++y) {
    const ISSample* row = flatten.GetRow(y);
    // The pointers must be equal, not just the samples, so an opaque row may not be copied on its
    // way through.
    EXPECT_EQ(row, raw->LastRow());
  }
}

}  // namespace
