#pragma once
// libpng plumbing for the PNG loader.
//
// libpng reports fatal errors through an error function that must not
// return. As with libjpeg, unwinding a C++ exception through libpng's C
// frames is undefined, so the error function longjmps back to png_guarded(),
// which returns false; the caller then throws from ordinary C++ code. Between
// the setjmp and the libpng call no object with a destructor may be alive.

#include <csetjmp>
#include <type_traits>

#include <png.h>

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
  static_assert(std::is_trivially_destructible_v<std::remove_reference_t<Call>>,
                "nothing with a destructor may sit between setjmp and libpng");
  if (setjmp(err.jump))
    return false;
  call();
  return true;
}
