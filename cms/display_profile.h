#pragma once
// The colour profile of the display GTK has open, as the X11 convention
// (the root window's _ICC_PROFILE property) publishes it.

#include <cstdint>
#include <vector>

// The profile bytes of GTK's default display; empty when there is no default
// display, it is not X11, or no profile is set on its root window.
std::vector<std::uint8_t> ReadDisplayProfile();
