#pragma once
// The main window's saved place and size, restored only as far as the
// screen of today allows: a settings file from a larger screen, a monitor
// that has gone, or a hand-edited value would otherwise open the window out
// of sight or larger than the screen.

#include <gtk/gtk.h>

// `saved` (position of the frame's top-left corner, size of the window)
// brought inside `area`: each side at least 1 and at most the area's, then
// moved the least distance that puts it wholly inside.
GdkRectangle FitInArea(GdkRectangle saved, const GdkRectangle& area);

// The work area (the monitor less panels and docks) of the monitor of
// `display` that holds the centre of `saved`, or the one nearest to it;
// `saved` itself when the display reports no monitor.
GdkRectangle WorkAreaFor(GdkDisplay* display, const GdkRectangle& saved);
