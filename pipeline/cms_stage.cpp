#include "pipeline/cms_stage.h"

#include <vector>

#include "base/error.h"
#include "cms/transform.h"

namespace {

int OutputSamples(int space)
{
  switch (space) {
  case IS_TYPE_GREY:
  case IS_TYPE_RGB:
  case IS_TYPE_CMYK:
    return ISColourSamples(space);
  default:
    throw VL_Error("Unsupported colour space (output)");
  }
}

// Runs on the worker threads: it reads only its arguments and the transform,
// which is safe to share.
void ConvertPixels(const CMSTransform& transform, int inchannels, int outchannels, bool alpha,
                   const ISSample* in, ISSample* out, int pixels)
{
  if (!alpha) {
    transform.Transform(in, out, pixels);
    return;
  }
  // Alpha never enters the colour engine: pack the colour samples, convert,
  // then unpack and carry each pixel's alpha over unchanged.
  std::vector<ISSample> packedin(static_cast<std::size_t>(pixels) * inchannels);
  std::vector<ISSample> packedout(static_cast<std::size_t>(pixels) * outchannels);
  const int instride = inchannels + 1;
  const int outstride = outchannels + 1;
  for (int p = 0; p < pixels; ++p)
    for (int c = 0; c < inchannels; ++c)
      packedin[p * inchannels + c] = in[p * instride + c];
  transform.Transform(packedin.data(), packedout.data(), pixels);
  for (int p = 0; p < pixels; ++p) {
    for (int c = 0; c < outchannels; ++c)
      out[p * outstride + c] = packedout[p * outchannels + c];
    out[p * outstride + outchannels] = in[p * instride + inchannels];
  }
}

}  // namespace

ImageSource_CMS::ImageSource_CMS(std::unique_ptr<ImageSource>&& upstream, const CMSTransform* transform,
                                 int threads)
  : ImageSource_PixelStage(upstream.get())
{
  const ImageSource* in = upstream.get();
  outchannels = OutputSamples(transform->GetOutputColourSpace());
  const bool alpha = (in->type & IS_TYPE_ALPHA) != 0;
  inchannels = in->samplesperpixel - (alpha ? 1 : 0);
  // The sample count is checked too: the transform reads exactly the colour
  // samples of its input space from every pixel.
  const int inspace = in->type & ~IS_TYPE_ALPHA;
  if (transform->GetInputColourSpace() != inspace || inchannels != ISColourSamples(inspace))
    throw VL_Error("Source image must match source profile!");
  type = transform->GetOutputColourSpace() | (alpha ? IS_TYPE_ALPHA : 0);
  samplesperpixel = outchannels + (alpha ? 1 : 0);
  Connect(std::move(upstream), threads, [transform, incount = inchannels, outcount = outchannels, alpha](
                                           const ISSample* inpixels, ISSample* outpixels, int pixels) {
    ConvertPixels(*transform, incount, outcount, alpha, inpixels, outpixels, pixels);
  });
}

ImageSource_CMS::~ImageSource_CMS() = default;

