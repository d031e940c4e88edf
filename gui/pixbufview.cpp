#include "gui/pixbufview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "gui/changed_signal.h"
#include "gui/glib_ptr.h"

namespace {

struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

struct PixbufViewPrivate {
  PixbufPtr pixbuf;
  // Reduced copies of the pixbuf, ready for cairo, by how often it was halved.
  // A fitted picture is scaled from the copy that is halved as often as it
  // still covers the picture's size, so a redraw after a resize costs in the
  // size of the view, not of the image. Copies are made as sizes need them.
  std::map<int, SurfacePtr> reduced;
  // The fitted picture, or the part of the zoomed picture in view, at device
  // resolution, and whether it was made with the good filter or is a fast
  // first draw waiting for the polish. A zoomed part is known by its zoom
  // (0 for the fitted picture) and its offsets too.
  SurfacePtr scaled;
  int scaledwidth = 0;
  int scaledheight = 0;
  double scaledzoom = 0;
  int scaledx = 0;
  int scaledy = 0;
  bool polished = false;
  bool dirty = false;  // the fitted picture must be made again
  bool fit = true;
  double zoom = 1.0;  // outside fit mode
  double zoomscroll = 0;  // smooth Ctrl+wheel motion not yet a zoom step
  int xoffset = 0;
  int yoffset = 0;
  bool dragging = false;
  int lastx = 0;
  int lasty = 0;
  guint polishsource = 0;
  std::string hint;
};

enum { CHANGED, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

// Fit and offset arithmetic is done in 64 bits: a view's side times an image's
// side overflows an int.
struct Extent {
  std::int64_t width;
  std::int64_t height;
};

// The part of the zoomed picture a draw shows, in device pixels: the zoom
// (device pixels per picture pixel), the part's top-left pixel in the
// zoomed picture and its size.
struct Zoomed {
  double zoom;
  int x, y, width, height;
};

constexpr double kZoomSteps[] = {1.0 / 50, 1.0 / 20, 1.0 / 10, 1.0 / 5, 1.0 / 3, 1.0 / 2, 2.0 / 3,
                                 1.0,      1.5,      2.0,      3.0,     4.0,     5.0,     10.0,
                                 20.0};
// A wheel step pans by this many pixels.
constexpr double kWheelPan = 64;

// The largest size of the picture's shape that fits W x H, truncated as the
// views have always done it (small pictures are enlarged).
Extent FitSize(std::int64_t W, std::int64_t H, std::int64_t w, std::int64_t h) {
  Extent fit{H * w / h, H};
  if (fit.width > W) fit = {W, W * h / w};
  return fit;
}

}  // namespace

G_DEFINE_TYPE_WITH_PRIVATE(PixbufView, pixbufview, GTK_TYPE_WIDGET)

namespace {

PixbufViewPrivate* Private(PixbufView* view) {
  return static_cast<PixbufViewPrivate*>(pixbufview_get_instance_private(view));
}

// The argument checks of the class handlers, reported like GLib's own with
// the handler's signature.
#define PIXBUFVIEW_CHECK(expression, value)                                          \
  do {                                                                               \
    if (!(expression)) {                                                             \
      g_return_if_fail_warning(G_LOG_DOMAIN, __PRETTY_FUNCTION__, #expression);      \
      return value;                                                                  \
    }                                                                                \
  } while (0)

// nullptr for nullptr (a scaling that could not get its memory).
SurfacePtr SurfaceFrom(GdkPixbuf* pixbuf, GtkWidget* widget) {
  if (!pixbuf) return nullptr;
  return SurfacePtr(gdk_cairo_surface_create_from_pixbuf(pixbuf, 1, gtk_widget_get_window(widget)));
}

// `source` scaled to `width` x `height` by cairo. Its bilinear filter is
// fast at any ratio; its good filter averages every source pixel a target
// pixel covers, and is fast only at exact halvings.
SurfacePtr ScaleSurface(cairo_surface_t* source, int width, int height, cairo_filter_t filter) {
  SurfacePtr target(cairo_image_surface_create(cairo_image_surface_get_format(source), width, height));
  cairo_t* cr = cairo_create(target.get());
  cairo_scale(cr, static_cast<double>(width) / cairo_image_surface_get_width(source),
              static_cast<double>(height) / cairo_image_surface_get_height(source));
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), filter);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return target;
}

void StopPolish(PixbufViewPrivate* p) {
  if (p->polishsource) g_source_remove(p->polishsource);
  p->polishsource = 0;
}

// How often the pixbuf can be halved and still cover `width` x `height`.
int Halvings(GdkPixbuf* pixbuf, int width, int height) {
  int w = gdk_pixbuf_get_width(pixbuf);
  int h = gdk_pixbuf_get_height(pixbuf);
  int halvings = 0;
  while (w / 2 >= width && h / 2 >= height) {
    w /= 2;
    h /= 2;
    ++halvings;
  }
  return halvings;
}

// The reduced copy halved `halvings` times, made by halving the nearest finer
// copy there is; nullptr when there is none to make it from.
cairo_surface_t* ReducedCopy(PixbufViewPrivate* p, int halvings) {
  auto found = p->reduced.find(halvings);
  if (found != p->reduced.end()) return found->second.get();
  auto finer = p->reduced.lower_bound(halvings);
  if (finer == p->reduced.begin()) return nullptr;
  --finer;
  cairo_surface_t* copy = finer->second.get();
  for (int level = finer->first + 1; level <= halvings; ++level) {
    p->reduced[level] = ScaleSurface(copy, cairo_image_surface_get_width(copy) / 2,
                                     cairo_image_surface_get_height(copy) / 2, CAIRO_FILTER_GOOD);
    copy = p->reduced[level].get();
  }
  return copy;
}

// The reduced copy halved `halvings` times, made from a finer copy or, when
// there is none, by averaging the pixbuf with GdkPixbuf; nullptr when the
// memory is not there.
cairo_surface_t* MakeReducedCopy(PixbufView* view, int halvings) {
  PixbufViewPrivate* p = Private(view);
  if (cairo_surface_t* reduced = ReducedCopy(p, halvings)) return reduced;
  GdkPixbuf* pixbuf = p->pixbuf.get();
  PixbufPtr made(gdk_pixbuf_scale_simple(pixbuf, gdk_pixbuf_get_width(pixbuf) >> halvings,
                                         gdk_pixbuf_get_height(pixbuf) >> halvings,
                                         GDK_INTERP_BILINEAR));
  SurfacePtr copy = SurfaceFrom(made.get(), GTK_WIDGET(view));
  if (!copy) return nullptr;
  return (p->reduced[halvings] = std::move(copy)).get();
}

void SetScaled(PixbufViewPrivate* p, SurfacePtr scaled, int width, int height, bool polished,
               double zoom = 0, int x = 0, int y = 0) {
  p->scaled = std::move(scaled);
  p->scaledwidth = width;
  p->scaledheight = height;
  p->scaledzoom = zoom;
  p->scaledx = x;
  p->scaledy = y;
  p->polished = polished;
}

void MakeZoomed(PixbufView* view, const Zoomed& part, bool polished);

// The fitted picture of `width` x `height` device pixels made well: from the
// pixbuf when it is at most twice that size, else from the reduced copy of
// the right level, which is made first (from a finer copy, or by averaging
// the pixbuf with GdkPixbuf) when it is not there yet.
void MakePolished(PixbufView* view, int width, int height) {
  PixbufViewPrivate* p = Private(view);
  GdkPixbuf* pixbuf = p->pixbuf.get();
  const int halvings = Halvings(pixbuf, width, height);
  if (halvings == 0) {
    PixbufPtr scaled(gdk_pixbuf_scale_simple(pixbuf, width, height, GDK_INTERP_BILINEAR));
    SetScaled(p, SurfaceFrom(scaled.get(), GTK_WIDGET(view)), width, height, true);
    return;
  }
  cairo_surface_t* reduced = MakeReducedCopy(view, halvings);
  if (!reduced) return;
  SetScaled(p, ScaleSurface(reduced, width, height, CAIRO_FILTER_GOOD), width, height, true);
}

gboolean Polish(gpointer data) {
  PixbufView* view = PIXBUFVIEW(data);
  PixbufViewPrivate* p = Private(view);
  p->polishsource = 0;
  if (p->pixbuf && p->scaled && !p->polished) {
    if (p->scaledzoom > 0)
      MakeZoomed(view, {p->scaledzoom, p->scaledx, p->scaledy, p->scaledwidth, p->scaledheight},
                 true);
    else
      MakePolished(view, p->scaledwidth, p->scaledheight);
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }
  return G_SOURCE_REMOVE;
}

// The part of the zoomed picture a draw shows. Below half size it is made
// from the reduced copy that still covers the zoomed picture (cairo's
// bilinear filter when fast, its good filter when polished), otherwise from
// the pixbuf by GdkPixbuf, which reads only the pixels shown (nearest
// neighbour when fast, bilinear when polished). A fast part whose reduced
// copy is not made yet comes from the pixbuf too; the polish makes the copy.
void MakeZoomed(PixbufView* view, const Zoomed& part, bool polished) {
  PixbufViewPrivate* p = Private(view);
  GdkPixbuf* pixbuf = p->pixbuf.get();
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  const int halvings = Halvings(pixbuf, static_cast<int>(std::ceil(w * part.zoom)),
                                static_cast<int>(std::ceil(h * part.zoom)));
  cairo_surface_t* reduced = nullptr;
  if (halvings > 0) reduced = polished ? MakeReducedCopy(view, halvings) : ReducedCopy(p, halvings);
  if (reduced) {
    SurfacePtr target(cairo_image_surface_create(cairo_image_surface_get_format(reduced),
                                                 part.width, part.height));
    cairo_t* cr = cairo_create(target.get());
    cairo_translate(cr, -part.x, -part.y);
    cairo_scale(cr, part.zoom * w / cairo_image_surface_get_width(reduced),
                part.zoom * h / cairo_image_surface_get_height(reduced));
    cairo_set_source_surface(cr, reduced, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), polished ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    SetScaled(p, std::move(target), part.width, part.height, polished, part.zoom, part.x, part.y);
    return;
  }
  PixbufPtr made(gdk_pixbuf_new(GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(pixbuf), 8, part.width,
                                part.height));
  if (!made) return;
  gdk_pixbuf_scale(pixbuf, made.get(), 0, 0, part.width, part.height, -part.x, -part.y, part.zoom,
                   part.zoom, polished ? GDK_INTERP_BILINEAR : GDK_INTERP_NEAREST);
  SetScaled(p, SurfaceFrom(made.get(), GTK_WIDGET(view)), part.width, part.height, polished,
            part.zoom, part.x, part.y);
}

// The fitted picture for a draw, made fast: from a small pixbuf with the
// good filter at once; else with cairo's bilinear filter from the reduced
// copy, or, when there is none yet, with the nearest-neighbour filter from
// the pixbuf (which reads only the pixels it shows). An idle handler then
// polishes the fast picture.
void MakeScaled(PixbufView* view, int width, int height) {
  PixbufViewPrivate* p = Private(view);
  StopPolish(p);
  const int halvings = Halvings(p->pixbuf.get(), width, height);
  if (halvings == 0) {
    MakePolished(view, width, height);
    return;
  }
  if (cairo_surface_t* reduced = ReducedCopy(p, halvings)) {
    SetScaled(p, ScaleSurface(reduced, width, height, CAIRO_FILTER_BILINEAR), width, height, false);
  } else {
    PixbufPtr scaled(gdk_pixbuf_scale_simple(p->pixbuf.get(), width, height, GDK_INTERP_NEAREST));
    SetScaled(p, SurfaceFrom(scaled.get(), GTK_WIDGET(view)), width, height, false);
  }
  p->polishsource = g_idle_add(Polish, view);
}

// Drops the made picture when its size went stale; whether there is a
// pixbuf to draw.
bool TakeScaled(PixbufViewPrivate* p) {
  if (p->dirty) {
    p->scaled.reset();
    p->dirty = false;
  }
  return p->pixbuf != nullptr;
}

// The made picture, in device pixels, at (x, y) in the view.
void PaintScaled(PixbufViewPrivate* p, cairo_t* cr, double x, double y, int scale) {
  if (!p->scaled) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, 1.0 / scale, 1.0 / scale);
  cairo_set_source_surface(cr, p->scaled.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

void DrawFitted(PixbufView* view, cairo_t* cr, int W, int H) {
  PixbufViewPrivate* p = Private(view);
  if (!TakeScaled(p)) return;
  const Extent fit = FitSize(W, H, gdk_pixbuf_get_width(p->pixbuf.get()),
                             gdk_pixbuf_get_height(p->pixbuf.get()));
  if (fit.width < 1 || fit.height < 1) return;
  // The picture is made at device resolution, so that it is sharp on a
  // scaled (HiDPI) screen; the geometry stays in logical pixels.
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
  const int width = static_cast<int>(fit.width) * scale;
  const int height = static_cast<int>(fit.height) * scale;
  if (!p->scaled || p->scaledwidth != width || p->scaledheight != height)
    MakeScaled(view, width, height);
  PaintScaled(p, cr, static_cast<double>((W - fit.width) / 2),
              static_cast<double>((H - fit.height) / 2), scale);
}

// One axis of the full-size view: a picture narrower than the view is
// centred; a wider one shows from the offset, which is kept inside it.
void PlaceAxis(int view, int picture, int& offset, int& source, int& destination) {
  if (picture < view) {
    destination = (view - picture) / 2;
    source = 0;
  } else {
    offset = std::clamp(offset, 0, picture - view);
    source = offset;
    destination = 0;
  }
}

// The part of a picture of `zw` x `zh` shown in a W x H view at the offsets
// (kept inside it): its first pixel, where it goes and its size; false when
// nothing shows.
bool PlaceVisible(PixbufViewPrivate* p, int W, int H, int zw, int zh, int& sx, int& sy, int& dx,
                  int& dy, int& width, int& height) {
  PlaceAxis(W, zw, p->xoffset, sx, dx);
  PlaceAxis(H, zh, p->yoffset, sy, dy);
  width = std::min(zw - sx, W - dx);
  height = std::min(zh - sy, H - dy);
  return width >= 1 && height >= 1;
}

// The zoomed picture's side, at least a pixel.
int ZoomedSide(int side, double zoom) {
  return static_cast<int>(std::max<long long>(1, std::llround(side * zoom)));
}

// Full size is drawn straight from the pixbuf; other zooms from a part made
// for the view, kept until the zoom, the offsets or the size change.
void DrawZoomed(PixbufView* view, cairo_t* cr, int W, int H) {
  PixbufViewPrivate* p = Private(view);
  if (!TakeScaled(p)) return;
  int sx, sy, dx, dy, width, height;
  if (!PlaceVisible(p, W, H, ZoomedSide(gdk_pixbuf_get_width(p->pixbuf.get()), p->zoom),
                    ZoomedSide(gdk_pixbuf_get_height(p->pixbuf.get()), p->zoom), sx, sy, dx, dy,
                    width, height))
    return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
  const Zoomed part{p->zoom * scale, sx * scale, sy * scale, width * scale, height * scale};
  if (!p->scaled || p->scaledzoom != part.zoom || p->scaledx != part.x || p->scaledy != part.y ||
      p->scaledwidth != part.width || p->scaledheight != part.height) {
    StopPolish(p);
    MakeZoomed(view, part, false);
    p->polishsource = g_idle_add(Polish, view);
  }
  PaintScaled(p, cr, dx, dy, scale);
}

// The scale shown and, per axis, where the picture starts in the view and
// the offset into it, as the next draw places them.
struct Placement {
  double xscale = 0, yscale = 0;
  std::int64_t dx = 0, dy = 0, xoffset = 0, yoffset = 0;
};
Placement Place(PixbufView* view) {
  PixbufViewPrivate* p = Private(view);
  Placement place;
  if (!p->pixbuf) return place;
  const std::int64_t W = gtk_widget_get_allocated_width(GTK_WIDGET(view));
  const std::int64_t H = gtk_widget_get_allocated_height(GTK_WIDGET(view));
  const std::int64_t w = gdk_pixbuf_get_width(p->pixbuf.get());
  const std::int64_t h = gdk_pixbuf_get_height(p->pixbuf.get());
  if (p->fit) {
    if (W < 1 || H < 1) return place;
    const Extent fit = FitSize(W, H, w, h);
    place.xscale = static_cast<double>(fit.width) / w;
    place.yscale = static_cast<double>(fit.height) / h;
    place.dx = (W - fit.width) / 2;
    place.dy = (H - fit.height) / 2;
    return place;
  }
  place.xscale = place.yscale = p->zoom;
  auto axis = [](std::int64_t view, std::int64_t picture, int offset, std::int64_t& start,
                 std::int64_t& shown) {
    if (picture < view) {
      start = (view - picture) / 2;
      shown = 0;
    } else {
      start = 0;
      shown = std::clamp<std::int64_t>(offset, 0, picture - view);
    }
  };
  axis(W, ZoomedSide(static_cast<int>(w), p->zoom), p->xoffset, place.dx, place.xoffset);
  axis(H, ZoomedSide(static_cast<int>(h), p->zoom), p->yoffset, place.dy, place.yoffset);
  return place;
}

void DrawFullSize(PixbufView* view, cairo_t* cr, int W, int H) {
  PixbufViewPrivate* p = Private(view);
  if (!p->pixbuf) return;
  int sx, sy, dx, dy, width, height;
  if (!PlaceVisible(p, W, H, gdk_pixbuf_get_width(p->pixbuf.get()),
                    gdk_pixbuf_get_height(p->pixbuf.get()), sx, sy, dx, dy, width, height))
    return;
  // Only the visible region is converted for cairo.
  PixbufPtr region(gdk_pixbuf_new_subpixbuf(p->pixbuf.get(), sx, sy, width, height));
  gdk_cairo_set_source_pixbuf(cr, region.get(), dx, dy);
  cairo_paint(cr);
}

// The hint in the middle of an empty view, in the theme's text colour, dimmed
// as placeholder text is; cut short rather than wider than the view.
void DrawHint(GtkWidget* widget, cairo_t* cr, const std::string& hint, int W, int H) {
  if (hint.empty()) return;
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, hint.c_str());
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_width(layout, std::max(1, W - 24) * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA colour;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  colour.alpha *= 0.6;
  cairo_save(cr);
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_move_to(cr, 12, (H - height) / 2);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace

// The class handlers keep file scope outside the anonymous namespace, so that
// their argument checks name them by their plain signatures.

static void pixbufview_destroy(GtkWidget* widget) {
  PIXBUFVIEW_CHECK(widget != NULL, );
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), );
  StopPolish(Private(PIXBUFVIEW(widget)));
  if (GTK_WIDGET_CLASS(pixbufview_parent_class)->destroy)
    GTK_WIDGET_CLASS(pixbufview_parent_class)->destroy(widget);
}

static void pixbufview_realize(GtkWidget* widget) {
  PIXBUFVIEW_CHECK(widget != NULL, );
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), );
  gtk_widget_set_realized(widget, TRUE);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.x = allocation.x;
  attributes.y = allocation.y;
  attributes.width = allocation.width;
  attributes.height = allocation.height;
  attributes.visual = gtk_widget_get_visual(widget);
  attributes.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK |
                          GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK |
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                          GDK_SMOOTH_SCROLL_MASK;
  GdkWindow* window = gdk_window_new(gtk_widget_get_parent_window(widget), &attributes,
                                     GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
  gtk_widget_register_window(widget, window);
  gtk_widget_set_window(widget, window);
}

static void pixbufview_get_preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
  PIXBUFVIEW_CHECK(widget != NULL, );
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), );
  *minimum = *natural = 128;
}

static void pixbufview_get_preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
  PIXBUFVIEW_CHECK(widget != NULL, );
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), );
  *minimum = *natural = 128;
}

static void pixbufview_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  PIXBUFVIEW_CHECK(widget != NULL, );
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), );
  PIXBUFVIEW_CHECK(allocation != NULL, );
  GtkAllocation previous;
  gtk_widget_get_allocation(widget, &previous);
  gtk_widget_set_allocation(widget, allocation);
  if (gtk_widget_get_realized(widget)) {
    gdk_window_move_resize(gtk_widget_get_window(widget), allocation->x, allocation->y,
                           allocation->width, allocation->height);
    // A mere move keeps the fitted picture (and its polish).
    if (previous.width != allocation->width || previous.height != allocation->height)
      Private(PIXBUFVIEW(widget))->dirty = true;
  }
}

static gboolean pixbufview_button_press(GtkWidget* widget, GdkEventButton* event) {
  PIXBUFVIEW_CHECK(widget != NULL, FALSE);
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), FALSE);
  PIXBUFVIEW_CHECK(event != NULL, FALSE);
  if (event->button == 1) {
    PixbufViewPrivate* p = Private(PIXBUFVIEW(widget));
    p->dragging = true;
    p->lastx = static_cast<int>(event->x);
    p->lasty = static_cast<int>(event->y);
    gtk_grab_add(widget);
  }
  return FALSE;
}

static gboolean pixbufview_button_release(GtkWidget* widget, GdkEventButton* event) {
  PIXBUFVIEW_CHECK(widget != NULL, FALSE);
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), FALSE);
  PIXBUFVIEW_CHECK(event != NULL, FALSE);
  PixbufViewPrivate* p = Private(PIXBUFVIEW(widget));
  if (event->button == 1 && p->dragging) {
    p->dragging = false;
    gtk_grab_remove(widget);
  }
  if (event->button == 3) {
    p->fit = !p->fit;
    p->zoom = 1.0;
    if (p->pixbuf) {
      // The point under the pointer in the fitted picture becomes the centre
      // of the full-size view (the draw keeps the offsets inside the picture).
      const std::int64_t W = gtk_widget_get_allocated_width(widget);
      const std::int64_t H = gtk_widget_get_allocated_height(widget);
      const std::int64_t w = gdk_pixbuf_get_width(p->pixbuf.get());
      const std::int64_t h = gdk_pixbuf_get_height(p->pixbuf.get());
      const Extent fit = FitSize(W, H, w, h);
      const std::int64_t px = static_cast<std::int64_t>(event->x);
      const std::int64_t py = static_cast<std::int64_t>(event->y);
      if (w > W && fit.width > 0)
        p->xoffset = static_cast<int>((px - (W - fit.width) / 2) * w / fit.width - W / 2);
      if (h > H && fit.height > 0)
        p->yoffset = static_cast<int>((py - (H - fit.height) / 2) * h / fit.height - H / 2);
      gtk_widget_queue_draw(widget);
    }
  }
  g_signal_emit(widget, signals[CHANGED], 0);
  return FALSE;
}

static gboolean pixbufview_motion_notify(GtkWidget* widget, GdkEventMotion* event) {
  PIXBUFVIEW_CHECK(widget != NULL, FALSE);
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), FALSE);
  PIXBUFVIEW_CHECK(event != NULL, FALSE);
  PixbufViewPrivate* p = Private(PIXBUFVIEW(widget));
  if (!p->dragging || p->fit) return FALSE;
  int x = static_cast<int>(event->x);
  int y = static_cast<int>(event->y);
  // A motion hint stands for all the motion since the last one: ask where the
  // pointer is now, and for the next hint.
  if (event->is_hint && event->device)
    gdk_window_get_device_position(event->window, event->device, &x, &y, nullptr);
  gdk_event_request_motions(event);
  p->xoffset = std::max(0, p->xoffset + p->lastx - x);
  p->yoffset = std::max(0, p->yoffset + p->lasty - y);
  p->lastx = x;
  p->lasty = y;
  gtk_widget_queue_draw(widget);
  return FALSE;
}

static gboolean pixbufview_scroll(GtkWidget* widget, GdkEventScroll* event) {
  PIXBUFVIEW_CHECK(widget != NULL, FALSE);
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), FALSE);
  PIXBUFVIEW_CHECK(event != NULL, FALSE);
  PixbufView* view = PIXBUFVIEW(widget);
  PixbufViewPrivate* p = Private(view);
  double dx = 0, dy = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP: dy = -1; break;
    case GDK_SCROLL_DOWN: dy = 1; break;
    case GDK_SCROLL_LEFT: dx = -1; break;
    case GDK_SCROLL_RIGHT: dx = 1; break;
    case GDK_SCROLL_SMOOTH: dx = event->delta_x; dy = event->delta_y; break;
  }
  if (event->state & GDK_CONTROL_MASK) {
    // A touchpad's smooth motion zooms a step once it adds up to a wheel's.
    p->zoomscroll += dy;
    if (std::abs(p->zoomscroll) < 1) return TRUE;
    const int direction = p->zoomscroll < 0 ? 1 : -1;
    p->zoomscroll = 0;
    pixbufview_zoom_at(view, pixbufview_zoom_step(view, direction), event->x, event->y);
    return TRUE;
  }
  if (p->fit || !p->pixbuf) return FALSE;
  if (event->state & GDK_SHIFT_MASK) std::swap(dx, dy);
  // The offsets move from where the picture is now, so that a wheel turned
  // past an edge does not pile up offsets to turn back first.
  const Placement place = Place(view);
  p->xoffset = static_cast<int>(place.xoffset + std::lround(dx * kWheelPan));
  p->yoffset = static_cast<int>(place.yoffset + std::lround(dy * kWheelPan));
  const Placement moved = Place(view);
  p->xoffset = static_cast<int>(moved.xoffset);
  p->yoffset = static_cast<int>(moved.yoffset);
  gtk_widget_queue_draw(widget);
  g_signal_emit(widget, signals[CHANGED], 0);
  return TRUE;
}

static gboolean pixbufview_expose(GtkWidget* widget, cairo_t* cr) {
  PIXBUFVIEW_CHECK(widget != NULL, FALSE);
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), FALSE);
  PIXBUFVIEW_CHECK(cr != NULL, FALSE);
  PixbufView* view = PIXBUFVIEW(widget);
  const int W = gtk_widget_get_allocated_width(widget);
  const int H = gtk_widget_get_allocated_height(widget);
  gtk_render_background(gtk_widget_get_style_context(widget), cr, 0, 0, W, H);
  if (!Private(view)->pixbuf) DrawHint(widget, cr, Private(view)->hint, W, H);
  if (Private(view)->fit)
    DrawFitted(view, cr, W, H);
  else if (Private(view)->zoom == 1.0)
    DrawFullSize(view, cr, W, H);
  else
    DrawZoomed(view, cr, W, H);
  return FALSE;
}

static void pixbufview_dispose(GObject* object) {
  PixbufViewPrivate* p = Private(PIXBUFVIEW(object));
  StopPolish(p);
  p->pixbuf.reset();
  p->reduced.clear();
  p->scaled.reset();
  G_OBJECT_CLASS(pixbufview_parent_class)->dispose(object);
}

static void pixbufview_finalize(GObject* object) {
  Private(PIXBUFVIEW(object))->~PixbufViewPrivate();
  G_OBJECT_CLASS(pixbufview_parent_class)->finalize(object);
}

static void pixbufview_class_init(PixbufViewClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = pixbufview_dispose;
  object_class->finalize = pixbufview_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->destroy = pixbufview_destroy;
  widget_class->realize = pixbufview_realize;
  widget_class->get_preferred_width = pixbufview_get_preferred_width;
  widget_class->get_preferred_height = pixbufview_get_preferred_height;
  widget_class->size_allocate = pixbufview_size_allocate;
  widget_class->button_press_event = pixbufview_button_press;
  widget_class->button_release_event = pixbufview_button_release;
  widget_class->motion_notify_event = pixbufview_motion_notify;
  widget_class->scroll_event = pixbufview_scroll;
  widget_class->draw = pixbufview_expose;
  gtk_widget_class_set_css_name(widget_class, "pixbufview");
  signals[CHANGED] = NewChangedSignal(klass, G_STRUCT_OFFSET(PixbufViewClass, changed));
}

static void pixbufview_init(PixbufView* view) {
  new (Private(view)) PixbufViewPrivate();
  gtk_widget_set_has_window(GTK_WIDGET(view), TRUE);
}

GtkWidget* pixbufview_new(GdkPixbuf* pixbuf, bool scaletofit) {
  PixbufView* view = PIXBUFVIEW(g_object_new(PIXBUFVIEW_TYPE, nullptr));
  pixbufview_set_scaletofit(view, scaletofit);
  pixbufview_set_pixbuf(view, pixbuf);
  return GTK_WIDGET(view);
}

namespace {

// A screen reader hears what the view says in place of a picture: its hint
// while it is empty, nothing once it shows one.
void Describe(PixbufView* view) {
  const PixbufViewPrivate* p = Private(view);
  atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(view)),
                             p->pixbuf ? "" : p->hint.c_str());
}

}  // namespace

void pixbufview_set_pixbuf(PixbufView* view, GdkPixbuf* pixbuf) {
  g_return_if_fail(IS_PIXBUFVIEW(view));
  PixbufViewPrivate* p = Private(view);
  StopPolish(p);
  p->pixbuf.reset(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
  p->reduced.clear();
  p->dirty = true;
  Describe(view);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

GdkPixbuf* pixbufview_get_pixbuf(PixbufView* view) {
  return view ? Private(view)->pixbuf.get() : nullptr;
}

bool pixbufview_get_scaletofit(PixbufView* view) {
  return view && Private(view)->fit;
}

int pixbufview_get_xoffset(PixbufView* view) { return view ? Private(view)->xoffset : 0; }

int pixbufview_get_yoffset(PixbufView* view) { return view ? Private(view)->yoffset : 0; }

void pixbufview_set_scaletofit(PixbufView* view, bool scaletofit) {
  if (!view) return;
  Private(view)->fit = scaletofit;
  Private(view)->zoom = 1.0;
}

void pixbufview_set_offsets(PixbufView* view, int x, int y) {
  if (!view) return;
  Private(view)->xoffset = x;
  Private(view)->yoffset = y;
}

double pixbufview_get_zoom(PixbufView* view) {
  if (!view) return 0;
  if (!Private(view)->fit) return Private(view)->zoom;
  return Place(view).xscale;
}

void pixbufview_set_zoom(PixbufView* view, double zoom) {
  if (!view) return;
  Private(view)->fit = false;
  Private(view)->zoom = std::clamp(zoom, kPixbufViewMinZoom, kPixbufViewMaxZoom);
}

double pixbufview_zoom_step(PixbufView* view, int direction) {
  double shown = pixbufview_get_zoom(view);
  if (shown <= 0) shown = 1.0;
  // A scale within rounding of a step is that step.
  constexpr double kSlack = 1e-6;
  if (direction > 0) {
    for (double step : kZoomSteps)
      if (step > shown * (1 + kSlack)) return step;
    return kPixbufViewMaxZoom;
  }
  for (auto step = std::rbegin(kZoomSteps); step != std::rend(kZoomSteps); ++step)
    if (*step < shown * (1 - kSlack)) return *step;
  return kPixbufViewMinZoom;
}

void pixbufview_zoom_at(PixbufView* view, double zoom, double x, double y) {
  if (!view || !Private(view)->pixbuf) return;
  const Placement before = Place(view);
  if (before.xscale <= 0 || before.yscale <= 0) return;
  // The picture point under (x, y), as a fraction of a picture pixel.
  const double u = (x - before.dx + before.xoffset) / before.xscale;
  const double v = (y - before.dy + before.yoffset) / before.yscale;
  PixbufViewPrivate* p = Private(view);
  pixbufview_set_zoom(view, zoom);
  p->xoffset = static_cast<int>(std::lround(u * p->zoom - x));
  p->yoffset = static_cast<int>(std::lround(v * p->zoom - y));
  const Placement after = Place(view);
  p->xoffset = static_cast<int>(after.xoffset);
  p->yoffset = static_cast<int>(after.yoffset);
  gtk_widget_queue_draw(GTK_WIDGET(view));
  g_signal_emit(view, signals[CHANGED], 0);
}

bool pixbufview_picture_point(PixbufView* view, double x, double y, int* px, int* py) {
  if (!view || !Private(view)->pixbuf) return false;
  const Placement place = Place(view);
  if (place.xscale <= 0 || place.yscale <= 0) return false;
  const double u = std::floor((x - place.dx + place.xoffset) / place.xscale);
  const double v = std::floor((y - place.dy + place.yoffset) / place.yscale);
  GdkPixbuf* pixbuf = Private(view)->pixbuf.get();
  if (u < 0 || v < 0 || u >= gdk_pixbuf_get_width(pixbuf) || v >= gdk_pixbuf_get_height(pixbuf))
    return false;
  *px = static_cast<int>(u);
  *py = static_cast<int>(v);
  return true;
}

void pixbufview_zoom(PixbufView* view, double zoom) {
  if (!view) return;
  pixbufview_zoom_at(view, zoom, gtk_widget_get_allocated_width(GTK_WIDGET(view)) / 2.0,
                     gtk_widget_get_allocated_height(GTK_WIDGET(view)) / 2.0);
}

void pixbufview_set_hint(PixbufView* view, const char* hint) {
  g_return_if_fail(IS_PIXBUFVIEW(view));
  PixbufViewPrivate* p = Private(view);
  if (p->hint == (hint ? hint : "")) return;
  p->hint = hint ? hint : "";
  Describe(view);
  if (!p->pixbuf) gtk_widget_queue_draw(GTK_WIDGET(view));
}
