#pragma once
// Where the image's own devicelink matters: the colours the printer would
// make of each pixel through the devicelink against those of the normal
// conversion, measured in Lab and compared by CIEDE2000. Both roads are the
// ones the program really takes: the devicelink applied alone to the image
// as the workflow reads it (as ConvertedImage does), and the image's profile
// to the target profile in the normal proof's intent.

#include <memory>
#include <optional>

#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/colour_difference.h"
#include "pipeline/difference_figures.h"
#include "workflow/conversion_recipe.h"

class ConvertedImage;
class DifferenceTally;
class VL_Core;

// What the progress reporters show while a map is read.
inline constexpr char kDifferenceMessage[] = "Comparing with the normal conversion...";

class DifferenceMap {
public:
  // The recipe's image read as OpenWorkflowImage reads it (grey as sRGB) and
  // taken through the devicelink file `devicelink` (intent 0) and through
  // its profile (the embedded one, else the recipe's source profile: the one
  // the staging gives the tools) to the recipe's target profile
  // (`normalintent`, an index of IntentValue, perceptual by default); both
  // device colours measured through the target, relative colorimetric.
  // Throws VL_Error: the
  // profile layer's message for a missing or unreadable devicelink,
  // "The profile we just created doesn't seem to be a device link.", "Can't
  // open source profile", what ConversionRecipe::OpenTarget throws, the
  // transforms',
  // the stage's and the loaders' messages.
  DifferenceMap(VL_Core& core, const ConversionRecipe& recipe, const char* devicelink, int normalintent = 0);
  ~DifferenceMap();
  DifferenceMap(const DifferenceMap&) = delete;
  DifferenceMap& operator=(const DifferenceMap&) = delete;

  // The map, owned by this object.
  ImageSource_ColourDifference* Get() const { return stage.get(); }

private:
  CMSProfile link;
  // The transforms outlive the stage that borrows them.
  std::unique_ptr<CMSTransform> linktransform;
  std::unique_ptr<CMSTransform> normal;
  std::unique_ptr<CMSLab16Transform> lab;
  std::unique_ptr<ImageSource_ColourDifference> stage;
};

// The figures of the map that DifferenceMap makes of the same image and
// devicelink (normal intent perceptual), gathered in the pass that writes
// the devicelink's conversion rather than in a pass of their own: that pass
// hands its pixels over as it converts them (ConvertedImage::Observe), so
// only the normal road is converted besides (DifferenceTally).
class DifferenceReport {
public:
  // Opens the recipe's target profile as the map's target. Throws what
  // ConversionRecipe::OpenTarget throws and the Lab transform's messages.
  DifferenceReport(VL_Core& core, const ConversionRecipe& recipe);
  ~DifferenceReport();
  DifferenceReport(const DifferenceReport&) = delete;
  DifferenceReport& operator=(const DifferenceReport&) = delete;

  // Measures every pixel `image` converts from now on, through the normal
  // road from the image's profile (the embedded one, else the recipe's) to the
  // target. To be called before its first row is read, once; `image` goes
  // before this object. Throws VL_Error "Can't open source profile", the
  // transform's messages and DifferenceTally's.
  void Measure(VL_Core& core, ConvertedImage& image);

  // The figures once the whole image was converted, with the ink maxima of a
  // CMYK target; nothing before, or when the pass stopped early.
  std::optional<DifferenceFigures> Figures() const;

private:
  ConversionRecipe recipe;
  std::unique_ptr<CMSProfile> target;
  std::unique_ptr<CMSLab16Transform> lab;
  // Declared after what it borrows, so that it goes first.
  std::unique_ptr<CMSTransform> normal;
  std::unique_ptr<DifferenceTally> tally;
};
