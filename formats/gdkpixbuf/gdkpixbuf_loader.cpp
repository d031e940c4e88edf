#include "formats/gdkpixbuf/gdkpixbuf_loader.h"

#include <cerrno>
#include <iostream>
#include <string>

#include <unistd.h>

#include "base/error.h"
#include "base/regular_file.h"
#include "cms/profile.h"
#include "formats/embedded_profile.h"
#include "formats/resolution.h"
#include "formats/whole_image.h"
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

// GdkPixbuf's loaders make 8-bit pixbufs of at most four channels.
constexpr std::int64_t PIXBUF_BYTES_PER_PIXEL = 4;

// Set from the "size-prepared" handler, which GdkPixbuf's loaders emit from
// the header, before the pixbuf is allocated; no exception may cross GLib.
struct SizeRefusal {
  std::string message;
};

void refuse_oversized(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
  try {
    imagesource_check_size(width, height);
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    std::unique_ptr<gchar, GFree> name(format ? gdk_pixbuf_format_get_name(format) : nullptr);
    std::unique_ptr<gchar, GFree> upper(g_ascii_strup(name ? name.get() : "GdkPixbuf", -1));
    const std::int64_t pixels = imagesource_size_product(width, height, "Image size");
    imagesource_check_whole_image(imagesource_size_product(pixels, PIXBUF_BYTES_PER_PIXEL, "Image size"),
                                  upper.get(), width, height);
  } catch (const VL_Error& error) {
    static_cast<SizeRefusal*>(data)->message = error.what();
    // A size of 0 x 0 stops the loader before it allocates anything.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

struct LoaderClose {
  void operator()(GdkPixbufLoader* loader) const
  {
    // A loader must be closed before it is freed; closing one that was
    // stopped early reports an error nobody reads. A closed one returns at once.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
};

struct FdClose {
  void operator()(int* fd) const { close(*fd); }
};

// GdkPixbuf's text, with the file named when the text does not name it (the
// incremental loader knows no file name).
std::string loader_error(const GError* error, const char* filename)
{
  std::string text = error ? error->message : "GdkPixbuf could not load the file";
  if (text.find(filename) == std::string::npos)
    text = std::string(filename) + ": " + text;
  return text;
}

// Decodes the whole file through one GdkPixbufLoader, fed from a descriptor
// opened without waiting, and refuses from the header an image over the
// limits. Returns a new reference.
GdkPixbuf* load_pixbuf(const char* filename)
{
  int fd = open_regular_file(filename);
  if (fd < 0) {
    const int code = errno;
    throw VL_Error(std::string("Failed to open file \u201c") + filename + "\u201d: " + g_strerror(code));
  }
  std::unique_ptr<int, FdClose> closer(&fd);
  std::unique_ptr<GdkPixbufLoader, LoaderClose> loader(gdk_pixbuf_loader_new());
  SizeRefusal refusal;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(refuse_oversized), &refusal);

  GError* rawerror = nullptr;
  bool ok = true;
  guchar buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      const int code = errno;
      throw VL_Error(std::string("Failed to read from file \u201c") + filename + "\u201d: " + g_strerror(code));
    }
    if (got == 0)
      break;
    ok = gdk_pixbuf_loader_write(loader.get(), buffer, static_cast<gsize>(got), &rawerror);
    if (!ok || !refusal.message.empty())
      break;
  }
  if (ok && refusal.message.empty())
    ok = gdk_pixbuf_loader_close(loader.get(), &rawerror);
  std::unique_ptr<GError, ErrorFree> error(rawerror);
  if (!refusal.message.empty())
    throw ImageRefused(refusal.message);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf)
    throw VL_Error(loader_error(error.get(), filename));
  return GDK_PIXBUF(g_object_ref(pixbuf));
}

}  // namespace

ImageSource_GdkPixbuf::ImageSource_GdkPixbuf(const char* filename)
{
  pixbuf.reset(load_pixbuf(filename));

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
