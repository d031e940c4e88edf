#pragma once
// Converting a whole image through the devicelink that collink made, with
// the output tagged with the recipe's target profile and written, with the
// photo's metadata, as a 16-bit TIFF in the recipe's compression or as the
// window's JPEG.

#include <memory>
#include <optional>
#include <string>

#include "base/file_identity.h"
#include "base/temp_file.h"

#include "cms/profile.h"
#include "cms/transform.h"
#include "formats/photo_metadata.h"
#include "pipeline/pixel_stage.h"
#include "workflow/conversion_recipe.h"

class DifferenceReport;
class ImageSource;
class ImageSource_CMS;
class Progress;
class Temp_DeviceLink;
class VL_Core;

// The recipe's image, read as OpenWorkflowImage reads it (grey as sRGB),
// converted through the devicelink file `devicelink` (perceptual, intent 0)
// and tagged with the recipe's target profile (untagged only when it names
// none): the end of a pipeline for any writer. Rows come as the writer pulls
// them.
//
// The devicelink fits the image as it was when its gamut was measured: when
// `fittedto` holds that file's identity, a file the image no longer has it
// (replaced, or written to) is refused with VL_Error("FILENAME was replaced
// or written to while it was being processed: the devicelink was made for
// the file as it was before"), before it is read and, through
// CheckUnchanged, once the writer has read it.
class ConvertedImage {
public:
  // Throws VL_Error: the refusal above, the profile layer's message for a
  // missing or unreadable devicelink, `notalink` for a profile that is not a
  // devicelink, "Can't open profile NAME: REASON" for a target that finds
  // no file or cannot be opened, the transform's and the loaders' messages.
  ConvertedImage(VL_Core& core, const ConversionRecipe& recipe, const char* devicelink,
                 const std::optional<FileIdentity>& fittedto = std::nullopt,
                 const char* notalink = "The profile we just created doesn't seem to be a device link.");
  ~ConvertedImage();
  ConvertedImage(const ConvertedImage&) = delete;
  ConvertedImage& operator=(const ConvertedImage&) = delete;

  // The last stage; owned by this object.
  ImageSource* Get() const { return stage.get(); }
  // The image as read, before the conversion (owned by it): where the
  // normal conversion starts.
  const ImageSource& Source() const;
  // Hands every pixel converted from now on to `observer` as well, as
  // ImageSource_PixelStage::Observe does. To be called before the first row
  // is read.
  void Observe(ImageSource_PixelStage::PixelObserver observer);
  // Throws the refusal above when the file changed since `fittedto`; to be
  // called after the last row was read, before the result is kept.
  void CheckUnchanged() const;
  // The EXIF, XMP and IPTC of the image file (PhotoMetadata::Read), for the
  // writer of Get() to carry.
  PhotoMetadata Metadata() const;

private:
  std::string filename;
  std::optional<FileIdentity> fittedto;
  CMSProfile link;
  CMSTransform transform;
  std::unique_ptr<CMSProfile> destination;  // outlives the stage that borrows it
  std::unique_ptr<ImageSource> stage;
  ImageSource_CMS* conversion = nullptr;  // the stage
};

// The busy message of a save in `format`: "Saving TIFF..." or "Saving
// JPEG...".
const char* SavingMessage(OutputFormat format);

// Converts the recipe's image as ConvertedImage does (`notalink` its
// message for a profile that is not a devicelink) and writes the result to
// `output` in `format`, reporting rows through `progress` (borrowed, may be
// null): a TIFF compressed as the recipe's Compression says, or a JPEG of
// its quality and subsampling, with the image's metadata
// (ConvertedImage::Metadata). With `fittedto`, the image is checked as
// ConvertedImage checks it, the second time just before the result replaces
// `output`. `output` is never left half-written: the result goes to a new
// file beside it and replaces `output` only when complete and flushed to
// disk (OutputFile). On failure, and when `progress` asks to stop, the new
// file is removed and an existing `output` is left as it was. Returns false
// when stopped, true when written. With `report` (borrowed), the same pass
// measures the conversion for it (DifferenceReport::Measure). Throws
// VL_Error: what Compression throws (before the image is read), what
// ConvertedImage throws, what DifferenceReport::Measure throws, the writers'
// messages, and what OutputFile throws.
bool WriteConvertedImage(VL_Core& core, const ConversionRecipe& recipe, const char* devicelink,
                         const std::string& output, OutputFormat format, Progress* progress,
                         const std::optional<FileIdentity>& fittedto = std::nullopt,
                         DifferenceReport* report = nullptr,
                         const char* notalink = "The profile we just created doesn't seem to be a device link.");

class Temp_Image : public TempFile {
public:
  // The recipe's image converted as WriteConvertedImage converts it, through
  // the file of `devicelink` and checked against the image it was fitted
  // to, into a new temporary file "..._out.tif" (uncompressed, without the
  // metadata), after SetMessage("Applying DeviceLink to image"). Throws as
  // WriteConvertedImage; no file remains then.
  Temp_Image(VL_Core& core, const ConversionRecipe& recipe, Temp_DeviceLink& devicelink, Progress* progress);
};
