#include "base/fd_io.h"

#include <cerrno>

#include <unistd.h>

bool WriteAll(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    // A write that takes nothing would loop forever; the system says why.
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}
