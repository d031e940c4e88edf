// Zoom, scroll and side-by-side benchmark helper, driven by bench/zoom_run.sh
// (which starts a private Xvfb and makes the photo and stand-in tools).
//
//   bench_zoom PHOTO TIFFGAMUT COLLINK RUNS
//
// The window opens PHOTO and generates its devicelink; then, on the normal
// proof's page (the full-resolution preview), every zoom step from Best Fit
// up to 400 % and back down to 2 %, and wheel scrolls at several zooms, each
// timed from the step to the end of the view's first draw (the worst of RUNS
// rounds; the polish after it runs in between, as it does in use). Then the
// side-by-side view is shown and drawn: its time, and how many previews were
// made for it. Prints "NAME VALUE" lines.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "gui/pixbufview.h"
#include "window_driver.h"

namespace {

double Milliseconds(const std::function<void()>& work) {
  const gint64 start = g_get_monotonic_time();
  work();
  return (g_get_monotonic_time() - start) / 1000.0;
}

void Wheel(GtkWidget* view, GdkScrollDirection direction, guint state) {
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->scroll.direction = direction;
  event->scroll.x = gtk_widget_get_allocated_width(view) / 3.0;
  event->scroll.y = gtk_widget_get_allocated_height(view) / 3.0;
  event->scroll.state = state;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

int main(int argc, char** argv) {
  VL_GUI gui;
  const int runs = StartBenchWindow(gui, argc, argv);
  if (runs == 0) return 2;
  if (!GenerateInBenchWindow(gui)) {
    std::fprintf(stderr, "the devicelink proof was not made\n");
    return 1;
  }
  GtkNotebook* notebook = GTK_NOTEBOOK(gui.GetNotebook());
  gtk_notebook_set_current_page(notebook, VL_GUI::NORMAL_PROOF_PAGE);
  GtkWidget* widget = gui.GetView(VL_GUI::NORMAL_PROOF_PAGE);
  // A window of a photographer's size: the page about 1200 x 800.
  gtk_window_resize(GTK_WINDOW(gui.GetWindow()), 1220, 1000);
  while (gtk_widget_get_allocated_width(widget) < 1200) gtk_main_iteration();
  PumpEvents();
  PixbufView* view = PIXBUFVIEW(widget);
  GdkPixbuf* picture = pixbufview_get_pixbuf(view);
  std::printf("picture %dx%d view %dx%d\n", gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture),
              gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  Draw(widget);
  PumpEvents();

  double zoomworst = 0, scrollworst = 0;
  for (int run = 0; run < runs; ++run) {
    gui.BestFit();
    Draw(widget);
    PumpEvents();
    // Up to 400 %, then down to the smallest step.
    for (int direction : {1, -1}) {
      for (;;) {
        const double from = pixbufview_get_zoom(view);
        const double to = pixbufview_zoom_step(view, direction);
        if (to == from || (direction > 0 && from >= 4.0)) break;
        const double ms = Milliseconds([&] {
          pixbufview_zoom(view, to);
          Draw(widget);
        });
        if (run == 0) std::printf("zoom_%s_%g%% %.1f\n", direction > 0 ? "in" : "out", to * 100, ms);
        zoomworst = std::max(zoomworst, ms);
        PumpEvents();
      }
    }
    // Wheel scrolls, down and right, at zooms where the picture overflows.
    for (double zoom : {1.0 / 3, 1.0, 2.0}) {
      pixbufview_zoom(view, zoom);
      Draw(widget);
      PumpEvents();
      double worst = 0;
      for (int step = 0; step < 6; ++step) {
        const double ms = Milliseconds([&] {
          Wheel(widget, step % 2 ? GDK_SCROLL_RIGHT : GDK_SCROLL_DOWN, 0);
          Draw(widget);
        });
        worst = std::max(worst, ms);
        PumpEvents();
      }
      if (run == 0) std::printf("scroll_at_%g%% %.1f\n", zoom * 100, worst);
      scrollworst = std::max(scrollworst, worst);
    }
  }
  std::printf("zoom_step_worst %.1f\nscroll_worst %.1f\n", zoomworst, scrollworst);

  // Side by side: the two proofs' own pixbufs, nothing made again.
  GdkPixbuf* before[VL_GUI::PAGES];
  for (int page = 0; page < VL_GUI::PAGES; ++page) before[page] = gui.GetPreview(page);
  gui.BestFit();
  const double shown = Milliseconds([&] {
    gtk_menu_item_activate(GTK_MENU_ITEM(gui.GetMenuWidget("/MainMenu/ViewMenu/SideBySide")));
    while (gtk_widget_get_allocated_width(gui.GetCompareView(1)) < 2 ||
           !gtk_widget_get_mapped(gui.GetCompareView(1)))
      gtk_main_iteration();
    gtk_container_check_resize(GTK_CONTAINER(gui.GetWindow()));
    Draw(gui.GetCompareView(0));
    Draw(gui.GetCompareView(1));
  });
  int made = 0;
  for (int page = 0; page < VL_GUI::PAGES; ++page) made += gui.GetPreview(page) != before[page];
  const bool shared =
      pixbufview_get_pixbuf(PIXBUFVIEW(gui.GetCompareView(0))) == before[VL_GUI::NORMAL_PROOF_PAGE] &&
      pixbufview_get_pixbuf(PIXBUFVIEW(gui.GetCompareView(1))) == before[VL_GUI::DEVICELINK_PROOF_PAGE];
  std::printf("side_by_side_show_ms %.1f\nside_by_side_previews_made %d\nside_by_side_shares_pixbufs %d\n",
              shown, made, shared ? 1 : 0);
  // A zoom step in side by side redraws both panes.
  const double both = Milliseconds([&] {
    PixbufView* left = PIXBUFVIEW(gui.GetCompareView(0));
    pixbufview_zoom(left, pixbufview_zoom_step(left, 1));
    Draw(gui.GetCompareView(0));
    Draw(gui.GetCompareView(1));
  });
  std::printf("side_by_side_zoom_step_ms %.1f\n", both);
  return 0;
}
