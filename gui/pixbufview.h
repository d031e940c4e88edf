#pragma once
// PixbufView: a widget with its own window that shows one GdkPixbuf, either
// scaled to fit the widget or at a zoom (1 is full size), panned by dragging
// with the left button or by the wheel. The right button switches between
// fit and full size, centring the full-size view on the point clicked;
// Ctrl+wheel zooms in and out by the zoom steps, about the pointer.
// "changed" is emitted after every button release and every wheel step, so
// that the owner can give other views the same mode, zoom and offsets.
//
// Pictures are full-resolution previews; the view reduces them for display
// itself, drawing fast first and polishing the picture from an idle handler,
// and keeping a reduced copy so that redraws after a resize stay cheap.

#include <gtk/gtk.h>

#define PIXBUFVIEW_TYPE (pixbufview_get_type())
#define PIXBUFVIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), PIXBUFVIEW_TYPE, PixbufView))
#define IS_PIXBUFVIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), PIXBUFVIEW_TYPE))

struct PixbufView {
  GtkWidget parent;
};

struct PixbufViewClass {
  GtkWidgetClass parent_class;
  void (*changed)(PixbufView* view);
};

GType pixbufview_get_type();

// A new view showing `pixbuf` (nullptr for none; a reference is taken), in fit
// mode when `scaletofit` is true, at full size otherwise.
GtkWidget* pixbufview_new(GdkPixbuf* pixbuf, bool scaletofit);
// Shows `pixbuf` (nullptr for none), taking a reference and releasing the
// previous one. The offsets are kept; the next draw clamps them.
void pixbufview_set_pixbuf(PixbufView* view, GdkPixbuf* pixbuf);
// The pixbuf shown (borrowed), nullptr for none.
GdkPixbuf* pixbufview_get_pixbuf(PixbufView* view);

// The text drawn, centred, while the view has no picture: what fills it
// (nullptr or "" for none). Copied. It is also the view's accessible
// description while the view is empty.
void pixbufview_set_hint(PixbufView* view, const char* hint);

// The mode and the offsets: the top-left pixel shown of the picture at its
// zoom (at full size, the picture's own pixel).
// A nullptr view gives false and 0.
bool pixbufview_get_scaletofit(PixbufView* view);
int pixbufview_get_xoffset(PixbufView* view);
int pixbufview_get_yoffset(PixbufView* view);
// Store the mode or the offsets (nothing for nullptr); the view shows them at
// its next draw, they queue none.
void pixbufview_set_scaletofit(PixbufView* view, bool scaletofit);
void pixbufview_set_offsets(PixbufView* view, int x, int y);

// The zoom range and its steps: 2 % to 2000 %, as photo viewers step
// (1/50, 1/20, 1/10, 1/5, 1/3, 1/2, 2/3, 1, 1.5, 2, 3, 4, 5, 10, 20).
inline constexpr double kPixbufViewMinZoom = 0.02;
inline constexpr double kPixbufViewMaxZoom = 20.0;
// The scale the picture is shown at: the zoom, or in fit mode the fitted
// scale (0 without a picture or before the view has a size).
double pixbufview_get_zoom(PixbufView* view);
// Leaves fit mode for `zoom` (clamped to the range), stored as the offsets
// are: shown at the next draw, nothing queued, no signal.
void pixbufview_set_zoom(PixbufView* view, double zoom);
// The next zoom step above (direction > 0) or below the scale shown now;
// the end of the range when there is none.
double pixbufview_zoom_step(PixbufView* view, int direction);
// Shows the picture at `zoom` with the picture point under the view point
// (x, y) kept where it is, redraws and emits "changed". A nullptr view, or
// one without picture, does nothing.
void pixbufview_zoom_at(PixbufView* view, double zoom, double x, double y);
// The picture pixel under the view point (x, y) as the view shows it now (at
// its zoom and offsets, or fitted), in `px`, `py`. False, leaving them, when
// the point is off the picture or there is none.
bool pixbufview_picture_point(PixbufView* view, double x, double y, int* px, int* py);
// pixbufview_zoom_at about the view's centre.
void pixbufview_zoom(PixbufView* view, double zoom);
