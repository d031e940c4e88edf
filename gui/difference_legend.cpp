#include "gui/difference_legend.h"

#include <cstdio>
#include <memory>
#include <string>

#include "gui/glib_ptr.h"
#include "gui/difference_pixbuf.h"

namespace {

constexpr int kSegmentWidth = 64;  // from each mark of the scale to the next, and for "more"
constexpr int kBarHeight = 14;
constexpr int kTick = 3;          // the marks reach this far below the bar
constexpr int kCaptionGap = 10;   // between the caption and the bar
constexpr char kCaption[] = "ΔE2000";

// The grey under the legend's colours: that of a middle tone of the picture.
constexpr ISSample kLegendLightness = 32768;

using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;

struct Size {
  int width = 0;
  int height = 0;
};

LayoutPtr Layout(GtkWidget* widget, const std::string& text) {
  return LayoutPtr(gtk_widget_create_pango_layout(widget, text.c_str()));
}

Size PixelSize(const LayoutPtr& layout) {
  Size size;
  pango_layout_get_pixel_size(layout.get(), &size.width, &size.height);
  return size;
}

// The end of the scale a legend shows, kept on the widget.
constexpr char kTopKey[] = "difference-legend-top";

double Top(GtkWidget* widget) {
  const auto* top = static_cast<const double*>(g_object_get_data(G_OBJECT(widget), kTopKey));
  return top ? *top : kDifferenceDefaultTop;
}

// The text under the mark of scale point `i`: the last stands for it and all
// above. Two significant digits say a fitted scale's marks well enough.
std::string Mark(const std::vector<DifferenceStop>& scale, std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, scale[i].deltae >= 10 ? "%.0f" : "%.2g", scale[i].deltae);
  return text + std::string(i + 1 == scale.size() ? "+" : "");
}

void RequestSize(GtkWidget* area) {
  const std::vector<DifferenceStop> scale = difference_scale(Top(area));
  const Size caption = PixelSize(Layout(area, kCaption));
  const Size last = PixelSize(Layout(area, Mark(scale, scale.size() - 1)));
  const int bars = static_cast<int>(scale.size()) * kSegmentWidth;
  gtk_widget_set_size_request(area, caption.width + kCaptionGap + bars + last.width / 2,
                              kBarHeight + kTick + std::max(caption.height, last.height) + 4);
}

// What a screen reader is told of the legend: its caption and marks, as drawn
// ("ΔE2000: 0, 1, 2, 5, 10+").
void Describe(GtkWidget* area) {
  const std::vector<DifferenceStop> scale = difference_scale(Top(area));
  std::string text = std::string(kCaption) + ":";
  for (std::size_t i = 0; i < scale.size(); ++i) text += (i ? ", " : " ") + Mark(scale, i);
  atk_object_set_description(gtk_widget_get_accessible(area), text.c_str());
}

void SetColour(cairo_t* cr, const std::array<int, 3>& colour) {
  cairo_set_source_rgb(cr, colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0);
}

// The caption on the left, then the bar with the marks under it.
gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  const LayoutPtr caption = Layout(widget, kCaption);
  const Size captionsize = PixelSize(caption);
  const int bartop = (gtk_widget_get_allocated_height(widget) - kBarHeight - kTick - captionsize.height) / 2;
  gtk_render_layout(style, cr, 0, bartop + (kBarHeight - captionsize.height) / 2.0, caption.get());
  const double left = captionsize.width + kCaptionGap;

  const double top = Top(widget);
  const std::vector<DifferenceStop> scale = difference_scale(top);
  const int grey = difference_grey(kLegendLightness);
  for (std::size_t i = 0; i < scale.size(); ++i) {
    const double from = scale[i].deltae;
    const double to = i + 1 < scale.size() ? scale[i + 1].deltae : from;
    for (int x = 0; x < kSegmentWidth; ++x) {
      SetColour(cr, difference_colour(from + (to - from) * (x + 0.5) / kSegmentWidth, grey, top));
      cairo_rectangle(cr, left + i * kSegmentWidth + x, bartop, 1, kBarHeight);
      cairo_fill(cr);
    }
  }

  GdkRGBA foreground;
  gtk_style_context_get_color(style, gtk_widget_get_state_flags(widget), &foreground);
  for (std::size_t i = 0; i < scale.size(); ++i) {
    const double x = left + i * kSegmentWidth;
    gdk_cairo_set_source_rgba(cr, &foreground);
    cairo_rectangle(cr, x, bartop, 1, kBarHeight + kTick);
    cairo_fill(cr);
    const LayoutPtr mark = Layout(widget, Mark(scale, i));
    // Centred under its mark, but the first starts at the bar's edge.
    const double centre = i == 0 ? 0 : PixelSize(mark).width / 2.0;
    gtk_render_layout(style, cr, x - centre, bartop + kBarHeight + kTick, mark.get());
  }
  return FALSE;
}

}  // namespace

GtkWidget* difference_legend_new() {
  GtkWidget* area = gtk_drawing_area_new();
  RequestSize(area);
  Describe(area);
  g_signal_connect(area, "draw", G_CALLBACK(OnDraw), nullptr);
  return area;
}

void difference_legend_set_top(GtkWidget* legend, double top) {
  g_object_set_data_full(G_OBJECT(legend), kTopKey, new double(top),
                         [](gpointer data) { delete static_cast<double*>(data); });
  RequestSize(legend);
  Describe(legend);
  gtk_widget_queue_draw(legend);
}
