// Difference page benchmark helper, driven by bench/difference_page.sh
// (which starts a private Xvfb for it).
//
//   bench_difference_page PHOTO TIFFGAMUT COLLINK RUNS
//
// The main window opens PHOTO and generates a devicelink with the given
// (stand-in) tools. Then, best of RUNS each: the devicelink proof as a
// generation makes it (the image converted through the devicelink into a
// Temp_Image, then RenderDeviceLinkProof), and the difference page (from
// the image and the devicelink until its pixbuf and figures exist). Prints
// "proof_seconds BEST", "difference_seconds BEST" and "figures TEXT".

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "workflow/apply_link.h"
#include "workflow/device_link.h"
#include "window_driver.h"

namespace {

double Best(int runs, const std::function<void()>& work) {
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    const gint64 start = g_get_monotonic_time();
    work();
    const double seconds = (g_get_monotonic_time() - start) / 1e6;
    if (run == 0 || seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: %s PHOTO TIFFGAMUT COLLINK RUNS (with a display)\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[4]);
  VL_GUI gui;
  BuildBenchWindow(gui, argv[2], argv[3]);
  gui.LoadImage(argv[1]);
  if (!GenerateInBenchWindow(gui) || !gui.GetPreview(VL_GUI::DIFFERENCE_PAGE)) {
    std::fprintf(stderr, "the generation made no difference page\n");
    return 1;
  }

  const double proof = Best(runs, [&] {
    Temp_Image image(gui, gui.CurrentRecipe(), *gui.GetDeviceLink(), nullptr);
    gui.RenderDeviceLinkProof(image);
  });
  const double difference = Best(runs, [&] { gui.RenderDeviceLinkDifference(nullptr); });
  if (!gui.GetPreview(VL_GUI::DEVICELINK_PROOF_PAGE) || !gui.GetPreview(VL_GUI::DIFFERENCE_PAGE)) {
    std::fprintf(stderr, "a page was not made\n");
    return 1;
  }
  std::printf("proof_seconds %.3f\ndifference_seconds %.3f\nfigures %s\n", proof, difference,
              gui.GetDifferenceFigures());
  return 0;
}
