/*
 * Connects libpng's error reporting to PNGErrorManager. png_reader_create registers the manager as
 * libpng's error pointer, and the handlers fetch it back through manager_of. A fatal error stores
 * its message there and longjmps to the point png_guarded has set.
 */
#include "formats/png/png_support.h"

#include <cstdio>
#include <cstring>

namespace {

PNGErrorManager& manager_of(png_structp png)
{
  return *static_cast<PNGErrorManager*>(png_get_error_ptr(png));
}

[[noreturn]] void error_function(png_structp png, png_const_charp message)
{
  PNGErrorManager& err = manager_of(png);
  std::snprintf(err.message, sizeof err.message, "libpng error: %s", message ? message : "");
  std::longjmp(err.jump, 1);
}

void warning_function(png_structp png, png_const_charp message)
{
  PNGErrorManager& err = manager_of(png);
  if (err.warnings++ == 0)
    std::fprintf(stderr, "libpng warning: %s\n", message ? message : "");
  // The count includes the current warning: with maxwarnings 100, the 100th one ends the work
  // through the same jump as a fatal error.
  if (err.maxwarnings > 0 && err.warnings >= err.maxwarnings) {
    std::snprintf(err.message, sizeof err.message, "Too many warnings (%d) in PNG data",
                  err.maxwarnings);
    std::longjmp(err.jump, 1);
  }
}

}  // namespace

bool png_reader_create(PNGReader& reader, PNGErrorManager& err, int maxwarnings)
{
  std::memset(&err, 0, sizeof err);
  err.maxwarnings = maxwarnings;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, error_function, warning_function);
  if (!reader.png)
    return false;
  reader.info = png_create_info_struct(reader.png);
  return reader.info != nullptr;
}
