#pragma once
// Thumbnails for the open dialog's preview, read from and written to the
// per-user cache of the freedesktop.org Thumbnail Managing Standard,
// $XDG_CACHE_HOME/thumbnails (g_get_user_cache_dir), so that they are shared
// with the other desktop programs.

#include <gdk-pixbuf/gdk-pixbuf.h>

inline constexpr int EGG_PIXBUF_THUMBNAIL_NORMAL = 128;
inline constexpr int EGG_PIXBUF_THUMBNAIL_LARGE = 256;

// A new reference to a thumbnail of the file `filename` (an absolute name) at
// `size` (EGG_PIXBUF_THUMBNAIL_NORMAL or _LARGE), taken from the cache when a
// valid one is there, else made and saved there. nullptr with `error` set when
// no thumbnail can be made (a valid failure marker in the cache gives back the
// error recorded in it). The caller releases the pixbuf and frees the error.
GdkPixbuf* egg_pixbuf_get_thumbnail_for_file(const char* filename, int size, GError** error);
