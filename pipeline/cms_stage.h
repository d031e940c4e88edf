#pragma once
// ImageSource_CMS: converts every row through a CMSTransform. An alpha sample
// is kept out of the colour engine and carried over unchanged. The stage keeps
// the upstream's resolution, random access and embedded profile pointer; whoever
// builds it attaches the profile of the new colours with SetEmbeddedProfile.

#include <memory>

#include "pipeline/pixel_stage.h"

class CMSTransform;

class ImageSource_CMS : public ImageSource_PixelStage {
public:
  // `transform` is borrowed: the caller keeps it alive until this stage is
  // deleted. `threads` as for imagesource_worker_threads() when 0; the output
  // is the same for every thread count. Throws VL_Error("Unsupported colour
  // space (output)") or VL_Error("Source image must match source profile!");
  // on a throw `upstream` is left with the caller, else the stage owns it.
  ImageSource_CMS(std::unique_ptr<ImageSource>&& upstream, const CMSTransform* transform,
                  int threads = 0);
  ~ImageSource_CMS() override;

private:
  int inchannels = 0;
  int outchannels = 0;
};
