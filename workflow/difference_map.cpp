/*
 * Sets the conversion through a devicelink against the normal conversion of the same image, both
 * ending in the target profile's device colours, which a Lab transform of that profile then
 * measures. DifferenceMap builds both transforms and a stage that owns the image and borrows them.
 * DifferenceReport builds only the normal transform and takes the other colours from a
 * ConvertedImage's observer. Both choose the source profile through one helper, so their normal
 * conversions start alike.
 */
#include "workflow/difference_map.h"

#include "workflow/conversion_recipe.h"
#include "workflow/vl_core.h"
#include "base/error.h"
#include "workflow/apply_link.h"
#include "workflow/profile_roles.h"
#include "workflow/workflow_image.h"
#include "pipeline/colour_difference.h"
#include "pipeline/difference_tally.h"
#include "pipeline/image_source.h"

namespace {

// The image's profile (borrowed from `image`), else the recipe's source
// profile, opened into `opened`.
CMSProfile* SourceProfile(VL_Core& core, const ConversionRecipe& recipe, const ImageSource& image,
                          std::unique_ptr<CMSProfile>& opened) {
  // `opened` stays empty when a profile is embedded, so the result lives only as long as whichever
  // of `image` and `opened` holds it.
  CMSProfile* source = image.GetEmbeddedProfile();
  if (!source) {
    opened = recipe.OpenSource(core);
    source = opened.get();
  }
  if (!source) throw VL_Error("Can't open source profile");
  return source;
}

}  // namespace

DifferenceMap::DifferenceMap(VL_Core& core, const ConversionRecipe& recipe, const char* devicelink,
                             int normalintent)
    : link(devicelink) {
  if (!link.IsDeviceLink()) throw VL_Error("The profile we just created doesn't seem to be a device link.");
  linktransform = std::make_unique<CMSTransform>(&link, 0);
  std::unique_ptr<CMSProfile> target = recipe.OpenTarget(core);
  lab = std::make_unique<CMSLab16Transform>(target.get());

  std::unique_ptr<ImageSource> image = OpenWorkflowImage(core, recipe.image.c_str(), recipe.source.name);
  std::unique_ptr<CMSProfile> opened;
  // Must come before the stage is made: SourceProfile reads *image, which the move below leaves
  // null.
  normal = std::make_unique<CMSTransform>(SourceProfile(core, recipe, *image, opened), target.get(), normalintent);
  stage = std::make_unique<ImageSource_ColourDifference>(std::move(image), normal.get(), linktransform.get(),
                                                         lab.get());
}

DifferenceMap::~DifferenceMap() = default;

DifferenceReport::DifferenceReport(VL_Core& core, const ConversionRecipe& recipe)
    : recipe(recipe), target(recipe.OpenTarget(core)), lab(std::make_unique<CMSLab16Transform>(target.get())) {}

// Defined here because DifferenceTally is only declared in the header, and unique_ptr needs the
// whole type to delete it.
DifferenceReport::~DifferenceReport() = default;

void DifferenceReport::Measure(VL_Core& core, ConvertedImage& image) {
  std::unique_ptr<CMSProfile> opened;
  normal = std::make_unique<CMSTransform>(SourceProfile(core, recipe, image.Source(), opened), target.get(), 0);
  tally = std::make_unique<DifferenceTally>(image.Source(), *image.Get(), normal.get(), lab.get());
  // The lambda keeps a bare pointer; a second Measure would free the tally that the first image's
  // observer still uses.
  image.Observe([tally = tally.get()](const ISSample* in, const ISSample* out, int pixels) {
    tally->Add(in, out, pixels);
  });
}

std::optional<DifferenceFigures> DifferenceReport::Figures() const {
  return tally ? tally->Figures() : std::nullopt;
}
