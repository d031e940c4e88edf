#include "pipeline/grey_to_rgb.h"

#include "base/error.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/cms_stage.h"
#include "pipeline/pixel_stage.h"

namespace {

constexpr int kRelativeColorimetric = 1;

// The neutral axis: grey samples are amounts of ink, RGB samples amounts of
// light, so white (0) becomes 65535 in all three.
class NeutralAxis : public ImageSource_PixelStage {
public:
  explicit NeutralAxis(std::unique_ptr<ImageSource>&& upstream)
    : ImageSource_PixelStage(upstream.get())
  {
    const bool alpha = (type & IS_TYPE_ALPHA) != 0;
    type = IS_TYPE_RGB | (alpha ? IS_TYPE_ALPHA : 0);
    samplesperpixel = alpha ? 4 : 3;
    // One subtraction per pixel: threads would cost more than they save.
    Connect(std::move(upstream), 1, [alpha](const ISSample* in, ISSample* out, int pixels) {
      const int instride = alpha ? 2 : 1;
      const int outstride = alpha ? 4 : 3;
      for (int p = 0; p < pixels; ++p) {
        const ISSample light = static_cast<ISSample>(65535 - in[p * instride]);
        out[p * outstride] = out[p * outstride + 1] = out[p * outstride + 2] = light;
        if (alpha)
          out[p * outstride + 3] = in[p * instride + 1];
      }
    });
  }
};

}  // namespace

ImageSource_GreyToRGB::ImageSource_GreyToRGB(std::unique_ptr<ImageSource>&& upstream,
                                             CMSProfile* greyprofile)
  : ImageSource(upstream.get())
{
  const int space = upstream->type & ~IS_TYPE_ALPHA;
  const bool alpha = (upstream->type & IS_TYPE_ALPHA) != 0;
  if ((space != IS_TYPE_GREY && space != IS_TYPE_BW) || (space == IS_TYPE_BW && alpha) ||
      upstream->samplesperpixel != (alpha ? 2 : 1))
    throw VL_Error("Source image must match source profile!");
  if (greyprofile && greyprofile->GetColourSpace() != IS_TYPE_GREY)
    throw VL_Error("Source image must match source profile!");

  auto srgb = std::make_unique<CMSProfile>();
  if (greyprofile && space == IS_TYPE_GREY) {
    // LittleCMS's default resampling into 33 points loses the shadows of a
    // grey profile with a steep curve there (a linear one: 1 % grey off by a
    // third). Held exact as a devicelink is, it keeps its own curves and
    // costs about twice the resampled one, far less than no optimisation.
    transform = std::make_unique<CMSTransform>(greyprofile, srgb.get(), kRelativeColorimetric, true);
    converted = std::make_unique<ImageSource_CMS>(std::move(upstream), transform.get());
  } else {
    converted = std::make_unique<NeutralAxis>(std::move(upstream));
  }
  type = converted->type;
  samplesperpixel = converted->samplesperpixel;
  SetEmbeddedProfile(std::move(srgb));
}

ImageSource_GreyToRGB::~ImageSource_GreyToRGB() = default;

ISSample* ImageSource_GreyToRGB::GetRow(int row)
{
  return converted->GetRow(row);
}
