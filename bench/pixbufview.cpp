// PixbufView benchmark helper, driven by bench/pixbufview_run.sh (which starts
// a private Xvfb for it).
//
//   bench_pixbufview [WIDTH HEIGHT]     default 6000 x 4000 (24 megapixels)
//
// A WIDTH x HEIGHT pixbuf in a 1200 x 800 view in fit mode: the time of the
// first draw after the pixbuf is set, of the polish the idle handler does
// after it, and of the first draw after each of a series of resizes (the
// view's own size allocation, then its draw, as in a real resize), against
// what a naive view does for each: gdk_pixbuf_scale_simple from the full
// pixbuf with GDK_INTERP_BILINEAR, then the same paint. Prints one line per
// figure: "NAME ours_ms naive_ms".

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <gtk/gtk.h>

#include "gui/pixbufview.h"

namespace {

constexpr int kViewWidth = 1200;
constexpr int kViewHeight = 800;
constexpr int kRuns = 5;

double Milliseconds(const std::function<void()>& work) {
  const gint64 start = g_get_monotonic_time();
  work();
  return (g_get_monotonic_time() - start) / 1000.0;
}

// A photograph-like picture: smooth gradients with fine noise, so that no
// scaler gets away with flat areas.
GdkPixbuf* TestPicture(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    guchar* p = pixels + std::size_t(y) * stride;
    for (int x = 0; x < width; ++x, p += 3) {
      noise = noise * 1664525u + 1013904223u;
      const int n = int(noise >> 28) - 8;
      p[0] = guchar(std::clamp(x * 255 / width + n, 0, 255));
      p[1] = guchar(std::clamp(y * 255 / height + n, 0, 255));
      p[2] = guchar(std::clamp((x + y) * 255 / (width + height) + n, 0, 255));
    }
  }
  return pixbuf;
}

struct Fit {
  int width, height;
};
Fit FitSize(int W, int H, int w, int h) {
  Fit fit{int(std::int64_t(H) * w / h), H};
  if (fit.width > W) fit = {W, int(std::int64_t(W) * h / w)};
  return fit;
}

// What a naive view does at every draw after a change.
double NaiveDraw(GdkPixbuf* full, int W, int H) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    best = std::min(best, Milliseconds([&] {
      const Fit fit = FitSize(W, H, gdk_pixbuf_get_width(full), gdk_pixbuf_get_height(full));
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, fit.width, fit.height, GDK_INTERP_BILINEAR);
      cairo_t* cr = cairo_create(target);
      gdk_cairo_set_source_pixbuf(cr, scaled, (W - fit.width) / 2, (H - fit.height) / 2);
      cairo_paint(cr);
      cairo_destroy(cr);
      g_object_unref(scaled);
    }));
  }
  cairo_surface_destroy(target);
  return best;
}

double Draw(GtkWidget* view) {
  const int W = gtk_widget_get_allocated_width(view);
  const int H = gtk_widget_get_allocated_height(view);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* cr = cairo_create(target);
  const double ms = Milliseconds([&] { gtk_widget_draw(view, cr); });
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  return ms;
}

void Allocate(GtkWidget* view, int W, int H) {
  GtkAllocation allocation{0, 0, W, H};
  gtk_widget_size_allocate(view, &allocation);
}

double RunIdle() {
  return Milliseconds([] {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_pixbufview: no display\n");
    return 1;
  }
  const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
  const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
  GdkPixbuf* full = TestPicture(width, height);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kViewWidth, kViewHeight);
  GtkWidget* view = pixbufview_new(nullptr, true);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  while (gtk_widget_get_allocated_width(view) != kViewWidth || !gtk_widget_get_mapped(view))
    gtk_main_iteration();
  RunIdle();

  // The first draw of a new picture, best and worst of a few.
  std::vector<double> first;
  double polish = 0;
  for (int run = 0; run < kRuns; ++run) {
    pixbufview_set_pixbuf(PIXBUFVIEW(view), full);
    first.push_back(Draw(view));
    polish = std::max(polish, RunIdle());
  }
  const double naivefirst = NaiveDraw(full, kViewWidth, kViewHeight);
  std::printf("first_draw_best %.1f %.1f\n", *std::min_element(first.begin(), first.end()), naivefirst);
  std::printf("first_draw_worst %.1f %.1f\n", *std::max_element(first.begin(), first.end()), naivefirst);
  std::printf("polish_idle_worst %.1f -\n", polish);

  // Resizes as a user drags a window edge, then a maximise past the size the
  // reduced copy was made for, then back. Each first draw at the new size
  // is timed; the idle polish runs between resizes, as it does in use.
  const Fit sizes[] = {{1150, 780}, {1100, 760}, {1000, 700}, {900, 640}, {800, 600},
                       {1200, 800}, {1600, 1100}, {1200, 800}, {700, 500}, {1200, 800}};
  double worst = 0;
  double naiveworst = 0;
  for (const Fit& size : sizes) {
    Allocate(view, size.width, size.height);
    const double ms = Draw(view);
    const double naive = NaiveDraw(full, size.width, size.height);
    std::printf("resize_%dx%d %.1f %.1f\n", size.width, size.height, ms, naive);
    worst = std::max(worst, ms);
    naiveworst = std::max(naiveworst, naive);
    RunIdle();
  }
  std::printf("resize_worst %.1f %.1f\n", worst, naiveworst);

  gtk_widget_destroy(window);
  g_object_unref(full);
  return 0;
}
