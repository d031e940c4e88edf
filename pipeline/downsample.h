#pragma once
// ImageSource_Downsample: two-dimensional box-filter reduction, a horizontal
// stage under a vertical one. Rows must be requested in ascending order.

#include <memory>

#include "pipeline/image_source.h"

class ImageSource_Downsample : public ImageSource {
public:
  // Takes `upstream` and reduces it to `width` x `height` (each clamped as by
  // the one-axis stages). Throws what the one-axis stages throw; on a throw
  // `upstream` is left with the caller.
  ImageSource_Downsample(std::unique_ptr<ImageSource>&& upstream, int width, int height);
  ~ImageSource_Downsample() override;

  // The vertical stage's row.
  ISSample* GetRow(int row) override;

private:
  std::unique_ptr<ImageSource> source;
};
