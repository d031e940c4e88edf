#pragma once
// ImageSource_GreyToRGB: a grey or bilevel image as RGB, tagged with the
// built-in sRGB profile. collink cannot gamut-map a grey source, so grey
// images reach the devicelink workflow as sRGB. Alpha is kept.

#include <memory>

#include "pipeline/image_source.h"

class CMSProfile;
class CMSTransform;

class ImageSource_GreyToRGB : public ImageSource {
public:
  // Takes `upstream`, a grey or grey-with-alpha image (IS_TYPE_GREY,
  // IS_TYPE_GREYA) or a bilevel one (IS_TYPE_BW). With `greyprofile` (a grey
  // profile, read during construction only) the grey is converted to the
  // built-in sRGB through LittleCMS, relative colorimetric, without
  // resampling (within 16 units of LittleCMS's unoptimised evaluation, as a
  // devicelink is applied); without it, and
  // for a bilevel image always, the grey is the neutral axis of sRGB: the
  // amount of ink g gives R = G = B = 65535 - g. Throws VL_Error("Source image
  // must match source profile!") for an upstream of another type or a profile
  // that is not grey, and the transform's errors; on a throw `upstream` is
  // left with the caller.
  ImageSource_GreyToRGB(std::unique_ptr<ImageSource>&& upstream, CMSProfile* greyprofile);
  ~ImageSource_GreyToRGB() override;

  ISSample* GetRow(int row) override;

private:
  std::unique_ptr<CMSTransform> transform;  // outlives `converted`, which borrows it
  std::unique_ptr<ImageSource> converted;
};
