/*
 * Holds a table of option defaults and the section text that spells out the same values in the
 * same order, so the two must be changed together.
 */
#pragma once
// A section laid out like the application's [VLSettings], for the settings tests.

#include "config/config_db.h"

// The type decides which column carries the default: BlurRadius has 15.0 in the last,
// GamutReducePercent 90 in the one before. The null name closes the table.
inline const ConfigTemplate kSettingsTable[] = {
    {"ArgyllPath_TIFFGamut", CONFIG_STRING, "/usr/local/bin/tiffgamut", 0, 0.0},
    {"ArgyllPath_ICCLink", CONFIG_STRING, "/usr/local/bin/collink", 0, 0.0},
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
    {nullptr, CONFIG_NULL, nullptr, 0, 0.0},
};

// Strings whose default is null appear as commented-out lines, and floats carry six decimals, so
// 15.0 reads 15.000000.
inline const char kSettingsSection[] =
    "[VLSettings]\n"
    "ArgyllPath_TIFFGamut=/usr/local/bin/tiffgamut\n"
    "ArgyllPath_ICCLink=/usr/local/bin/collink\n"
    "SourceVC=md\n"
    "DestVC=pp\n"
    "GamutMode=-qm -G\n"
    "# SrcProfile=\n"
    "# DstProfile=\n"
    "Blur=0\n"
    "BlurRadius=15.000000\n"
    "Downsample=0\n"
    "DownsamplePercent=50.000000\n"
    "GamutReduce=0\n"
    "GamutReducePercent=90\n";
