#pragma once
// ImageSource_Flatten: removes the alpha sample by blending every colour sample
// toward the paper in proportion to transparency: full light (65535) for RGB,
// no ink (0) for grey and CMYK. Over an image without alpha it hands out the
// upstream's own rows.

#include <memory>

#include "pipeline/pixel_stage.h"

class ImageSource_Flatten : public ImageSource_PixelStage {
public:
  // Takes `upstream`; never throws anything of its own.
  explicit ImageSource_Flatten(std::unique_ptr<ImageSource>&& upstream);
  ~ImageSource_Flatten() override;

  ISSample* GetRow(int row) override;

private:
  bool hasalpha = false;
};
