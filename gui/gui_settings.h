#pragma once
// [UISettings]: where the main window was and how large it was, written only
// when the user presses Save in the preferences dialog; and the source and
// target profiles the user last picked, the heat map's scale
// (DifferenceScale), the normal proof's intent (ProofIntent, 0..3 as
// IntentValue's indices) and paper simulation (SimulatePaper), each stored
// into the file as soon as it is picked; the gamut warning's colour
// (GamutAlarmColour, "#rrggbb"), saved with the preferences.

#include "config/config_db.h"

class ConfigFile;

class VL_GUISettings : public ConfigDB {
public:
  // Win_X, Win_Y (30, 30) and Win_W, Win_H (600, 400) at their defaults;
  // registers a handler for "[UISettings]" with `file` (not owned), which
  // must therefore not be read before this object exists.
  explicit VL_GUISettings(ConfigFile& file);
};
