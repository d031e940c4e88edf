#include "devicelink/apply_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "base/error.h"
#include "base/progress.h"
#include "app/vl_core.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "devicelink/spawn.h"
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

mode_t CreationMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void ApplyDeviceLink(VL_Core& core, const char* filename, const char* devicelink,
                     const char* output, Progress* progress) {
  Convert(core, filename, devicelink, output, progress, nullptr);
}

void WriteConvertedImage(VL_Core& core, const char* filename, const char* devicelink,
                         const std::string& output, Progress* progress) {
  gchar* dir = g_path_get_dirname(output.c_str());
  gchar* base = g_path_get_basename(output.c_str());
  std::string pattern = std::string(dir) + "/." + base + ".XXXXXX";
  g_free(dir);
  g_free(base);

  int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    throw VL_Error("Can't create a file beside " + output + ": " + std::strerror(errno));
  // mkstemp's 0600 would make the finished image private; give it the mode
  // a plainly created file would have.
  fchmod(fd, CreationMode());
  close(fd);
  SetInterruptCleanupFile(pattern.c_str());
  try {
    ApplyDeviceLink(core, filename, devicelink, pattern.c_str(), progress);
    if (g_rename(pattern.c_str(), output.c_str()) != 0)
      throw VL_Error("Can't write " + output + ": " + std::strerror(errno));
  } catch (...) {
    SetInterruptCleanupFile(nullptr);
    g_remove(pattern.c_str());
    throw;
  }
  SetInterruptCleanupFile(nullptr);
}

Temp_Image::Temp_Image(VL_Core& core, const char* filename, TempFile& devicelink,
                       Progress* progress)
    : TempFile(&core, "vlmn", nullptr) {
  SetFilename(NewTempName() + "_out.tif");
  Convert(core, filename, devicelink.GetFilename(), GetFilename(), progress,
          "Applying DeviceLink to image");
}
