#include "workflow/apply_link.h"

#include <cerrno>
#include <memory>

#include <glib.h>

#include "base/error.h"
#include "base/progress.h"
#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "base/output_file.h"
#include "workflow/workflow_image.h"
#include "pipeline/cms_stage.h"
#include "formats/tiff/tiff_saver.h"

namespace {

const CMSProfile& CheckedLink(const CMSProfile& link, const char* notalink) {
  if (!link.IsDeviceLink()) throw VL_Error(notalink);
  return link;
}

void Convert(VL_Core& core, const char* filename, const char* devicelink, const WriteTarget& output,
             Progress* progress, const char* message) {
  ConvertedImage image(core, filename, devicelink);
  if (message && progress) progress->SetMessage(message);
  TIFFSaver saver(output, image.Get(), true, 0, COMPRESSION_NONE);
  saver.SetProgress(progress);
  saver.Save();
}

}  // namespace

ConvertedImage::ConvertedImage(VL_Core& core, const char* filename, const char* devicelink,
                               const char* notalink)
    : link(devicelink),
      transform(const_cast<CMSProfile*>(&CheckedLink(link, notalink)), 0),
      stage(std::make_unique<ImageSource_CMS>(OpenWorkflowImage(core, filename), &transform)) {
  // The output profile is the only record of how the inks are meant: a file
  // written without it (the profile gone or spoilt since the devicelink was
  // made) would print wrongly wherever it goes, so none is written.
  const char* name = core.settings.GetString("DstProfile");
  if (name && *name) {
    destination = core.OpenProfile(name);
    if (!destination) throw ProfileOpenError(name, g_strerror(ENOENT));
  }
  stage->SetEmbeddedProfile(destination.get(), false);
}

ConvertedImage::~ConvertedImage() = default;

bool WriteConvertedImage(VL_Core& core, const char* filename, const char* devicelink,
                         const std::string& output, Progress* progress) {
  OutputFile file(output);
  Convert(core, filename, devicelink, file.Target(), file.Reporter(progress), nullptr);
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
