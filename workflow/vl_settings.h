#pragma once
// [VLSettings]: the application's own section of the settings file: the
// Argyll tool paths, the viewing conditions and gamut-mapping options handed to
// them, the source and destination profile names, the options of the reduced
// copy used for gamut analysis, the time limits of the external tools, the
// size of the devicelink cache and the ink controls of a CMYK target.

#include "config/config_db.h"

class ConfigFile;

class VL_Settings : public ConfigDB {
public:
  // All options at their defaults; registers a handler for `section` with
  // `file` (not owned; it must outlive this object's use as a section).
  VL_Settings(ConfigFile& file, const char* section);

  // Puts each tool time limit of 0 or below back to its default, after
  // "Warning: KEY=N is not a time limit; using the default of D seconds" on
  // stderr: the tool runner reads 0 as no limit at all.
  void CheckTimeLimits();
};
