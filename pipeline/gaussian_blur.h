#pragma once
// ImageSource_GaussianBlur: separable Gaussian blur in single precision, edge
// rows and pixels repeated. Each upstream row is blurred horizontally once into
// a ring of 2 x (K / 2) + 1 rows; rows must be requested in ascending order.

#include <memory>
#include <vector>

#include "pipeline/conv_kernel.h"
#include "pipeline/image_source.h"

class ImageSource_GaussianBlur : public ImageSource {
public:
  // Takes `upstream`; `radius` in pixels (see ConvKernel_Gaussian_1D). Every
  // sample, alpha included, is blurred. On a throw `upstream` is left with the
  // caller.
  ImageSource_GaussianBlur(std::unique_ptr<ImageSource>&& upstream, float radius);
  ~ImageSource_GaussianBlur() override;

  ISSample* GetRow(int row) override;

  int Taps() const { return kernel->GetWidth(); }

private:
  // Upstream rows blurred horizontally, as floats; row r lives in slot
  // r mod slots.
  class BlurRowCache {
  public:
    BlurRowCache(int slots, std::size_t rowlength);
    float* Slot(int row);
    int highestrow = -1;

  private:
    int slots;
    std::size_t rowlength;
    std::vector<float> rows;
  };

  void BlurRow(const ISSample* in, float* out);

  std::unique_ptr<ImageSource> source;
  std::unique_ptr<ConvKernel_Gaussian_1D> kernel;
  int hextra = 0;
  int vextra = 0;
  std::unique_ptr<BlurRowCache> rowcache;
  std::vector<const float*> rowpointers;
  std::vector<float> padded;
  std::vector<float> sums;
};
