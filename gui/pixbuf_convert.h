#pragma once
// Turns the end of a pipeline into an 8-bit RGB pixbuf for display.

#include <memory>

#include <gdk-pixbuf/gdk-pixbuf.h>

class ImageSource;
class Progress;

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// Reads every row of `source` (borrowed, may be null) in ascending order and
// converts grey, RGB, CMYK, grey+alpha and RGB+alpha to display RGB, blending
// alpha onto the background (red, green, blue 0..255). `progress` (borrowed,
// may be null) hears about every hundredth row and may cancel. Returns null
// for a null source, another pixel type, a failed allocation or a cancel.
// Exceptions from the source's GetRow pass through.
PixbufPtr pixbuf_from_imagesource(ImageSource* source, int red, int green, int blue,
                                  Progress* progress);
