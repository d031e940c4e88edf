/*
 * Opens an image and passes it through unchanged unless its pixels are grey or bilevel, in which
 * case a grey profile is settled first and the source is wrapped in a converter to RGB.
 */
#include "workflow/workflow_image.h"

#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "workflow/profile_roles.h"
#include "pipeline/grey_to_rgb.h"
#include "pipeline/image_source.h"
#include "formats/loader_factory.h"

namespace {

// The profile an untagged grey image is taken to have, or nullptr.
std::unique_ptr<CMSProfile> UntaggedGreyProfile(VL_Core& core, const std::string& sourceprofile) {
  std::unique_ptr<CMSProfile> profile = core.OpenProfile(sourceprofile.empty() ? nullptr : sourceprofile.c_str());
  // A named profile of another space, say RGB, is dropped here and the default tried instead.
  if (profile && profile->GetColourSpace() == IS_TYPE_GREY) return profile;
  profile = core.OpenDefaultProfile(IS_TYPE_GREY);
  if (profile && profile->GetColourSpace() == IS_TYPE_GREY) return profile;
  return nullptr;
}

}  // namespace

std::unique_ptr<ImageSource> OpenWorkflowImage(VL_Core& core, const char* filename,
                                               const std::string& sourceprofile) {
  std::unique_ptr<ImageSource> image = imagesource_from_file(filename);
  // Masking the alpha flag lets grey with alpha count as grey.
  const int space = image->type & ~IS_TYPE_ALPHA;
  if (space != IS_TYPE_GREY && space != IS_TYPE_BW) return image;

  CMSProfile* greyprofile = image->GetEmbeddedProfile();
  // Owns the fallback profile until return, so greyprofile stays valid while the converter is
  // constructed.
  std::unique_ptr<CMSProfile> assumed;
  if (greyprofile) {
    CheckSourceProfile(*greyprofile, EmbeddedProfileName(*greyprofile), IS_TYPE_GREY);
  } else {
    assumed = UntaggedGreyProfile(core, sourceprofile);
    greyprofile = assumed.get();
  }
  // The move hands over ownership without relocating the image object; greyprofile may be null
  // here.
  return std::make_unique<ImageSource_GreyToRGB>(std::move(image), greyprofile);
}
