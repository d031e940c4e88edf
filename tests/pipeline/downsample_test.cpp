/*
 * Checks image reduction by area averaging, one axis at a time and then both together. One table
 * of cases feeds both single-axis tests, laid along a row for the horizontal stage and down a
 * column for the vertical one. The combined tests check size, resolution, the order of upstream
 * reads and the averaging of alpha. Sources made with a closing false are sequential, so the stage
 * on top must get by with rows read in order.
 */
#include "pipeline/downsample.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/hdownsample.h"
#include "pipeline/vdownsample.h"
#include "support/memory_source.h"

namespace {

struct AxisCase {
  std::vector<ISSample> in;
  int size;
  std::vector<ISSample> expected;
};

// Area averages rounded half up; sizes outside 1..upstream size are clamped.
const AxisCase kAxisCases[] = {
    {{10, 20, 30, 40}, 2, {15, 35}},
    {{10, 20, 30}, 2, {13, 27}},                       // 13.33 and 26.67
    {{0, 65535, 65535, 0, 1, 2, 65535}, 7, {0, 65535, 65535, 0, 1, 2, 65535}},
    {{65535, 65535, 65535}, 2, {65535, 65535}},
    {{1, 2, 3, 4, 5, 6, 7}, 3, {2, 4, 6}},             // 1.71, 4, 6.29
    {{10, 20, 30, 40}, 0, {25}},
    {{10, 20, 30}, 5, {10, 20, 30}},
};

TEST(DownsampleTest, HorizontalReductionAveragesAreas)
{
  for (const AxisCase& c : kAxisCases) {
    const int n = static_cast<int>(c.in.size());
    SCOPED_TRACE(::testing::Message() << n << " to " << c.size);
    // A second row of complements, so that rows are not mixed up (no case
    // has an average ending in exactly .5, where rounding would differ).
    std::vector<ISSample> samples = c.in;
    for (ISSample v : c.in)
      samples.push_back(static_cast<ISSample>(65535 - v));
    auto [upstream, raw] = MakeMemorySource(n, 2, IS_TYPE_GREY, 1, samples);
    ImageSource_HDownsample stage(std::move(upstream), c.size);
    // The length of the expected result is used, not c.size, because a size such as 0, or 5 for 3
    // samples, is clamped. A wrong width stops the test before the rows are indexed.
    ASSERT_EQ(stage.width, static_cast<int>(c.expected.size()));
    const ISSample* row0 = stage.GetRow(0);
    EXPECT_EQ(std::vector<ISSample>(row0, row0 + stage.width), c.expected);
    const ISSample* row1 = stage.GetRow(1);
    for (int x = 0; x < stage.width; ++x)
      EXPECT_EQ(row1[x], 65535 - c.expected[x]) << "pixel " << x;
  }
}

TEST(DownsampleTest, VerticalReductionAveragesRowsInSequence)
{
  for (const AxisCase& c : kAxisCases) {
    const int n = static_cast<int>(c.in.size());
    SCOPED_TRACE(::testing::Message() << n << " to " << c.size);
    // Each input row is two pixels: the value and its complement.
    std::vector<ISSample> samples;
    for (ISSample v : c.in) {
      samples.push_back(v);
      samples.push_back(static_cast<ISSample>(65535 - v));
    }
    auto [upstream, raw] = MakeMemorySource(2, n, IS_TYPE_GREY, 1, samples, false);
    ImageSource_VDownsample stage(std::move(upstream), c.size);
    ASSERT_EQ(stage.height, static_cast<int>(c.expected.size()));
    EXPECT_FALSE(stage.randomaccess);
    for (int y = 0; y < stage.height; ++y) {
      const ISSample* row = stage.GetRow(y);
      EXPECT_EQ(row[0], c.expected[y]) << "row " << y;
      EXPECT_EQ(stage.GetRow(y), row);  // the row cache, not the next row
    }
  }
}

TEST(DownsampleTest, TwoDimensionalReductionScalesSizeAndResolution)
{
  auto [upstream, raw] = MakeMemorySource(100, 80, IS_TYPE_RGB, 3, std::vector<ISSample>(100 * 80 * 3, 500));
  raw->SetResolution(300, 300);
  ImageSource_Downsample stage(std::move(upstream), 50, 40);
  EXPECT_EQ(stage.width, 50);
  EXPECT_EQ(stage.height, 40);
  EXPECT_DOUBLE_EQ(stage.xres, 150);
  EXPECT_DOUBLE_EQ(stage.yres, 150);
  // The source was not made sequential here, yet the reduced image is.
  EXPECT_FALSE(stage.randomaccess);
  EXPECT_EQ(stage.type, IS_TYPE_RGB);
  const std::vector<ISSample> rows = ReadAllRows(stage);
  EXPECT_EQ(rows, std::vector<ISSample>(50 * 40 * 3, 500));
  std::vector<int> ascending(80);
  std::iota(ascending.begin(), ascending.end(), 0);
  EXPECT_EQ(raw->fetches, ascending);  // each upstream row once, in order
}

TEST(DownsampleTest, EverySampleIsAveragedAlphaIncluded)
{
  // 4 x 2 RGBA reduced to 2 x 1: each output pixel averages a 2 x 2 block.
  std::vector<ISSample> samples(4 * 2 * 4);
  // The largest value is 31 * 1001 + 21 = 31052, so nothing wraps. Samples four or sixteen places
  // apart have whole averages, so rounding after each pass cannot differ from the single rounding
  // below.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<ISSample>(i * 1001 + (i % 4) * 7);
  auto [upstream, raw] = MakeMemorySource(4, 2, IS_TYPE_RGBA, 4, samples, false);
  ImageSource_Downsample stage(std::move(upstream), 2, 1);
  ASSERT_EQ(stage.samplesperpixel, 4);
  const ISSample* row = stage.GetRow(0);
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 4; ++c) {
      auto at = [&](int px, int py) { return samples[(py * 4 + px) * 4 + c]; };
      // For the first sample the four values are 0, 4004, 16016 and 20020, which average 10010.
      const double mean = (at(2 * x, 0) + at(2 * x + 1, 0) + at(2 * x, 1) + at(2 * x + 1, 1)) / 4.0;
      EXPECT_EQ(row[x * 4 + c], static_cast<ISSample>(mean + 0.5)) << "pixel " << x << " sample " << c;
    }
}

}  // namespace
