#include "devicelink/apply_link.h"

#include <memory>

#include "base/error.h"
#include "base/progress.h"
#include "app/vl_core.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "devicelink/output_file.h"
#include "devicelink/workflow_image.h"
#include "imagesource/cms_stage.h"
#include "imagewriter/tiff_saver.h"

namespace {

void Convert(VL_Core& core, const char* filename, const char* devicelink, const char* output,
             Progress* progress, const char* message) {
  CMSProfile link(devicelink);
  if (!link.IsDeviceLink())
    throw VL_Error("The profile we just created doesn't seem to be a device link.");
  CMSTransform transform(&link, 0);
  // Declared before the stage that borrows it, so it outlives the stage on
  // every path.
  std::unique_ptr<CMSProfile> destination;

  std::unique_ptr<ImageSource> source = OpenWorkflowImage(core, filename);
  auto stage = std::make_unique<ImageSource_CMS>(std::move(source), &transform);
  if (message && progress) progress->SetMessage(message);

  // The output profile only labels the file; when it cannot be opened now the
  // converted pixels are still right, so the file is written untagged.
  try {
    destination = core.OpenProfile(core.settings.GetString("DstProfile"));
  } catch (const VL_Error&) {
  }
  stage->SetEmbeddedProfile(destination.get(), false);

  TIFFSaver saver(output, stage.get(), true, 0, COMPRESSION_NONE);
  saver.SetProgress(progress);
  saver.Save();
}

}  // namespace

void ApplyDeviceLink(VL_Core& core, const char* filename, const char* devicelink,
                     const char* output, Progress* progress) {
  Convert(core, filename, devicelink, output, progress, nullptr);
}

bool WriteConvertedImage(VL_Core& core, const char* filename, const char* devicelink,
                         const std::string& output, Progress* progress) {
  OutputFile file(output);
  ApplyDeviceLink(core, filename, devicelink, file.TempPath().c_str(), file.Reporter(progress));
  // A stopped writer leaves a partial image, which must not replace anything.
  if (file.Stopped()) return false;
  file.Commit();
  return true;
}

Temp_Image::Temp_Image(VL_Core& core, const char* filename, TempFile& devicelink,
                       Progress* progress)
    : TempFile(&core, "vlmn", nullptr) {
  SetFilename(NewTempName() + "_out.tif");
  Convert(core, filename, devicelink.GetFilename(), GetFilename(), progress,
          "Applying DeviceLink to image");
}
