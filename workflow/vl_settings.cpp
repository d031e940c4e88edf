#include "workflow/vl_settings.h"

#include <cstdio>
#include <cstring>

#include "config/config_file.h"

namespace {

// The order is the order of the lines in the file. Newer keys come after the
// older ones so that those keep their places: the two time limits (in
// seconds), the cache's bound, the output options, then the ink controls
// (InkLimit in per cent, 0 for none; BlackGeneration as --black takes it,
// none by default), then whether a batch run keeps each devicelink and
// whether the outputs are turned as their orientation says.
const ConfigTemplate kVLSettingsTemplate[] = {
    {"ArgyllPath_TIFFGamut", CONFIG_STRING, "/usr/bin/tiffgamut", 0, 0.0},
    {"ArgyllPath_ICCLink", CONFIG_STRING, "/usr/bin/collink", 0, 0.0},
    {"SourceVC", CONFIG_STRING, "md", 0, 0.0},
    {"DestVC", CONFIG_STRING, "pp", 0, 0.0},
    {"GamutMode", CONFIG_STRING, "-qm -G", 0, 0.0},
    {"SrcProfile", CONFIG_STRING, nullptr, 0, 0.0},
    {"DstProfile", CONFIG_STRING, nullptr, 0, 0.0},
    {"Blur", CONFIG_INTEGER, nullptr, 0, 0.0},
    {"BlurRadius", CONFIG_FLOAT, nullptr, 0, 15.0},
    {"Downsample", CONFIG_INTEGER, nullptr, 0, 0.0},
    {"DownsamplePercent", CONFIG_FLOAT, nullptr, 0, 50.0},
    {"GamutReduce", CONFIG_INTEGER, nullptr, 0, 0.0},
    {"GamutReducePercent", CONFIG_INTEGER, nullptr, 90, 0.0},
    {"ToolTimeout_Argyll", CONFIG_INTEGER, nullptr, 600, 0.0},
    {"ToolTimeout_Ghostscript", CONFIG_INTEGER, nullptr, 120, 0.0},
    // MiB; 0 or below keeps no cache.
    {"DeviceLinkCacheSize", CONFIG_INTEGER, nullptr, 1024, 0.0},
    {"TIFFCompression", CONFIG_STRING, "none", 0, 0.0},
    {"JPEGQuality", CONFIG_INTEGER, nullptr, 95, 0.0},
    {"JPEGSubsampling", CONFIG_STRING, "4:2:0", 0, 0.0},
    {"InkLimit", CONFIG_INTEGER, nullptr, 0, 0.0},
    {"BlackGeneration", CONFIG_STRING, nullptr, 0, 0.0},
    {"SaveLink", CONFIG_INTEGER, nullptr, 0, 0.0},
    {"Rotate", CONFIG_INTEGER, nullptr, 0, 0.0},
    {nullptr, CONFIG_NULL, nullptr, 0, 0.0},
};

}  // namespace

VL_Settings::VL_Settings(ConfigFile& file, const char* section)
    : ConfigDB(kVLSettingsTemplate) {
  file.AddHandler<ConfigDBHandler>(section, this);
}

void VL_Settings::CheckTimeLimits() {
  for (const ConfigTemplate* entry = kVLSettingsTemplate; entry->name; ++entry) {
    if (std::strncmp(entry->name, "ToolTimeout_", 12) != 0) continue;
    const int seconds = GetInt(entry->name);
    if (seconds > 0) continue;
    std::fprintf(stderr, "Warning: %s=%d is not a time limit; using the default of %d seconds\n",
                 entry->name, seconds, entry->defaultint);
    std::fflush(stderr);
    SetInt(entry->name, entry->defaultint);
  }
}
