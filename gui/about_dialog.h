#pragma once
// Help > About: the program's version and the Argyll tools it found.

#include <string>

#include <gtk/gtk.h>

// The first line `collink` prints about itself when run without arguments
// ("Link ICC profiles, Version 2.3.1"), or "" when `collink` (the configured
// path, nullptr or "" for none) cannot be run or says nothing within a few
// seconds.
std::string argyll_version_line(const char* collink);

// Runs the about dialog over `parent` (nullptr for none) until it is closed;
// `collink` is asked for the Argyll version shown.
void AboutDialog(GtkWindow* parent, const char* collink);
