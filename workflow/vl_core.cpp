/*
 * Ties the settings file to its sections, copies loaded values to where a run uses them, and tests
 * that the tool paths open.
 */
#include "workflow/vl_core.h"

#include <cstdio>

#include "config/search_path.h"
#include "formats/ghostscript/gs_loader.h"

VL_Core::VL_Core()
    : ConfigFile(),
      ProfileManager(this, "[ColourMangement]"),
      TempFileTracker(),
      settings(*this, "[VLSettings]"),
      settingsFile(ExpandHome("$HOME/.velluminerc")) {}

VL_Core::~VL_Core() = default;

void VL_Core::LoadSettings() {
  ParseConfigFile(settingsFile.c_str());
  settings.CheckTimeLimits();
  // Must follow the parse, to pick up the file's values; it replaces whatever SrcProfile held.
  settings.SetString("SrcProfile", GetString("DefaultRGBProfile"));
  settings.SetString("DstProfile", GetString("PrinterProfile"));
  // Comes after CheckTimeLimits so the loader gets the corrected limit.
  ImageSource_GS::SetDefaultTimeLimit(settings.GetInt("ToolTimeout_Ghostscript"));
}

void VL_Core::SaveSettings() { SaveConfigFile(settingsFile.c_str()); }

bool VL_Core::CheckArgyllPaths() {
  for (const char* option : {"ArgyllPath_TIFFGamut", "ArgyllPath_ICCLink"}) {
    const char* path = settings.GetString(option);
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return false;
    std::fclose(file);
  }
  return true;
}
