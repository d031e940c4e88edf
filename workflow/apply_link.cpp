#include "workflow/apply_link.h"

#include <cerrno>
#include <future>
#include <memory>
#include <optional>

#include <glib.h>

#include "base/error.h"
#include "base/progress.h"
#include "workflow/device_link.h"
#include "workflow/difference_map.h"
#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "base/output_file.h"
#include "workflow/workflow_image.h"
#include "pipeline/cms_stage.h"
#include "pipeline/orient.h"
#include "formats/whole_image.h"
#include "formats/photo_metadata.h"
#include "formats/jpeg/jpeg_saver.h"
#include "formats/tiff/tiff_saver.h"

namespace {

// The image as read, turned upright when `rotate` asks for it and its
// orientation is not that already.
std::unique_ptr<ImageSource> Turned(std::unique_ptr<ImageSource> image, bool rotate) {
  if (!rotate || image->orientation == 1) return image;
  return std::make_unique<ImageSource_Orient>(std::move(image), IS_MAX_WHOLE_IMAGE_BYTES);
}

const CMSProfile& CheckedLink(const CMSProfile& link, const char* notalink) {
  if (!link.IsDeviceLink()) throw VL_Error(notalink);
  return link;
}

// A file put in the image's place, or the image written to, while collink
// ran would otherwise be converted through a devicelink fitted to other
// colours, and nothing would tell.
void CheckSameImage(const std::string& filename, const std::optional<FileIdentity>& fittedto) {
  if (fittedto && FileIdentity::Of(filename.c_str()) != fittedto)
    throw VL_Error(filename + " was replaced or written to while it was being processed: the "
                   "devicelink was made for the file as it was before");
}

// The image file, to be read now.
const char* Unchanged(const std::string& filename, const std::optional<FileIdentity>& fittedto) {
  CheckSameImage(filename, fittedto);
  return filename.c_str();
}

// `keep`, the file for keeps that `output` writes, is written in `format`
// as the recipe asks and given the photo's metadata; without it the file is
// a temporary TIFF, written as fast as it can be. `report` measures the
// pass.
void Convert(VL_Core& core, const ConversionRecipe& recipe, const char* devicelink,
             const std::optional<FileIdentity>& fittedto, const WriteTarget& output, Progress* progress,
             const char* message, const OutputFile* keep, OutputFormat format, const char* notalink,
             DifferenceReport* report = nullptr) {
  // A wrong setting is refused before the image is read.
  const int compression = keep && format == OutputFormat::TIFF ? recipe.Compression() : COMPRESSION_NONE;
  // Exiv2's parse of a photo's XMP takes about as long as the colour
  // transform takes to build: the metadata is read meanwhile.
  std::future<PhotoMetadata> reading;
  if (keep) reading = std::async(std::launch::async, &PhotoMetadata::Read, recipe.image);
  ConvertedImage image(core, recipe, devicelink, fittedto, notalink);
  if (report) report->Measure(core, image);
  if (message && progress) progress->SetMessage(message);
  const std::optional<PhotoMetadata> metadata = keep ? std::optional<PhotoMetadata>(reading.get()) : std::nullopt;
  const PhotoMetadata* carried = metadata ? &*metadata : nullptr;
  if (format == OutputFormat::JPEG) {
    JPEGSaver saver(output, image.Get(), recipe.jpegquality, recipe.jpegfullchroma, carried);
    saver.SetProgress(progress);
    saver.Save();
  } else {
    TIFFSaver saver(output, image.Get(), true, 0, compression, carried);
    saver.SetProgress(progress);
    saver.Save();
  }
  image.CheckUnchanged();
}

}  // namespace

ConvertedImage::ConvertedImage(VL_Core& core, const ConversionRecipe& recipe, const char* devicelink,
                               const std::optional<FileIdentity>& fittedto, const char* notalink)
    : filename(recipe.image),
      fittedto(fittedto),
      link(devicelink),
      transform(const_cast<CMSProfile*>(&CheckedLink(link, notalink)), 0),
      stage(std::make_unique<ImageSource_CMS>(
          Turned(OpenWorkflowImage(core, Unchanged(this->filename, fittedto), recipe.source.name),
                 recipe.rotate),
          &transform)) {
  conversion = static_cast<ImageSource_CMS*>(stage.get());
  // The output profile is the only record of how the inks are meant: a file
  // written without it (the profile gone or spoilt since the devicelink was
  // made) would print wrongly wherever it goes, so none is written.
  const std::string& name = recipe.target.name;
  if (!name.empty()) {
    destination = core.OpenProfile(name.c_str());
    if (!destination) throw ProfileOpenError(name, g_strerror(ENOENT));
  }
  stage->SetEmbeddedProfile(destination.get(), false);
}

ConvertedImage::~ConvertedImage() = default;

const ImageSource& ConvertedImage::Source() const { return *conversion->Upstream(); }

void ConvertedImage::Observe(ImageSource_PixelStage::PixelObserver observer) {
  conversion->Observe(std::move(observer));
}

void ConvertedImage::CheckUnchanged() const { CheckSameImage(filename, fittedto); }

PhotoMetadata ConvertedImage::Metadata() const { return PhotoMetadata::Read(filename); }

const char* SavingMessage(OutputFormat format) {
  return format == OutputFormat::JPEG ? "Saving JPEG..." : "Saving TIFF...";
}

bool WriteConvertedImage(VL_Core& core, const ConversionRecipe& recipe, const char* devicelink,
                         const std::string& output, OutputFormat format, Progress* progress,
                         const std::optional<FileIdentity>& fittedto, DifferenceReport* report,
                         const char* notalink) {
  OutputFile file(output);
  Convert(core, recipe, devicelink, fittedto, file.Target(), file.Reporter(progress), nullptr, &file, format,
          notalink, report);
  // A stopped writer leaves a partial image, which must not replace anything.
  if (file.Stopped()) return false;
  file.Commit();
  return true;
}

Temp_Image::Temp_Image(VL_Core& core, const ConversionRecipe& recipe, Temp_DeviceLink& devicelink,
                       Progress* progress)
    : TempFile(&core, "vlmn") {
  SetFilename(NewTempName() + "_out.tif");
  Convert(core, recipe, devicelink.GetFilename(), devicelink.ImageIdentity(), GetFilename(), progress,
          "Applying DeviceLink to image", nullptr, OutputFormat::TIFF,
          "The profile we just created doesn't seem to be a device link.");
}
