#pragma once
// The application object: the settings file with every section, the colour
// management section and profile search path, and the registry of temporary
// files. Every workflow object reaches all of them through one VL_Core.

#include <string>

#include "workflow/vl_settings.h"
#include "cms/profile_manager.h"
#include "config/config_file.h"
#include "base/temp_file.h"

// The bases are built in this order, so the settings file holds
// "[ColourMangement]" before "[VLSettings]".
class VL_Core : public ConfigFile, public ProfileManager, public TempFileTracker {
public:
  // Registers the sections; reads nothing from disk. The settings file is
  // "$HOME/.velluminerc".
  VL_Core();
  // Deletes every temporary file still registered, then the sections.
  ~VL_Core() override;

  // Reads the settings file (a missing or unreadable one leaves the
  // defaults), then seeds SrcProfile from DefaultRGBProfile and DstProfile
  // from PrinterProfile, puts a time limit of 0 or below back to its default
  // (VL_Settings::CheckTimeLimits), and hands the Ghostscript time limit to
  // its loader.
  void LoadSettings();
  // Writes the settings file, as SaveConfigFile does (and throws).
  void SaveSettings();
  // True when both Argyll tool paths can be opened for reading.
  bool CheckArgyllPaths();

  const std::string& GetSettingsFile() const { return settingsFile; }

  VL_Settings settings;
  // False for a run given --no-cache: gamuts and devicelinks are neither
  // taken from the cache nor kept there (DeviceLinkCache).
  bool useLinkCache = true;

private:
  std::string settingsFile;
};
