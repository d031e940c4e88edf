#pragma once
// PixbufView: a widget with its own window that shows one GdkPixbuf, either
// scaled to fit the widget or at full size, panned by dragging with the left
// button. The right button switches between the two, centring the full-size
// view on the point clicked. "changed" is emitted after every button release,
// so that the owner can give other views the same mode and offsets.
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

// The mode and the full-size offsets (the top-left pixel of the picture shown).
// A nullptr view gives false and 0.
bool pixbufview_get_scaletofit(PixbufView* view);
int pixbufview_get_xoffset(PixbufView* view);
int pixbufview_get_yoffset(PixbufView* view);
// Store the mode or the offsets (nothing for nullptr); the view shows them at
// its next draw, they queue none.
void pixbufview_set_scaletofit(PixbufView* view, bool scaletofit);
void pixbufview_set_offsets(PixbufView* view, int x, int y);
