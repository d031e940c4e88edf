/*
 * Checks the Gaussian kernel and the blur stage built on it. The kernel test covers the tap count,
 * the width of the curve and normalising. The blur tests compare whole images with a slow
 * reference sum, then look at uniform images, the repeated edge rows and the order in which
 * upstream rows are read.
 */
#include "pipeline/gaussian_blur.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/conv_kernel.h"
#include "support/memory_source.h"

namespace {

TEST(GaussianKernelTest, TapsAndSigmaFollowTheRadius)
{
  struct Case {
    float radius;
    int taps;
  };
  // The counts follow 2 * n + 1, with n the radius rounded to the nearest whole number and halves
  // rounded up: 0.49 gives 1 tap, 0.5 gives 3 and 2.6 gives 7.
  const Case cases[] = {{0.0f, 1}, {0.3f, 1}, {0.49f, 1}, {0.5f, 3}, {1.0f, 3}, {2.6f, 7}, {15.0f, 31}};
  for (const Case& c : cases) {
    ConvKernel_Gaussian_1D kernel(c.radius);
    EXPECT_EQ(kernel.GetWidth(), c.taps) << c.radius;
    EXPECT_EQ(kernel.GetHeight(), 1);
    // The peak in the middle is 1 before normalising; the curve is at 1 %
    // at the radius.
    EXPECT_FLOAT_EQ(kernel.Coefficient(c.taps / 2), 1.0f);
    // Below a radius of 0.1 the curve keeps the width it has at 0.1, because radius 0 would make
    // sigma 0 and the exponent zero divided by zero.
    const float r = std::max(c.radius, 0.1f);
    EXPECT_NEAR(std::exp(-r * r / (2 * kernel.Sigma() * kernel.Sigma())), 0.01, 1e-6);
    kernel.Normalize();
    const std::vector<float>& taps = kernel.Coefficients();
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-6);
    EXPECT_TRUE(std::equal(taps.begin(), taps.end(), taps.rbegin())) << "symmetric";
  }
  EXPECT_NEAR(ConvKernel_Gaussian_1D(15.0f).Sigma(), 4.943, 0.001);

  ConvKernel empty;
  EXPECT_EQ(empty.GetWidth(), 0);
  empty.Normalize();  // sum 0: left alone
  empty.Init(2, 2);
  EXPECT_EQ(empty.Coefficients(), std::vector<float>(4, 0.0f));
}

std::vector<ISSample> RandomSamples(std::size_t count, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(0, 65535);
  std::vector<ISSample> samples(count);
  for (ISSample& s : samples)
    s = static_cast<ISSample>(sample(random));
  return samples;
}

TEST(GaussianBlurTest, SmallRadiusLeavesTheImageAlone)
{
  const std::vector<ISSample> samples = RandomSamples(5 * 4 * 3, 4);
  auto [upstream, raw] = MakeMemorySource(5, 4, IS_TYPE_RGB, 3, samples);
  ImageSource_GaussianBlur blur(std::move(upstream), 0.3f);
  EXPECT_EQ(blur.Taps(), 1);
  EXPECT_EQ(ReadAllRows(blur), samples);
}

// The blur as a plain two-dimensional sum in double precision, indices
// clamped to the image, to compare the separable ring-buffered stage with.
std::vector<double> ReferenceBlur(const std::vector<ISSample>& in, int w, int h, int n, const ConvKernel& kernel)
{
  // The caller must have normalised the kernel, or the result would be scaled by the square of its
  // sum.
  const int taps = kernel.GetWidth();
  const int reach = taps / 2;
  std::vector<double> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c) {
        double sum = 0;
        for (int i = 0; i < taps; ++i)
          for (int k = 0; k < taps; ++k) {
            // With 7 taps reach is 3, so for y = 0 the first index is -3 and is clamped to row 0;
            // the edge row is counted again for each step outside the image.
            const int sy = std::clamp(y + i - reach, 0, h - 1);
            const int sx = std::clamp(x + k - reach, 0, w - 1);
            sum += double(kernel.Coefficient(i)) * kernel.Coefficient(k) * in[(sy * w + sx) * n + c];
          }
        out[(y * w + x) * n + c] = sum;
      }
  return out;
}

TEST(GaussianBlurTest, MatchesTheTwoDimensionalSumWithEdgesRepeated)
{
  struct Case {
    int width;
    int height;
    float radius;
  };
  // Images smaller than the kernel, and larger than its ring of rows.
  const Case cases[] = {{9, 7, 2.0f}, {3, 2, 4.0f}, {12, 30, 1.5f}, {1, 1, 15.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " radius " << c.radius);
    const std::vector<ISSample> samples = RandomSamples(std::size_t(c.width) * c.height * 4, 5);
    auto [upstream, raw] = MakeMemorySource(c.width, c.height, IS_TYPE_RGBA, 4, samples, false);
    ImageSource_GaussianBlur blur(std::move(upstream), c.radius);
    EXPECT_EQ(blur.type, IS_TYPE_RGBA);
    EXPECT_FALSE(blur.randomaccess);
    ConvKernel_Gaussian_1D kernel(c.radius);
    kernel.Normalize();
    const std::vector<double> expected = ReferenceBlur(samples, c.width, c.height, 4, kernel);
    const std::vector<ISSample> out = ReadAllRows(blur);
    // The reference is not rounded while the stage delivers whole 16-bit samples, so a difference
    // of up to 1 is allowed.
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_NEAR(out[i], expected[i], 1.0) << "sample " << i;
  }
}

TEST(GaussianBlurTest, UniformImagesStayUniform)
{
  for (ISSample value : {ISSample(0), ISSample(12345), ISSample(65535)}) {
    auto [upstream, raw] = MakeMemorySource(40, 30, IS_TYPE_CMYK, 4, std::vector<ISSample>(40 * 30 * 4, value));
    ImageSource_GaussianBlur blur(std::move(upstream), 6.0f);
    for (ISSample s : ReadAllRows(blur)) {
      ASSERT_LE(s, value);
      // At most 1 may be lost: a sum that passed 65535 and wrapped would fail here. The addition
      // is done in int, so s + 1 cannot wrap itself.
      ASSERT_GE(s + 1, value);
    }
  }
}

TEST(GaussianBlurTest, EdgeRowsRepeatSoABrightTopRowKeepsMore)
{
  // A bright first row, and the same bright row in the middle of a copy.
  const int w = 5, h = 21;
  // Radius 3 gives 7 taps reaching 3 rows, so row 10 of 21 is clear of both edges and keeps only
  // the centre weight of its brightness. Row 0 also stands in for the 3 rows above it, which adds
  // their weights; the dark rows below still keep it under 60000.
  std::vector<ISSample> top(w * h, 0), middle(w * h, 0);
  std::fill_n(top.begin(), w, 60000);
  std::fill_n(middle.begin() + 10 * w, w, 60000);
  ImageSource_GaussianBlur blurtop(std::make_unique<MemorySource>(w, h, IS_TYPE_GREY, 1, top), 3.0f);
  ImageSource_GaussianBlur blurmiddle(std::make_unique<MemorySource>(w, h, IS_TYPE_GREY, 1, middle), 3.0f);
  const ISSample attop = ReadAllRows(blurtop)[0];
  const ISSample atmiddle = ReadAllRows(blurmiddle)[10 * w];
  EXPECT_GT(attop, atmiddle);
  EXPECT_LT(attop, 60000);
}

TEST(GaussianBlurTest, EachUpstreamRowIsFetchedOnceInOrder)
{
  auto [upstream, raw] = MakeMemorySource(6, 40, IS_TYPE_GREY, 1, RandomSamples(6 * 40, 6), false);
  ImageSource_GaussianBlur blur(std::move(upstream), 5.0f);
  const ISSample* first = blur.GetRow(0);
  const std::size_t afterfirst = raw->fetches.size();
  EXPECT_EQ(blur.GetRow(0), first);
  EXPECT_EQ(raw->fetches.size(), afterfirst);
  // This asks for row 0 a third time, which must come from the cache, as the source is sequential
  // and the list below allows one fetch a row.
  ReadAllRows(blur);
  std::vector<int> ascending(40);
  std::iota(ascending.begin(), ascending.end(), 0);
  EXPECT_EQ(raw->fetches, ascending);
}

}  // namespace
