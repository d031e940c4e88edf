/*
 * Renders an image source of 16-bit samples into an 8-bit RGB pixbuf for display.
 * pixbuf_from_imagesource checks the type, allocates the pixbuf and passes one row at a time to
 * convert_row, which reduces the samples and blends any alpha with the background colour given.
 * The result is null without a source, for other types, when allocation fails or when the progress
 * callback stops the work.
 */
#include "gui/pixbuf_convert.h"

#include <algorithm>
#include <iostream>

#include "base/progress.h"
#include "pipeline/image_source.h"

namespace {

// Keeps the upper byte: 65535 becomes 255, and 255 becomes 0.
inline guchar hi(ISSample s)
{
  return static_cast<guchar>(s >> 8);
}

// Handles just the five types its caller lets through; for another, the output would stay
// unwritten and `in` would not advance.
void convert_row(const ISSample* in, guchar* out, int width, int type, const int background[3])
{
  for (int x = 0; x < width; ++x, out += 3) {
    switch (type) {
    case IS_TYPE_GREY: {
      // Grey samples are ink; the display wants light.
      const guchar g = hi(static_cast<ISSample>(65535 - in[0]));
      out[0] = out[1] = out[2] = g;
      in += 1;
      break;
    }
    case IS_TYPE_RGB:
      out[0] = hi(in[0]);
      out[1] = hi(in[1]);
      out[2] = hi(in[2]);
      in += 3;
      break;
    case IS_TYPE_CMYK: {
      const int k = hi(in[3]);
      // A plain subtraction without a profile, clamped at 0: ink 200 with black 100 gives -45 and
      // so 0.
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<guchar>(std::max(0, 255 - hi(in[c]) - k));
      in += 4;
      break;
    }
    case IS_TYPE_GREYA: {
      // Alpha is opacity for every loader, as for RGB.
      const int g = hi(static_cast<ISSample>(65535 - in[0]));
      const int a = hi(in[1]);
      // Alpha 255 gives the image alone, 0 the background alone. Grey 200 at alpha 128 over 100
      // gives 38300 / 255, thus 150.
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<guchar>((g * a + background[c] * (255 - a)) / 255);
      in += 2;
      break;
    }
    case IS_TYPE_RGBA: {
      const int a = hi(in[3]);
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<guchar>((hi(in[c]) * a + background[c] * (255 - a)) / 255);
      in += 4;
      break;
    }
    }
  }
}

}  // namespace

PixbufPtr pixbuf_from_imagesource(ImageSource* source, int red, int green, int blue,
                                  Progress* progress)
{
  if (!source)
    return nullptr;
  std::cerr << "Converting image of type " << source->type << std::endl;
  switch (source->type) {
  case IS_TYPE_GREY:
  case IS_TYPE_RGB:
  case IS_TYPE_CMYK:
  case IS_TYPE_GREYA:
  case IS_TYPE_RGBA:
    break;
  default:
    return nullptr;
  }
  const int width = source->width;
  const int height = source->height;
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  if (!pixbuf)
    return nullptr;

  const int background[3] = {red, green, blue};
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  // Rows may be padded, so they are addressed by the stride, not by width * 3.
  const std::size_t rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  // Limits progress calls to one row in `step`: 2500 rows report every 25th, fewer than 200 report
  // each one.
  const int step = std::max(1, height / 100);
  for (int y = 0; y < height; ++y) {
    convert_row(source->GetRow(y), pixels + y * rowstride, width, source->type, background);
    // A false return cancels; the PixbufPtr then releases the partly filled image.
    if (progress && y % step == 0 && !progress->DoProgress(y, height))
      return nullptr;
  }
  return pixbuf;
}
