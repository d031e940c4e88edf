// Window benchmark helper, driven by bench/window_open.sh (which starts a
// private Xvfb for it).
//
//   bench_window_open PHOTO TIFFGAMUT COLLINK RUNS
//
// The main window opens PHOTO as File > Open does (LoadImage) until both
// previews are made and the first is drawn, RUNS times; then a generation
// with the given (stand-in) tools fills the third page. Prints
// "open_seconds BEST", and the memory with the three full-resolution
// previews held: "rssanon_kib N" and the process's peak, "hwm_kib N".

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtk/gtk.h>

#include "gui/vl_gui.h"
#include "rss_peak.h"

namespace {

long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}

void PumpEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Answers the options dialog with OK as soon as it is up.
gboolean AnswerOptions(gpointer) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: %s PHOTO TIFFGAMUT COLLINK RUNS (with a display)\n", argv[0]);
    return 2;
  }
  VL_GUI gui;
  gui.LoadSettings();
  gui.settings.SetString("ArgyllPath_TIFFGamut", argv[2]);
  gui.settings.SetString("ArgyllPath_ICCLink", argv[3]);
  gui.settings.SetString("DstProfile", "ghostscript/default_cmyk.icc");
  gui.BuildWindow();
  PumpEvents();

  double best = 0;
  for (int run = 0; run < std::atoi(argv[4]); ++run) {
    const gint64 start = g_get_monotonic_time();
    gui.LoadImage(argv[1]);
    PumpEvents();
    const double seconds = (g_get_monotonic_time() - start) / 1e6;
    if (run == 0 || seconds < best) best = seconds;
    if (!gui.GetPreview(0) || !gui.GetPreview(1)) {
      std::fprintf(stderr, "the previews were not made\n");
      return 1;
    }
  }
  std::printf("open_seconds %.3f\n", best);

  g_timeout_add(10, AnswerOptions, nullptr);
  gui.GenerateDeviceLink();
  PumpEvents();
  if (!gui.GetPreview(2)) {
    std::fprintf(stderr, "the devicelink proof was not made\n");
    return 1;
  }
  std::printf("rssanon_kib %ld\nhwm_kib %ld\n", RssAnonKiB(), StatusKiB("VmHWM"));
  return 0;
}
