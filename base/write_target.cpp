/*
 * Opens a stdio stream on a file created by name, or on an emptied, rewound duplicate of a
 * descriptor, which fclose closes instead of the original.
 */
#include "base/write_target.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

std::FILE* WriteTarget::OpenStream() const
{
  if (fd < 0)
    return std::fopen(name, "wb");
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0)
    return nullptr;
  std::FILE* stream = ftruncate(own, 0) == 0 && lseek(own, 0, SEEK_SET) == 0 ? fdopen(own, "wb") : nullptr;
  if (!stream) {
    const int error = errno;
    close(own);
    errno = error;
  }
  return stream;
}
