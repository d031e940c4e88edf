#include "pipeline/hdownsample.h"

#include <algorithm>
#include <iostream>

#include "base/info_output.h"

ImageSource_HDownsample::ImageSource_HDownsample(std::unique_ptr<ImageSource>&& upstream, int newwidth)
  : ImageSource(upstream.get())
{
  const ImageSource* in = upstream.get();
  // Enlarging is not what a box filter of this kind can do (its weights assume
  // every output pixel covers at least one upstream pixel).
  width = std::clamp(newwidth, 1, std::max(in->width, 1));
  xres = width * in->xres / in->width;
  Info() << "Using hdownsample filter" << std::endl;
  accumulator.assign(static_cast<std::size_t>(samplesperpixel), 0.0);
  AllocRowBuffer();
  source = std::move(upstream);
}

ImageSource_HDownsample::~ImageSource_HDownsample() = default;

ISSample* ImageSource_HDownsample::GetRow(int row)
{
  if (row == currentrow)
    return rowbuffer.data();
  const ISSample* in = source->GetRow(row);
  const int n = samplesperpixel;
  // Each upstream pixel is W units wide and each output pixel SW units, so
  // positions stay integers and only the straddling pixel needs a fraction.
  const long long W = width;
  const long long SW = source->width;
  const double scale = static_cast<double>(W) / static_cast<double>(SW);
  long long P = 0;
  long long s = 0;
  std::fill(accumulator.begin(), accumulator.end(), 0.0);
  ISSample* out = rowbuffer.data();
  for (long long x = 0; x < W; ++x) {
    P += W;
    while (P < SW) {
      const ISSample* pixel = in + std::min(s, SW - 1) * n;
      for (int c = 0; c < n; ++c)
        accumulator[c] += pixel[c];
      ++s;
      P += W;
    }
    const double f = static_cast<double>(SW - (P - W)) / static_cast<double>(W);
    P -= SW;
    const ISSample* pixel = in + std::min(s, SW - 1) * n;
    for (int c = 0; c < n; ++c) {
      accumulator[c] += f * pixel[c];
      out[x * n + c] = static_cast<ISSample>(accumulator[c] * scale + 0.5);
      accumulator[c] = (1.0 - f) * pixel[c];
    }
    ++s;
  }
  currentrow = row;
  return rowbuffer.data();
}
