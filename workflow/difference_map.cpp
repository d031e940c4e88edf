#include "workflow/difference_map.h"

#include "workflow/conversion_recipe.h"
#include "workflow/vl_core.h"
#include "base/error.h"
#include "workflow/profile_roles.h"
#include "workflow/workflow_image.h"
#include "pipeline/colour_difference.h"
#include "pipeline/image_source.h"

DifferenceMap::DifferenceMap(VL_Core& core, const ConversionRecipe& recipe, const char* devicelink,
                             int normalintent)
    : link(devicelink) {
  if (!link.IsDeviceLink()) throw VL_Error("The profile we just created doesn't seem to be a device link.");
  linktransform = std::make_unique<CMSTransform>(&link, 0);
  std::unique_ptr<CMSProfile> target = recipe.OpenTarget(core);
  lab = std::make_unique<CMSLabTransform>(target.get());

  std::unique_ptr<ImageSource> image = OpenWorkflowImage(core, recipe.image.c_str(), recipe.source.name);
  std::unique_ptr<CMSProfile> opened;
  CMSProfile* source = image->GetEmbeddedProfile();
  if (!source) {
    opened = recipe.OpenSource(core);
    source = opened.get();
  }
  if (!source) throw VL_Error("Can't open source profile");
  normal = std::make_unique<CMSTransform>(source, target.get(), normalintent);
  stage = std::make_unique<ImageSource_ColourDifference>(std::move(image), normal.get(), linktransform.get(),
                                                         lab.get());
}

DifferenceMap::~DifferenceMap() = default;
