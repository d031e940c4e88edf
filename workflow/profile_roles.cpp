/*
 * Decides whether an ICC profile can serve as source or output profile, and turns a refusal into a
 * VL_Error giving the profile's name and the reason. Both checks test the device class first and
 * the colour space second, so a devicelink is reported as such whatever its space. The ranking
 * applies the same two tests to a list entry, but answers a refusal with a number instead of
 * throwing.
 */
#include "workflow/profile_roles.h"

#include <lcms2.h>

#include "base/printable_text.h"
#include "base/error.h"
#include "cms/profile.h"
#include "cms/profile_manager.h"
#include "pipeline/image_source.h"

namespace {

// The reason a profile of this class cannot be given to the tools at all,
// or nullptr when it can.
const char* ClassProblem(cmsProfileClassSignature deviceclass) {
  switch (deviceclass) {
    case cmsSigLinkClass: return "it is a devicelink profile";
    case cmsSigAbstractClass: return "it is an abstract profile";
    case cmsSigNamedColorClass: return "it is a named-colour profile";
    default: return nullptr;
  }
}

const char* ClassProblem(const CMSProfile& profile) {
  return ClassProblem(cmsGetDeviceClass(profile.Handle()));
}

bool IsOutputSpace(int colourspace) {
  return colourspace == IS_TYPE_RGB || colourspace == IS_TYPE_CMYK;
}

std::string SpaceName(const CMSProfile& profile) {
  switch (profile.GetColourSpace()) {
    case IS_TYPE_GREY: return "grey";
    case IS_TYPE_RGB: return "RGB";
    case IS_TYPE_CMYK: return "CMYK";
    default: break;
  }
  // Lab, XYZ, the n-colour spaces: the signature's own letters.
  const cmsUInt32Number signature = cmsGetColorSpace(profile.Handle());
  // The signature packs four ASCII letters, the first in the highest byte, short names padded with
  // spaces: 0x4C616220 gives L, a and b at shifts 24, 16 and 8, and the space at shift 0 is
  // dropped, leaving "Lab".
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((signature >> shift) & 0xFF);
    if (c != ' ' && c != '\0') name += c;
  }
  return name;
}

std::string ImageSpaceName(int imagetype) {
  // Without the mask an RGB image with alpha would match no case and be called multi-channel.
  switch (imagetype & ~IS_TYPE_ALPHA) {
    case IS_TYPE_BW: return "bilevel";
    case IS_TYPE_GREY: return "grey";
    case IS_TYPE_RGB: return "RGB";
    case IS_TYPE_CMYK: return "CMYK";
    default: return "multi-channel";
  }
}

[[noreturn]] void Refuse(const std::string& name, const char* role, const std::string& reason) {
  throw VL_Error("Can't use " + name + " as the " + role + " profile: " + reason);
}

}  // namespace

void CheckOutputProfile(const CMSProfile& profile, const std::string& name) {
  if (const char* problem = ClassProblem(profile)) Refuse(name, "output", problem);
  if (IsOutputSpace(profile.GetColourSpace())) return;
  // Reached only for a space already refused. Neither case needs a break, since Refuse always
  // throws.
  switch (profile.GetColourSpace()) {
    case IS_TYPE_GREY:
      Refuse(name, "output", "it is a grey profile, and collink cannot gamut-map to grey");
    default:
      Refuse(name, "output", "it is a " + SpaceName(profile) + " profile, not RGB or CMYK");
  }
}

int OutputProfileRank(ProfileEntry& entry) {
  const cmsProfileClassSignature deviceclass = entry.GetDeviceClass();
  // An entry that could not be loaded has no colour space either.
  if (ClassProblem(deviceclass) || !IsOutputSpace(entry.GetColourSpace())) return -1;
  return deviceclass == cmsSigOutputClass ? 0 : 1;
}

void CheckSourceProfile(const CMSProfile& profile, const std::string& name, int imagetype) {
  if (const char* problem = ClassProblem(profile)) Refuse(name, "source", problem);
  // The IS_TYPE_NULL test matters when both sides are null: they would compare equal and let the
  // profile through.
  if (profile.GetColourSpace() != (imagetype & ~IS_TYPE_ALPHA) ||
      profile.GetColourSpace() == IS_TYPE_NULL)
    Refuse(name, "source",
           "it is a " + SpaceName(profile) + " profile and the image is " + ImageSpaceName(imagetype));
}

std::string EmbeddedProfileName(const CMSProfile& profile) {
  return "the embedded profile (" + PrintableText(profile.GetDescription(), kDescriptionLimit) + ")";
}
