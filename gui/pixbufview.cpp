#include "gui/pixbufview.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <new>

#include "gui/changed_signal.h"
#include "gui/glib_ptr.h"

namespace {

struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

enum class ViewMode { Fit, FullSize };

struct PixbufViewPrivate {
  PixbufPtr pixbuf;
  // Reduced copies of the pixbuf, ready for cairo, by how often it was halved.
  // A fitted picture is scaled from the copy that is halved as often as it
  // still covers the picture's size, so a redraw after a resize costs in the
  // size of the view, not of the image. Copies are made as sizes need them.
  std::map<int, SurfacePtr> reduced;
  // The fitted picture at device resolution, and whether it was made with
  // the good filter or is a fast first draw waiting for the polish.
  SurfacePtr scaled;
  int scaledwidth = 0;
  int scaledheight = 0;
  bool polished = false;
  bool dirty = false;  // the fitted picture must be made again
  ViewMode mode = ViewMode::Fit;
  int xoffset = 0;
  int yoffset = 0;
  bool dragging = false;
  int lastx = 0;
  int lasty = 0;
  guint polishsource = 0;
};

enum { CHANGED, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

// Fit and offset arithmetic is done in 64 bits: a view's side times an image's
// side overflows an int.
struct Extent {
  std::int64_t width;
  std::int64_t height;
};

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

void SetScaled(PixbufViewPrivate* p, SurfacePtr scaled, int width, int height, bool polished) {
  p->scaled = std::move(scaled);
  p->scaledwidth = width;
  p->scaledheight = height;
  p->polished = polished;
}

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
  cairo_surface_t* reduced = ReducedCopy(p, halvings);
  if (!reduced) {
    PixbufPtr made(gdk_pixbuf_scale_simple(pixbuf, gdk_pixbuf_get_width(pixbuf) >> halvings,
                                           gdk_pixbuf_get_height(pixbuf) >> halvings,
                                           GDK_INTERP_BILINEAR));
    SurfacePtr copy = SurfaceFrom(made.get(), GTK_WIDGET(view));
    if (!copy) return;
    reduced = (p->reduced[halvings] = std::move(copy)).get();
  }
  SetScaled(p, ScaleSurface(reduced, width, height, CAIRO_FILTER_GOOD), width, height, true);
}

gboolean Polish(gpointer data) {
  PixbufView* view = PIXBUFVIEW(data);
  PixbufViewPrivate* p = Private(view);
  p->polishsource = 0;
  if (p->pixbuf && p->scaled && !p->polished) {
    MakePolished(view, p->scaledwidth, p->scaledheight);
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }
  return G_SOURCE_REMOVE;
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

void DrawFitted(PixbufView* view, cairo_t* cr, int W, int H) {
  PixbufViewPrivate* p = Private(view);
  if (p->dirty) {
    p->scaled.reset();
    p->dirty = false;
  }
  if (!p->pixbuf) return;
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
  if (!p->scaled) return;
  cairo_save(cr);
  cairo_translate(cr, static_cast<double>((W - fit.width) / 2),
                  static_cast<double>((H - fit.height) / 2));
  cairo_scale(cr, 1.0 / scale, 1.0 / scale);
  cairo_set_source_surface(cr, p->scaled.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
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

void DrawFullSize(PixbufView* view, cairo_t* cr, int W, int H) {
  PixbufViewPrivate* p = Private(view);
  if (!p->pixbuf) return;
  const int w = gdk_pixbuf_get_width(p->pixbuf.get());
  const int h = gdk_pixbuf_get_height(p->pixbuf.get());
  int sx, sy, dx, dy;
  PlaceAxis(W, w, p->xoffset, sx, dx);
  PlaceAxis(H, h, p->yoffset, sy, dy);
  const int width = std::min(w - sx, W - dx);
  const int height = std::min(h - sy, H - dy);
  if (width < 1 || height < 1) return;
  // Only the visible region is converted for cairo.
  PixbufPtr region(gdk_pixbuf_new_subpixbuf(p->pixbuf.get(), sx, sy, width, height));
  gdk_cairo_set_source_pixbuf(cr, region.get(), dx, dy);
  cairo_paint(cr);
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
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK;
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
    p->mode = p->mode == ViewMode::Fit ? ViewMode::FullSize : ViewMode::Fit;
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
  if (!p->dragging || p->mode == ViewMode::Fit) return FALSE;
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

static gboolean pixbufview_expose(GtkWidget* widget, cairo_t* cr) {
  PIXBUFVIEW_CHECK(widget != NULL, FALSE);
  PIXBUFVIEW_CHECK(IS_PIXBUFVIEW (widget), FALSE);
  PIXBUFVIEW_CHECK(cr != NULL, FALSE);
  PixbufView* view = PIXBUFVIEW(widget);
  const int W = gtk_widget_get_allocated_width(widget);
  const int H = gtk_widget_get_allocated_height(widget);
  gtk_render_background(gtk_widget_get_style_context(widget), cr, 0, 0, W, H);
  if (Private(view)->mode == ViewMode::Fit)
    DrawFitted(view, cr, W, H);
  else
    DrawFullSize(view, cr, W, H);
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
  Private(view)->mode = scaletofit ? ViewMode::Fit : ViewMode::FullSize;
  pixbufview_set_pixbuf(view, pixbuf);
  return GTK_WIDGET(view);
}

void pixbufview_set_pixbuf(PixbufView* view, GdkPixbuf* pixbuf) {
  g_return_if_fail(IS_PIXBUFVIEW(view));
  PixbufViewPrivate* p = Private(view);
  StopPolish(p);
  p->pixbuf.reset(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
  p->reduced.clear();
  p->dirty = true;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

bool pixbufview_get_scaletofit(PixbufView* view) {
  return view && Private(view)->mode == ViewMode::Fit;
}

int pixbufview_get_xoffset(PixbufView* view) { return view ? Private(view)->xoffset : 0; }

int pixbufview_get_yoffset(PixbufView* view) { return view ? Private(view)->yoffset : 0; }

void pixbufview_set_scaletofit(PixbufView* view, bool scaletofit) {
  if (view) Private(view)->mode = scaletofit ? ViewMode::Fit : ViewMode::FullSize;
}

void pixbufview_set_offsets(PixbufView* view, int x, int y) {
  if (!view) return;
  Private(view)->xoffset = x;
  Private(view)->yoffset = y;
}
