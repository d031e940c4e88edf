#pragma once
// libpng plumbing for the PNG loader. libpng's fatal errors longjmp back to
// png_guarded() (formats/setjmp_guard.h says why and what that asks).

#include <csetjmp>
#include <utility>

#include <png.h>

#include "formats/setjmp_guard.h"

struct PNGErrorManager {
  std::jmp_buf jump;
  char message[256];
  int warnings;     // warnings seen so far; the first one is written to stderr
  int maxwarnings;  // warnings that end the work; 0 for no limit
};

// A read struct and its info struct, destroyed together.
struct PNGReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PNGReader() = default;
  PNGReader(const PNGReader&) = delete;
  PNGReader& operator=(const PNGReader&) = delete;
  ~PNGReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Creates the read and info structs with `err` as their error handler (the
// manager is reset first). Returns false when libpng cannot allocate them.
bool png_reader_create(PNGReader& reader, PNGErrorManager& err, int maxwarnings);

// Runs `call()`; true when it returned, false when libpng raised a fatal
// error, whose text is then in err.message.
template <typename Call>
bool png_guarded(PNGErrorManager& err, Call&& call)
{
  return setjmp_guarded(err.jump, std::forward<Call>(call));
}
