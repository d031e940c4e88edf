#include "formats/loader_factory.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <unistd.h>

#include "base/error.h"
#include "base/info_output.h"
#include "base/printable_text.h"
#include "base/regular_file.h"
#include "formats/bmp/bmp_loader.h"
#include "formats/gdkpixbuf/gdkpixbuf_loader.h"
#include "formats/ghostscript/gs_loader.h"
#include "formats/heif/heif_loader.h"
#include "formats/jpeg/jpeg_loader.h"
#include "formats/png/png_loader.h"
#include "formats/tiff/tiff_loader.h"
#include "formats/webp/webp_loader.h"
#include "pipeline/size_limits.h"

namespace {

constexpr int GS_RESOLUTION = 360;

enum class Loader { JPEG, BMP, TIFF, GS, PNG, HEIF, WebP, GdkPixbuf };

struct Candidate {
  const char* extension;
  std::size_t compared;  // characters compared; one past ".PS" means exactly ".PS"
  Loader loader;
};

constexpr Candidate CANDIDATES[] = {
  {".JPG", 4, Loader::JPEG},  {".JPEG", 5, Loader::JPEG}, {".JFIF", 5, Loader::JPEG},
  {".BMP", 4, Loader::BMP},   {".TIF", 4, Loader::TIFF},  {".TIFF", 5, Loader::TIFF},
  {".PS", 4, Loader::GS},     {".PDF", 4, Loader::GS},    {".PNG", 4, Loader::PNG},
  {".HEIC", 5, Loader::HEIF}, {".HEIF", 5, Loader::HEIF}, {".HIF", 4, Loader::HEIF},
  {".AVIF", 5, Loader::HEIF}, {".WEBP", 5, Loader::WebP},
};

// The last "." at index 1 or later starts the extension; a leading dot alone
// (".profile") does not, and then the whole name is compared.
const char* extension_of(const char* filename)
{
  const char* dot = std::strrchr(filename, '.');
  if (dot && dot > filename)
    return dot;
  return filename;
}

Loader choose(const char* extension)
{
  for (const Candidate& c : CANDIDATES) {
    // Comparing the terminating NUL too makes ".PS" an exact match.
    if (g_ascii_strncasecmp(extension, c.extension, c.compared) == 0)
      return c.loader;
  }
  return Loader::GdkPixbuf;
}

std::unique_ptr<ImageSource> open_with(Loader loader, const char* filename)
{
  switch (loader) {
  case Loader::JPEG:
    return std::make_unique<ImageSource_JPEG>(filename);
  case Loader::BMP:
    return std::make_unique<ImageSource_BMP>(filename);
  case Loader::TIFF:
    return std::make_unique<ImageSource_TIFF>(filename);
  case Loader::GS:
    return std::make_unique<ImageSource_GS>(filename, GS_RESOLUTION);
  case Loader::PNG:
    return std::make_unique<ImageSource_PNG>(filename);
  case Loader::HEIF:
    return std::make_unique<ImageSource_HEIF>(filename);
  case Loader::WebP:
    return std::make_unique<ImageSource_WebP>(filename);
  case Loader::GdkPixbuf:
    break;
  }
  return std::make_unique<ImageSource_GdkPixbuf>(filename);
}

}  // namespace

namespace {

void check_readable(const char* filename)
{
  // Every loader would only fail on it, GdkPixbuf last with "contains no data".
  if (g_file_test(filename, G_FILE_TEST_IS_DIR))
    throw VL_Error(std::string(filename) + " is a directory, not an image file");
  // Opened once here, so that a file that has gone since it was named is
  // told as such, not as whatever each loader would make of it.
  const int fd = open_regular_file(filename);
  if (fd < 0)
    throw VL_Error(open_failure_message(filename, errno));
  close(fd);
}

}  // namespace

void imagesource_check_file(const char* filename)
{
  check_readable(filename);
  if (choose(extension_of(filename)) != Loader::GdkPixbuf) return;
  // GdkPixbuf chooses by the first bytes, as its loader would; nothing is decoded.
  if (!gdk_pixbuf_get_file_info(filename, nullptr, nullptr))
    throw VL_Error(std::string(filename) + ": Unrecognized image file format");
}

std::unique_ptr<ImageSource> imagesource_from_file(const char* filename)
{
  const char* extension = extension_of(filename);
  Trace() << "Loading filename: " << PrintableText(filename) << std::endl;
  Trace() << "Extension: " << PrintableText(extension) << std::endl;
  check_readable(filename);
  const Loader loader = choose(extension);
  if (loader == Loader::GdkPixbuf)
    return std::make_unique<ImageSource_GdkPixbuf>(filename);
  try {
    return open_with(loader, filename);
  } catch (const ImageRefused&) {
    throw;
  } catch (const VL_Error& error) {
    // Informational: should GdkPixbuf fail too, the error says why.
    Info() << "Attempt to load " << PrintableText(filename) << " failed\n"
           << "(" << PrintableText(error.what()) << ")\n"
           << "- falling back to GdkPixbuf loader" << std::endl;
    try {
      return std::make_unique<ImageSource_GdkPixbuf>(filename);
    } catch (const ImageRefused&) {
      throw;
    } catch (const VL_Error&) {
      // GdkPixbuf knowing no more of the file than "unrecognised format"
      // says less than why the loader its name chose failed.
      throw error;
    }
  }
}
