// Saving from the window: the full image through the current devicelink,
// straight from the image file into the writer, or the devicelink itself.
// Each file appears under its name only when complete; a cancelled or failed
// save leaves an earlier file of that name as it was.

#include <exception>
#include <string>

#include "base/error.h"
#include "workflow/apply_link.h"
#include "workflow/device_link.h"
#include "base/output_file.h"
#include "base/temp_file.h"
#include "gui/dialogs.h"
#include "gui/vl_gui.h"
#include "formats/jpeg/jpeg_saver.h"
#include "formats/tiff/tiff_saver.h"

namespace {

// The image's name with its own extension (never a folder's) replaced, and
// always the format's extension: without one the saved file would not be
// known for a TIFF, a JPEG or a profile.
std::string ProposedName(const std::string& image, const char* suffix, const char* extension) {
  const std::string name = BuildFilename(image, suffix, extension);
  const std::string ending = std::string(".") + extension;
  return name.ends_with(ending) ? name : name + ending;
}

}  // namespace

void VL_GUI::SaveTargettedTIFF() { SaveTargettedImage(false); }
void VL_GUI::SaveTargettedJPEG() { SaveTargettedImage(true); }

void VL_GUI::SaveTargettedImage(bool jpeg) {
  if (!deviceLink) {
    ErrorMessage("Please generate a DeviceLink profile first!", nullptr);
    return;
  }
  const std::string proposed = ProposedName(imageFilename, "_targetted", jpeg ? "jpg" : "tif");
  std::optional<std::string> name =
      FileSaveDialog("Please choose a filename...", proposed.c_str(), window);
  if (!name) return;

  try {
    BusyScope busy(*this, "Saving TIFF...", true);
    ConvertedImage image(*this, imageFilename.c_str(), deviceLink->GetFilename(),
                         deviceLink->ImageIdentity(),
                         "Internal error: Generate profile isn't a devicelink!");
    OutputFile output(*name);
    Progress* progress = output.Reporter(busy.Get());
    if (jpeg) {
      JPEGSaver saver(output.Target(), image.Get(), 95);
      saver.SetProgress(progress);
      saver.Save();
    } else {
      TIFFSaver saver(output.Target(), image.Get(), true, 0, COMPRESSION_NONE);
      saver.SetProgress(progress);
      saver.Save();
    }
    // A cancelled save replaces nothing: the partial file goes.
    if (output.Stopped()) return;
    image.CheckUnchanged();
    output.Commit();
  } catch (const std::exception& error) {
    ErrorMessage(error.what(), nullptr);
  }
}

void VL_GUI::SaveDeviceLinkProfile() {
  if (!deviceLink) {
    ErrorMessage("Please generate a DeviceLink profile first!", nullptr);
    return;
  }
  const std::string proposed = ProposedName(imageFilename, "_devlink", "icc");
  std::optional<std::string> name = FileSaveDialog(
      "Please choose a filename for the DeviceLink profile...", proposed.c_str(), window);
  if (!name) return;
  try {
    OutputFile output(*name);
    output.CopyFrom(deviceLink->GetFilename());
    output.Commit();
  } catch (const std::exception& error) {
    ErrorMessage(error.what(), window);
  }
}
