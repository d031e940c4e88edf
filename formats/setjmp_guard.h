#pragma once
// The one setjmp of the C codec libraries (libjpeg, libpng). Their fatal
// error handlers must not return, and unwinding a C++ exception through
// their C frames is undefined, so the handlers longjmp back here and the
// caller throws from ordinary C++ code. Between the setjmp and the library
// call no object with a destructor may be alive: the callables capture
// pointers and references only and create no such objects.

#include <csetjmp>
#include <type_traits>

// Runs `call()`; true when it returned, false when a handler longjmped to
// `jump`.
template <typename Call>
bool setjmp_guarded(std::jmp_buf& jump, Call&& call)
{
  static_assert(std::is_trivially_destructible_v<std::remove_reference_t<Call>>,
                "nothing with a destructor may sit between setjmp and the library");
  if (setjmp(jump))
    return false;
  call();
  return true;
}
