#include "cms/transform.h"

#include <lcms2.h>

#include "base/error.h"
#include "cms/profile.h"
#include "imagesource/image_source.h"

namespace {

struct IntentEntry {
  unsigned int intent;
  unsigned int flags;
};

// Relative colorimetric with black point compensation is an intent of its own
// to the rest of the program.
constexpr IntentEntry kIntents[] = {
    {INTENT_PERCEPTUAL, 0},
    {INTENT_RELATIVE_COLORIMETRIC, 0},
    {INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION},
    {INTENT_SATURATION, 0},
    {INTENT_ABSOLUTE_COLORIMETRIC, 0},
};

// LittleCMS's optimiser resamples a devicelink into a grid of its own and
// loses the link's per-channel curves (errors of thousands of units in the
// shadows); evaluating the link's own pipeline keeps it within a few units of
// Argyll's precise evaluation. Without the one-pixel cache the transform
// holds no mutable state, so threads can share it.
constexpr cmsUInt32Number kDeviceLinkFlags = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;

// The pipeline's grey samples are amounts of ink, hence the reversed flavour.
cmsUInt32Number PixelFormat(int space, const char* message) {
  switch (space) {
    case IS_TYPE_GREY: return TYPE_GRAY_16_REV;
    case IS_TYPE_RGB: return TYPE_RGB_16;
    case IS_TYPE_CMYK: return TYPE_CMYK_16;
    default: throw VL_Error(message);
  }
}

cmsUInt32Number InputFormat(int space) { return PixelFormat(space, "Unsupported colour space (input)"); }
cmsUInt32Number OutputFormat(int space) { return PixelFormat(space, "Unsupported colour space (output)"); }

cmsUInt32Number LinkFlags(const CMSProfile* profile) {
  return profile && profile->IsDeviceLink() ? kDeviceLinkFlags : 0;
}

void* CheckTransform(cmsHTRANSFORM transform) {
  if (!transform) throw VL_Error("Can't create colour transform");
  return transform;
}

}  // namespace

unsigned int IntentValue(int intent) {
  return intent >= 0 && intent < 5 ? kIntents[intent].intent : INTENT_PERCEPTUAL;
}

unsigned int IntentFlags(int intent) {
  return intent >= 0 && intent < 5 ? kIntents[intent].flags : 0;
}

void CMSTransform::TransformDeleter::operator()(void* handle) const {
  cmsDeleteTransform(handle);
}

CMSTransform::CMSTransform() = default;

CMSTransform::CMSTransform(CMSProfile* devicelink, int intent) {
  inputspace = devicelink->GetColourSpace();
  outputspace = devicelink->GetDeviceLinkOutputSpace();
  MakeTransform(devicelink, nullptr, intent);
}

CMSTransform::CMSTransform(CMSProfile* in, CMSProfile* out, int intent) {
  inputspace = in->GetColourSpace();
  outputspace = out->GetColourSpace();
  MakeTransform(in, out, intent);
}

CMSTransform::CMSTransform(const std::vector<CMSProfile*>& profiles, int intent) {
  if (profiles.empty()) throw VL_Error("Can't create multi-profile transform");
  CMSProfile* last = profiles.back();
  inputspace = profiles.front()->GetColourSpace();
  outputspace = last->IsDeviceLink() ? last->GetDeviceLinkOutputSpace() : last->GetColourSpace();
  std::vector<cmsHPROFILE> handles;
  cmsUInt32Number flags = IntentFlags(intent);
  for (CMSProfile* profile : profiles) {
    handles.push_back(profile->Handle());
    flags |= LinkFlags(profile);
  }
  const cmsUInt32Number informat = InputFormat(inputspace);
  const cmsUInt32Number outformat = OutputFormat(outputspace);
  transform.reset(CheckTransform(cmsCreateMultiprofileTransform(
      handles.data(), static_cast<cmsUInt32Number>(handles.size()), informat, outformat,
      IntentValue(intent), flags)));
}

CMSTransform::~CMSTransform() = default;

void CMSTransform::MakeTransform(CMSProfile* in, CMSProfile* out, int intent) {
  const cmsUInt32Number informat = InputFormat(inputspace);
  const cmsUInt32Number outformat = OutputFormat(outputspace);
  transform.reset(CheckTransform(cmsCreateTransform(
      in->Handle(), informat, out ? out->Handle() : nullptr, outformat, IntentValue(intent),
      IntentFlags(intent) | LinkFlags(in) | LinkFlags(out))));
}

void CMSTransform::Transform(const void* in, void* out, int pixels) const {
  if (pixels > 0) cmsDoTransform(transform.get(), in, out, static_cast<cmsUInt32Number>(pixels));
}

CMSProofingTransform::CMSProofingTransform(CMSProfile* in, CMSProfile* out, CMSProfile* proof,
                                           int intent, int proofintent) {
  inputspace = in->GetColourSpace();
  outputspace = out ? out->GetColourSpace() : in->GetDeviceLinkOutputSpace();
  const cmsUInt32Number informat = InputFormat(inputspace);
  const cmsUInt32Number outformat = OutputFormat(outputspace);
  if (!out) {
    // A devicelink already ends in device values: there is no output profile
    // to render the simulated proof into, so the link is applied alone.
    MakeTransform(in, nullptr, intent);
    return;
  }
  // Black point compensation follows the main intent only; the proofing step
  // takes the bare intent of its index.
  transform.reset(CheckTransform(cmsCreateProofingTransform(
      in->Handle(), informat, out->Handle(), outformat, proof->Handle(), IntentValue(intent),
      IntentValue(proofintent),
      IntentFlags(intent) | cmsFLAGS_SOFTPROOFING | LinkFlags(in) | LinkFlags(out))));
}

CMSProofingTransform::CMSProofingTransform(CMSProfile* devicelink, CMSProfile* proof, int intent,
                                           int proofintent)
    : CMSProofingTransform(devicelink, nullptr, proof, intent, proofintent) {}
