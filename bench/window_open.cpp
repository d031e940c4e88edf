// Window benchmark helper, driven by bench/window_open.sh (which starts a
// private Xvfb for it).
//
//   bench_window_open PHOTO TIFFGAMUT COLLINK RUNS
//
// The main window opens PHOTO as File > Open does (LoadImage) until both
// previews are made and the first is drawn, RUNS times; then a generation
// with the given (stand-in) tools fills the devicelink's two pages. Prints
// "open_seconds BEST", and the memory with the three full-resolution
// previews and the difference map held: "rssanon_kib N" and the process's
// peak, "hwm_kib N".

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "rss_peak.h"
#include "window_driver.h"

namespace {

long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: %s PHOTO TIFFGAMUT COLLINK RUNS (with a display)\n", argv[0]);
    return 2;
  }
  VL_GUI gui;
  BuildBenchWindow(gui, argv[2], argv[3]);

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

  if (!GenerateInBenchWindow(gui)) {
    std::fprintf(stderr, "the devicelink proof was not made\n");
    return 1;
  }
  std::printf("rssanon_kib %ld\nhwm_kib %ld\n", RssAnonKiB(), StatusKiB("VmHWM"));
  return 0;
}
