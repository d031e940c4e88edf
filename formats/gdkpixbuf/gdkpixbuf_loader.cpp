#include "formats/gdkpixbuf/gdkpixbuf_loader.h"

#include <iostream>
#include <string>

#include "base/error.h"
#include "cms/profile.h"
#include "formats/embedded_profile.h"
#include "formats/resolution.h"
#include "pipeline/size_limits.h"

namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// GdkPixbuf's loaders hand an embedded profile on as the "icc-profile"
// option, base64-encoded.
std::unique_ptr<CMSProfile> pixbuf_profile(GdkPixbuf* pixbuf, const char* filename)
{
  const gchar* text = gdk_pixbuf_get_option(pixbuf, "icc-profile");
  if (!text)
    return nullptr;
  gsize length = 0;
  std::unique_ptr<guchar, GFree> bytes(g_base64_decode(text, &length));
  if (!bytes || length == 0)
    return nullptr;
  return embedded_profile_from_bytes(bytes.get(), length, filename);
}

// The EXIF orientation, as the JPEG and TIFF loaders of GdkPixbuf report it.
int pixbuf_orientation(GdkPixbuf* pixbuf)
{
  const gchar* text = gdk_pixbuf_get_option(pixbuf, "orientation");
  if (!text || text[0] < '1' || text[0] > '8' || text[1] != '\0')
    return 1;
  return text[0] - '0';
}

// The resolution in pixels per inch that GdkPixbuf's loaders report, else
// the default.
double pixbuf_resolution(GdkPixbuf* pixbuf, const char* option)
{
  const gchar* text = gdk_pixbuf_get_option(pixbuf, option);
  return imagesource_resolution(text ? g_ascii_strtod(text, nullptr) : 0.0);
}

}  // namespace

ImageSource_GdkPixbuf::ImageSource_GdkPixbuf(const char* filename)
{
  // Ask the image's size of its header first, so that no loader allocates the
  // pixels of an absurd image. A file whose header GdkPixbuf cannot read is
  // left to the full load below, which reports why.
  int infowidth = 0;
  int infoheight = 0;
  if (gdk_pixbuf_get_file_info(filename, &infowidth, &infoheight))
    imagesource_check_size(infowidth, infoheight);

  GError* rawerror = nullptr;
  pixbuf.reset(gdk_pixbuf_new_from_file(filename, &rawerror));
  std::unique_ptr<GError, ErrorFree> error(rawerror);
  if (!pixbuf)
    throw VL_Error(error ? error->message : "GdkPixbuf could not load the file");

  if (gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB)
    throw VL_Error("GdkPixbuf loader only supports RGB images!");
  if (gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8)
    throw VL_Error(
      "GdxPixbuf loader doesn't yet support 16 bit images\n"
      "Please report this at the vellumine issue tracker,\n"
      "And I'll try to add native support for this file format.");

  imagesource_check_size(gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get()));
  width = gdk_pixbuf_get_width(pixbuf.get());
  height = gdk_pixbuf_get_height(pixbuf.get());
  hasalpha = gdk_pixbuf_get_has_alpha(pixbuf.get());
  SetEmbeddedProfile(pixbuf_profile(pixbuf.get(), filename));
  orientation = pixbuf_orientation(pixbuf.get());
  SetResolution(pixbuf_resolution(pixbuf.get(), "x-dpi"), pixbuf_resolution(pixbuf.get(), "y-dpi"));
  type = IS_TYPE_RGB;
  samplesperpixel = 3;
  randomaccess = true;
  AllocRowBuffer();
}

ISSample* ImageSource_GdkPixbuf::GetRow(int row)
{
  if (row == currentrow)
    return rowbuffer.data();
  if (row >= height || row < 0) {
    std::cerr << "ImageSource_GdkPixbuf - Warning: row " << (row + 1) << "of " << height
              << "requested." << std::endl;
    return rowbuffer.data();
  }
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf.get()) +
                      static_cast<std::size_t>(row) * gdk_pixbuf_get_rowstride(pixbuf.get());
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  ISSample* out = rowbuffer.data();
  for (int x = 0; x < width; ++x, src += channels, out += 3) {
    if (hasalpha) {
      // Composite onto white: 65535 - ((255 - v) x 257 x a) / 255.
      const unsigned a = src[3];
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<ISSample>(65535 - ((255u - src[c]) * 257u * a) / 255u);
    } else {
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<ISSample>(src[c] * 257);
    }
  }
  currentrow = row;
  return rowbuffer.data();
}
