#pragma once
// What the window benchmarks share: a main window set up as the benchmark
// scripts arrange it (stand-in Argyll tools, Ghostscript's CMYK profile as
// the target) and the options dialog answered without a person.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

#include "gui/vl_gui.h"

inline void PumpEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Draws `view` once into an image of its size, as an expose would.
inline void Draw(GtkWidget* view) {
  cairo_surface_t* target = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
  cairo_t* cr = cairo_create(target);
  gtk_widget_draw(view, cr);
  cairo_destroy(cr);
  cairo_surface_destroy(target);
}

// Answers the options dialog with OK as soon as it is up.
inline gboolean AnswerOptions(gpointer) {
  GList* toplevels = gtk_window_list_toplevels();
  bool answered = false;
  for (GList* item = toplevels; item; item = item->next) {
    if (!GTK_IS_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
    answered = true;
  }
  g_list_free(toplevels);
  return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// The window of `gui`, whose tools are `tiffgamut` and `collink`, built and
// drawn once.
inline void BuildBenchWindow(VL_GUI& gui, const char* tiffgamut, const char* collink) {
  gui.LoadSettings();
  gui.settings.SetString("ArgyllPath_TIFFGamut", tiffgamut);
  gui.settings.SetString("ArgyllPath_ICCLink", collink);
  gui.settings.SetString("DstProfile", "ghostscript/default_cmyk.icc");
  gui.BuildWindow();
  PumpEvents();
}

// The start of a helper run as PHOTO TIFFGAMUT COLLINK RUNS with a display:
// the window of `gui` built (BuildBenchWindow) and PHOTO opened. Returns RUNS
// (at least 1), or 0 after printing the usage.
inline int StartBenchWindow(VL_GUI& gui, int argc, char** argv) {
  if (argc != 5 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: %s PHOTO TIFFGAMUT COLLINK RUNS (with a display)\n", argv[0]);
    return 0;
  }
  const int runs = std::max(1, std::atoi(argv[4]));
  BuildBenchWindow(gui, argv[2], argv[3]);
  gui.LoadImage(argv[1]);
  PumpEvents();
  return runs;
}

// Generate optimal devicelink... with the options as they are; true when
// the devicelink proof was made.
inline bool GenerateInBenchWindow(VL_GUI& gui) {
  g_timeout_add(10, AnswerOptions, nullptr);
  gui.GenerateDeviceLink();
  PumpEvents();
  return gui.GetPreview(VL_GUI::DEVICELINK_PROOF_PAGE) != nullptr;
}
