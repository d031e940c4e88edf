// The window's saved place and size restored within the screen: a place off
// the screen or a size larger than it (a settings file from a larger screen,
// or edited by hand) is brought inside the monitor's work area.

#include "gui/window_geometry.h"

#include <climits>
#include <cstdio>
#include <string>

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "gui/vl_gui.h"
#include "support/gtk_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

bool operator==(const GdkRectangle& a, const GdkRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::string Shown(const GdkRectangle& r) {
  return std::to_string(r.width) + " x " + std::to_string(r.height) + " at " + std::to_string(r.x) + ", " +
         std::to_string(r.y);
}

}  // namespace

// Each side no larger than the area's, then the least move that puts the
// window inside; a second monitor's area lies beside the first.
TEST(FitInArea, BringsTheWindowInsideTheArea) {
  const GdkRectangle screen{0, 0, 1600, 1200}, right{1920, 100, 1280, 1000};
  struct Case {
    const char* what;
    GdkRectangle saved, area, fitted;
  } cases[] = {
      {"inside stays", {30, 30, 600, 400}, screen, {30, 30, 600, 400}},
      {"far right and below", {5000, 5000, 600, 400}, screen, {1000, 800, 600, 400}},
      {"left of and above", {-3000, -20, 600, 400}, screen, {0, 0, 600, 400}},
      {"half over the edge", {1300, 1000, 600, 400}, screen, {1000, 800, 600, 400}},
      {"larger than the screen", {30, 30, 10000, 9000}, screen, {0, 0, 1600, 1200}},
      {"no size", {30, 30, 0, -5}, screen, {30, 30, 1, 1}},
      {"extreme values", {INT_MAX, INT_MIN, INT_MAX, INT_MAX}, screen, {0, 0, 1600, 1200}},
      {"on the second monitor", {1800, 50, 600, 400}, right, {1920, 100, 600, 400}},
      {"past the second monitor", {9000, 9000, 2000, 300}, right, {1920, 800, 1280, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GdkRectangle fitted = FitInArea(c.saved, c.area);
    EXPECT_TRUE(fitted == c.fitted) << Shown(fitted);
  }
}

// On the test's 1600 x 1200 screen, the window opened from settings files
// holding each of those places and sizes.
TEST(WindowGeometry, ARestoredWindowOpensWithinTheScreen) {
  // Wider than the window's content needs at its smallest, so that the
  // sizes are the settings' own.
  struct Case {
    const char* lines;
    GdkRectangle shown;
  } cases[] = {
      {"Win_X=30\nWin_Y=40\nWin_W=800\nWin_H=500\n", {30, 40, 800, 500}},
      {"Win_X=5000\nWin_Y=5000\nWin_W=800\nWin_H=500\n", {800, 700, 800, 500}},
      {"Win_X=-3000\nWin_Y=-3000\nWin_W=900\nWin_H=600\n", {0, 0, 900, 600}},
      {"Win_X=5000\nWin_Y=30\nWin_W=9000\nWin_H=7000\n", {0, 0, 1600, 1200}},
      // Narrower than the content: placed for the width it opens with.
      {"Win_X=1500\nWin_Y=30\nWin_W=10\nWin_H=10\n", {-1, 30, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    VL_GUI gui;
    const std::string settings = std::string("[UISettings]\n") + c.lines;
    wf::WriteBytes(gui.GetSettingsFile(), {settings.begin(), settings.end()});
    gui.LoadSettings();
    testing::internal::CaptureStderr();
    gui.BuildWindow();
    testing::internal::GetCapturedStderr();
    GtkWindow* window = GTK_WINDOW(gui.GetWindow());
    ASSERT_TRUE(gtk_fixtures::PumpUntil([&] {
      GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
      return shown && gdk_window_is_viewable(shown);
    }));
    gtk_fixtures::PumpEvents();
    // Where the X server has it, frame included.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &frame);
    if (c.shown.width > 0) {
      EXPECT_TRUE(frame == c.shown) << Shown(frame);
    } else {
      EXPECT_EQ(frame.y, c.shown.y);
      EXPECT_GT(frame.width, 10);
      EXPECT_EQ(frame.x + frame.width, 1600) << Shown(frame);
    }
    gui.SaveGeometry();
    EXPECT_EQ(gui.guiSettings.GetInt("Win_X"), frame.x);
    EXPECT_EQ(gui.guiSettings.GetInt("Win_W"), frame.width);
  }
  g_remove(VL_GUI().GetSettingsFile().c_str());
}
