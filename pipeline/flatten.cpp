#include "pipeline/flatten.h"

#include <cstdint>

ImageSource_Flatten::ImageSource_Flatten(std::unique_ptr<ImageSource>&& upstream)
  : ImageSource_PixelStage(upstream.get())
{
  hasalpha = (type & IS_TYPE_ALPHA) != 0;
  if (hasalpha) {
    type &= ~IS_TYPE_ALPHA;
    --samplesperpixel;
  }
  // Transparency shows the paper: full light for RGB, no ink for grey and
  // CMYK, whose samples are amounts of ink.
  const std::uint32_t paper = (type & ~IS_TYPE_ALPHA) == IS_TYPE_RGB ? 65535u : 0u;
  // Blending is a few integer operations per sample: threads would cost more
  // than they save.
  Connect(std::move(upstream), 1, [colours = samplesperpixel, paper](const ISSample* in, ISSample* out, int pixels) {
    for (int p = 0; p < pixels; ++p) {
      const ISSample* pixel = in + p * (colours + 1);
      // 65535 x 65535 needs the full unsigned 32-bit range.
      const std::uint32_t a = pixel[colours];
      const std::uint32_t background = paper * (65535u - a);
      for (int c = 0; c < colours; ++c)
        out[p * colours + c] = static_cast<ISSample>((pixel[c] * a + background) / 65535u);
    }
  });
}

ImageSource_Flatten::~ImageSource_Flatten() = default;

ISSample* ImageSource_Flatten::GetRow(int row)
{
  if (!hasalpha)
    return Upstream()->GetRow(row);
  return ImageSource_PixelStage::GetRow(row);
}
