#pragma once
// Convolution kernels: a width x height grid of single-precision weights.

#include <vector>

class ConvKernel {
public:
  ConvKernel();  // 0 x 0, no coefficients
  virtual ~ConvKernel();

  // Resizes to `width` x `height` with every coefficient 0.
  virtual void Init(int width, int height);
  virtual int GetWidth() const { return width; }
  virtual int GetHeight() const { return height; }
  // Divides every coefficient by their sum when the sum is above 0.
  virtual void Normalize();

  // Coefficient of column x, row y.
  float Coefficient(int x, int y = 0) const { return coefficients[static_cast<std::size_t>(y) * width + x]; }
  const std::vector<float>& Coefficients() const { return coefficients; }

protected:
  int width = 0;
  int height = 0;
  std::vector<float> coefficients;
};

// A one-row Gaussian whose curve falls to 1 % of its peak at `radius` pixels.
class ConvKernel_Gaussian_1D : public ConvKernel {
public:
  // Radii of 0.1 or less act as 0.1. The kernel has 2 x (int)(radius + 0.5) + 1
  // taps, not normalised.
  explicit ConvKernel_Gaussian_1D(float radius);

  // Makes the kernel `width` taps of one row from sigma; does not normalise.
  virtual void Generate(int width);

  float Sigma() const { return sigma; }

private:
  float sigma;
};
