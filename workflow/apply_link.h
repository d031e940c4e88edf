#pragma once
// Converting a whole image through the devicelink that collink made, with
// the output tagged with the DstProfile profile and written as an
// uncompressed 16-bit TIFF.

#include <string>

#include "base/temp_file.h"

#include <memory>

#include "cms/profile.h"
#include "cms/transform.h"

class ImageSource;
class Progress;
class VL_Core;

// `filename`, read as OpenWorkflowImage reads it (grey as sRGB), converted
// through the devicelink file `devicelink` (perceptual, intent 0) and tagged
// with the DstProfile profile (untagged only when DstProfile is empty): the
// end of a pipeline for any writer. Rows come as the writer pulls them.
class ConvertedImage {
public:
  // Throws VL_Error: the profile layer's message for a missing or unreadable
  // devicelink, `notalink` for a profile that is not a devicelink, "Can't
  // open profile NAME: REASON" for a DstProfile that finds no file or cannot
  // be opened, the transform's and the loaders' messages.
  ConvertedImage(VL_Core& core, const char* filename, const char* devicelink,
                 const char* notalink = "The profile we just created doesn't seem to be a device link.");
  ~ConvertedImage();
  ConvertedImage(const ConvertedImage&) = delete;
  ConvertedImage& operator=(const ConvertedImage&) = delete;

  // The last stage; owned by this object.
  ImageSource* Get() const { return stage.get(); }

private:
  CMSProfile link;
  CMSTransform transform;
  std::unique_ptr<CMSProfile> destination;  // outlives the stage that borrows it
  std::unique_ptr<ImageSource> stage;
};

// Converts `filename`, read as OpenWorkflowImage reads it (grey as sRGB),
// through the devicelink file `devicelink` (perceptual, intent 0) and writes
// the result to `output`, reporting rows through `progress` (borrowed, may
// be null). The file is tagged with the DstProfile profile, as
// ConvertedImage does. `output` is never left half-written: the result
// goes to a new file beside it and replaces `output` only when complete and
// flushed to disk (OutputFile). On failure, and when `progress` asks to
// stop, the new file is removed and an existing `output` is left as it was.
// Returns false when stopped, true when written. Throws VL_Error: what
// ConvertedImage throws (with "The profile we just created doesn't seem to
// be a device link."), the TIFF writer's messages, and what OutputFile
// throws.
bool WriteConvertedImage(VL_Core& core, const char* filename, const char* devicelink,
                         const std::string& output, Progress* progress);

class Temp_Image : public TempFile {
public:
  // `filename` converted as WriteConvertedImage converts it, through the file
  // of `devicelink`, into a new temporary file "..._out.tif", after
  // SetMessage("Applying DeviceLink to image"). Throws as
  // WriteConvertedImage; no file remains then.
  Temp_Image(VL_Core& core, const char* filename, TempFile& devicelink, Progress* progress);
};
