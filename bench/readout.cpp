// Pointer readout and heat-map scale benchmark helper, driven by
// bench/readout_run.sh (which starts a private Xvfb and makes the photo and
// stand-in tools).
//
//   bench_readout PHOTO TIFFGAMUT COLLINK RUNS
//
// The window opens PHOTO and generates its devicelink; then RUNS x 200
// motion events at points spread over the normal proof's page (at Best Fit
// and at 100 %), each timed from the event to the status bar's text set
// (the label's "notify::label"); then every heat-map scale chosen in turn,
// timed to the end of the difference page's first draw. Prints "NAME VALUE"
// lines.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gui/pixbufview.h"
#include "window_driver.h"

namespace {

gint64 labelset = 0;

void OnLabelSet(GObject*, GParamSpec*, gpointer) { labelset = g_get_monotonic_time(); }

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

GtkWidget* FindLabel(GtkWidget* root, const char* text) {
  if (GTK_IS_LABEL(root) && g_str_has_prefix(gtk_label_get_text(GTK_LABEL(root)), text)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next)
    found = FindLabel(GTK_WIDGET(child->data), text);
  g_list_free(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: %s PHOTO TIFFGAMUT COLLINK RUNS (with a display)\n", argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[4]));
  VL_GUI gui;
  BuildBenchWindow(gui, argv[2], argv[3]);
  gui.LoadImage(argv[1]);
  PumpEvents();
  if (!GenerateInBenchWindow(gui)) {
    std::fprintf(stderr, "the devicelink proof was not made\n");
    return 1;
  }
  gtk_notebook_set_current_page(GTK_NOTEBOOK(gui.GetNotebook()), VL_GUI::NORMAL_PROOF_PAGE);
  GtkWidget* widget = gui.GetView(VL_GUI::NORMAL_PROOF_PAGE);
  gtk_window_resize(GTK_WINDOW(gui.GetWindow()), 1220, 1000);
  while (gtk_widget_get_allocated_width(widget) < 1200) gtk_main_iteration();
  PumpEvents();
  GdkPixbuf* picture = pixbufview_get_pixbuf(PIXBUFVIEW(widget));
  std::printf("picture %dx%d view %dx%d\n", gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture),
              gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));

  // The status bar's label: the one whose text the first motion sets.
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
  const int W = gtk_widget_get_allocated_width(widget), H = gtk_widget_get_allocated_height(widget);
  event->motion.x = W / 2.0;
  event->motion.y = H / 2.0;
  gtk_main_do_event(event);
  GtkWidget* label = FindLabel(gui.GetWindow(), "x ");
  if (!label) {
    std::fprintf(stderr, "no readout under the pointer\n");
    return 1;
  }
  g_signal_connect(label, "notify::label", G_CALLBACK(OnLabelSet), nullptr);

  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    for (bool fit : {true, false}) {
      if (fit)
        gui.BestFit();
      else
        pixbufview_zoom(PIXBUFVIEW(widget), 1.0);
      Draw(widget);
      PumpEvents();
      for (int i = 0; i < 200; ++i) {
        // A walk over the page, every event a new pixel.
        event->motion.x = 5 + (i * 37 % (W - 10));
        event->motion.y = 5 + (i * 53 % (H - 10));
        labelset = 0;
        const gint64 start = g_get_monotonic_time();
        gtk_main_do_event(event);
        if (labelset) times.push_back((labelset - start) / 1000.0);
      }
      PumpEvents();
    }
  }
  gdk_event_free(event);
  const double median = Percentile(times, 0.5), p99 = Percentile(times, 0.99);
  std::printf("readout_events %zu\nreadout_median_ms %.3f\nreadout_p99_ms %.3f\nreadout_p99_to_2ms %.2f\n",
              times.size(), median, p99, p99 / 2.0);

  // The heat-map scales, each from the map already read.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(gui.GetNotebook()), VL_GUI::DIFFERENCE_PAGE);
  GtkWidget* map = gui.GetView(VL_GUI::DIFFERENCE_PAGE);
  gui.BestFit();
  PumpEvents();
  Draw(map);
  GtkComboBox* chooser = GTK_COMBO_BOX(gui.GetDifferenceScaleChooser());
  double worst = 0;
  for (int run = 0; run < runs; ++run) {
    for (int entry : {0, 2, 3, 1}) {
      const gint64 start = g_get_monotonic_time();
      gtk_combo_box_set_active(chooser, entry);
      Draw(map);
      const double ms = (g_get_monotonic_time() - start) / 1000.0;
      if (run == 0) std::printf("scale_%d_ms %.1f\n", entry, ms);
      worst = std::max(worst, ms);
      PumpEvents();
    }
  }
  std::printf("scale_change_worst_ms %.1f\n", worst);
  return 0;
}
