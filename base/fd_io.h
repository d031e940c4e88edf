#pragma once
// Writing through a descriptor, for files made with openat or O_EXCL where a
// stdio stream would add nothing but a second buffer.

#include <cstddef>

// Writes all `length` bytes at `data` to `fd`, going on after short writes
// and interruptions. False, with errno set, when the system refuses part.
bool WriteAll(int fd, const void* data, std::size_t length);
