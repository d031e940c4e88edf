/*
 * Limits a saved window rectangle to a monitor: WorkAreaFor picks the area by the rectangle's
 * centre, and FitInArea can then clamp the rectangle to that area.
 */
#include "gui/window_geometry.h"

#include <algorithm>
#include <cstdint>
#include <limits>

GdkRectangle FitInArea(GdkRectangle saved, const GdkRectangle& area) {
  GdkRectangle fitted;
  // The outer max keeps the upper bound at 1 or more, since std::clamp needs ordered bounds.
  fitted.width = std::clamp(saved.width, 1, std::max(area.width, 1));
  fitted.height = std::clamp(saved.height, 1, std::max(area.height, 1));
  // Needs the fitted width: with an area from 0 to 1920, a saved x of 1800 and width 800 give x
  // 1120.
  fitted.x = std::clamp(saved.x, area.x, area.x + std::max(area.width - fitted.width, 0));
  fitted.y = std::clamp(saved.y, area.y, area.y + std::max(area.height - fitted.height, 0));
  return fitted;
}

GdkRectangle WorkAreaFor(GdkDisplay* display, const GdkRectangle& saved) {
  // In 64 bits: the settings file may hold any int.
  auto centre = [](int start, int length) {
    // A negative length counts as zero, so the centre is then the start itself.
    const std::int64_t middle = std::int64_t(start) + std::max(length, 0) / 2;
    return int(std::clamp<std::int64_t>(middle, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
  };
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, centre(saved.x, saved.width),
                                                         centre(saved.y, saved.height));
  // A display that reports no monitor says nothing to fit to.
  if (!monitor) return saved;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}
