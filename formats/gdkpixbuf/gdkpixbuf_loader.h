#pragma once
// Any format GdkPixbuf can read, held whole as an 8-bit pixbuf; alpha is
// composited onto white so the rows are always RGB. A profile, an
// orientation or a resolution that GdkPixbuf reports is kept (the profile
// after the usual checks for embedded profiles).

#include <memory>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "pipeline/image_source.h"

class ImageSource_GdkPixbuf : public ImageSource {
public:
  // Loads the whole image (the name is in the file-system encoding) from a
  // regular file. An image over the size limits or whose pixbuf would be
  // larger than a whole image may be (four bytes a pixel) is refused from its
  // header, before anything is decoded (ImageRefused). Throws VL_Error with
  // GdkPixbuf's own error text, "NAME is not a regular file",
  // "GdkPixbuf loader only supports RGB images!" or the 16-bit message.
  explicit ImageSource_GdkPixbuf(const char* filename);

  // Any order. A row at or past the end writes a warning line and returns the
  // current row buffer unchanged.
  ISSample* GetRow(int row) override;

private:
  struct Unref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
  };
  std::unique_ptr<GdkPixbuf, Unref> pixbuf;
  bool hasalpha = false;
};
