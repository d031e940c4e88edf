// Soft-proofing benchmark helper, driven by bench/proof_tools_run.sh (which
// starts a private Xvfb and makes the photo).
//
//   bench_proof_tools PHOTO TIFFGAMUT COLLINK RUNS
//
// The window opens PHOTO with Ghostscript's CMYK profile as the target and
// shows its normal proof; after a short pause (what a user takes to reach the
// menu, while the warning's transform is made in the background) the first
// gamut warning is switched on (View > Gamut Warning: the proof rendered);
// then the same without the pause, a switch-on at once after the plain proof
// was made anew for a flushed cache, which waits for the transform; then the
// normal proof is made again, plain and with the warning in turns, each the
// best of RUNS; and the warning is switched off and on again, which the
// proofs kept serve.
// Prints "NAME VALUE" lines.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "window_driver.h"

namespace {

constexpr int kPauseSeconds = 1;

double Seconds(const std::function<void()>& work) {
  const gint64 start = g_get_monotonic_time();
  work();
  return (g_get_monotonic_time() - start) / 1e6;
}


}  // namespace

int main(int argc, char** argv) {
  VL_GUI gui;
  const int runs = StartBenchWindow(gui, argc, argv);
  if (runs == 0) return 2;
  if (!gui.GetPreview(VL_GUI::NORMAL_PROOF_PAGE)) {
    std::fprintf(stderr, "the normal proof was not made\n");
    return 1;
  }
  GtkCheckMenuItem* warning = GTK_CHECK_MENU_ITEM(gui.GetMenuWidget("/MainMenu/ViewMenu/GamutWarning"));
  // The pause: the main loop runs, as it would while the user moves.
  const gint64 resume = g_get_monotonic_time() + kPauseSeconds * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < resume) {
    PumpEvents();
    g_usleep(10000);
  }
  const double first = Seconds([&] { gtk_check_menu_item_set_active(warning, TRUE); });
  gtk_check_menu_item_set_active(warning, FALSE);
  gui.GetTransformCache().Flush();
  gui.RenderNormalProof(nullptr);
  const double unpaused = Seconds([&] { gtk_check_menu_item_set_active(warning, TRUE); });
  // Taken in turns, so that a change in the machine's load meets both.
  double plain = 1e9, warned = 1e9;
  for (int run = 0; run < runs; ++run) {
    gtk_check_menu_item_set_active(warning, FALSE);
    plain = std::min(plain, Seconds([&] { gui.RenderNormalProof(nullptr); }));
    gtk_check_menu_item_set_active(warning, TRUE);
    warned = std::min(warned, Seconds([&] { gui.RenderNormalProof(nullptr); }));
  }
  // Both proofs are kept now: switching is a swap of pixbufs.
  gtk_check_menu_item_set_active(warning, FALSE);
  const double switched = Seconds([&] {
    gtk_check_menu_item_set_active(warning, TRUE);
    gtk_check_menu_item_set_active(warning, FALSE);
  });
  std::printf("first_gamut_warning_seconds %.3f\nfirst_gamut_warning_unpaused_seconds %.3f\n"
              "normal_proof_seconds %.3f\ngamut_warning_proof_seconds %.3f\ngamut_warning_ratio %.2f\n"
              "first_gamut_warning_ratio %.2f\nswitch_on_off_cached_ms %.1f\n",
              first, unpaused, plain, warned, warned / plain, first / plain, switched * 1000);
  return 0;
}
