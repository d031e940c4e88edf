// Saving from the window: the full image through the current devicelink,
// straight from the image file into the writer, or the devicelink itself.
// Each file appears under its name only when complete; a cancelled or failed
// save leaves an earlier file of that name as it was.

#include <algorithm>
#include <exception>
#include <string>

#include "base/error.h"
#include "workflow/apply_link.h"
#include "workflow/conversion_options.h"
#include "workflow/device_link.h"
#include "base/output_file.h"
#include "base/temp_file.h"
#include "gui/dialogs.h"
#include "gui/vl_gui.h"

namespace {

// The image's name with its own extension (never a folder's) replaced, and
// always the format's extension: without one the saved file would not be
// known for a TIFF, a JPEG or a profile.
std::string ProposedName(const std::string& image, const char* suffix, const char* extension) {
  const std::string name = BuildFilename(image, suffix, extension);
  const std::string ending = std::string(".") + extension;
  return name.ends_with(ending) ? name : name + ending;
}

// The format's options, shown in the save dialog as the settings have them
// and kept in the settings when a name is chosen.
class SaveOptions {
public:
  SaveOptions(VL_Settings& settings, bool jpeg) : settings(settings), jpeg(jpeg) {
    row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    if (jpeg) {
      quality = gtk_spin_button_new_with_range(1, 100, 1);
      gtk_widget_set_name(quality, "jpeg-quality");
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(quality), std::clamp(settings.GetInt("JPEGQuality"), 1, 100));
      Add("_Quality:", quality);
      chroma = Choices("jpeg-subsampling", "JPEGSubsampling", settings.GetString("JPEGSubsampling"));
      Add("C_hroma:", chroma);
    } else {
      compression = Choices("tiff-compression", "TIFFCompression", settings.GetString("TIFFCompression"));
      Add("Co_mpression:", compression);
    }
    gtk_widget_show_all(row);
  }
  GtkWidget* Row() const { return row; }
  void Store() {
    if (jpeg) {
      settings.SetInt("JPEGQuality", gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(quality)));
      settings.SetString("JPEGSubsampling", gtk_combo_box_get_active_id(GTK_COMBO_BOX(chroma)));
    } else {
      settings.SetString("TIFFCompression", gtk_combo_box_get_active_id(GTK_COMBO_BOX(compression)));
    }
  }

private:
  // A choice the settings name wrongly shows the first entry.
  static GtkWidget* Choices(const char* name, const char* setting, const char* current) {
    GtkWidget* combo = gtk_combo_box_text_new();
    gtk_widget_set_name(combo, name);
    for (const OptionChoice& choice : ConversionOptionOf(setting).choices)
      gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), choice.value, choice.label);
    if (!current || !gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo), current))
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
    return combo;
  }
  void Add(const char* label, GtkWidget* widget) {
    GtkWidget* text = gtk_label_new_with_mnemonic(label);
    gtk_label_set_mnemonic_widget(GTK_LABEL(text), widget);
    gtk_box_pack_start(GTK_BOX(row), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), widget, FALSE, FALSE, 0);
  }

  VL_Settings& settings;
  bool jpeg;
  GtkWidget* row = nullptr;
  GtkWidget* quality = nullptr;
  GtkWidget* chroma = nullptr;
  GtkWidget* compression = nullptr;
};

}  // namespace

void VL_GUI::SaveTargettedTIFF() { SaveTargettedImage(false); }
void VL_GUI::SaveTargettedJPEG() { SaveTargettedImage(true); }

void VL_GUI::SaveTargettedImage(bool jpeg) {
  if (!deviceLink) {
    ErrorMessage("Please generate a DeviceLink profile first!", nullptr);
    return;
  }
  const std::string proposed = ProposedName(imageFilename, "_targetted", jpeg ? "jpg" : "tif");
  SaveOptions options(settings, jpeg);
  std::optional<std::string> name = FileSaveDialog("Please choose a filename...", proposed.c_str(),
                                                   window, options.Row(), [&options] { options.Store(); });
  if (!name) return;

  try {
    const OutputFormat format = jpeg ? OutputFormat::JPEG : OutputFormat::TIFF;
    BusyScope busy(*this, SavingMessage(format), true);
    // A cancelled save replaces nothing: the partial file goes.
    WriteConvertedImage(*this, CurrentRecipe(), deviceLink->GetFilename(), *name, format, busy.Get(),
                        deviceLink->ImageIdentity(), nullptr, "Internal error: Generate profile isn't a devicelink!");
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
    output.WriteBytes(deviceLink->DescribedBytes());
    output.Commit();
  } catch (const std::exception& error) {
    ErrorMessage(error.what(), window);
  }
}
