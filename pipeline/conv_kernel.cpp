/*
 * Stores convolution weights in one flat row-major vector and fills it with an unnormalised
 * Gaussian derived from a radius.
 */
#include "pipeline/conv_kernel.h"

#include <cmath>

ConvKernel::ConvKernel() = default;

ConvKernel::~ConvKernel() = default;

void ConvKernel::Init(int newwidth, int newheight)
{
  width = newwidth;
  height = newheight;
  coefficients.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
}

void ConvKernel::Normalize()
{
  float sum = 0.0f;
  for (float c : coefficients)
    sum += c;
  if (sum > 0.0f)
    for (float& c : coefficients)
      c /= sum;
}

ConvKernel_Gaussian_1D::ConvKernel_Gaussian_1D(float radius)
{
  // A radius of 0 would make sigma 0 and the centre tap 0/0.
  if (radius <= 0.1f)
    radius = 0.1f;
  // exp(-radius^2 / (2 sigma^2)) = 0.01: the curve is at 1 % of its peak at
  // the radius.
  sigma = static_cast<float>(std::sqrt(-(static_cast<double>(radius) * radius) / (2.0 * std::log(0.01))));
  // The tap count is odd, so one tap sits on the centre: radius 1.4 gives 3 taps, 1.5 gives 5.
  Generate(2 * static_cast<int>(radius + 0.5f) + 1);
}

void ConvKernel_Gaussian_1D::Generate(int taps)
{
  Init(taps, 1);
  const double twosigmasquared = 2.0 * static_cast<double>(sigma) * sigma;
  for (int i = 0; i < taps; ++i) {
    const double d = i - taps / 2;
    coefficients[i] = static_cast<float>(std::exp(-(d * d) / twosigmasquared));
  }
}
