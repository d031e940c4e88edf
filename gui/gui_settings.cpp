/*
 * Supplies the keys, types and defaults of the main window's settings to the ConfigDB base and
 * registers the object as handler of its section in the configuration file.
 */
#include "gui/gui_settings.h"

#include "config/config_file.h"

namespace {

// The row with the null name ends the table, so new settings belong above it.
const ConfigTemplate kUISettingsTemplate[] = {
    {"Win_X", CONFIG_INTEGER, nullptr, 30, 0.0},
    {"Win_Y", CONFIG_INTEGER, nullptr, 30, 0.0},
    {"Win_W", CONFIG_INTEGER, nullptr, 600, 0.0},
    {"Win_H", CONFIG_INTEGER, nullptr, 400, 0.0},
    {"LastSourceProfile", CONFIG_STRING, nullptr, 0, 0.0},
    {"LastTargetProfile", CONFIG_STRING, nullptr, 0, 0.0},
    {"DifferenceScale", CONFIG_INTEGER, nullptr, 10, 0.0},
    {"ProofIntent", CONFIG_INTEGER, nullptr, 0, 0.0},
    {"SimulatePaper", CONFIG_INTEGER, nullptr, 0, 0.0},
    {"GamutAlarmColour", CONFIG_STRING, "#808080", 0, 0.0},
    {nullptr, CONFIG_NULL, nullptr, 0, 0.0},
};

}  // namespace

VL_GUISettings::VL_GUISettings(ConfigFile& file) : ConfigDB(kUISettingsTemplate) {
  file.AddHandler<ConfigDBHandler>("[UISettings]", this);
}
