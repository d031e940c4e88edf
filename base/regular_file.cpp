/*
 * Failure comes back in two ways: a failed system call gives -1 and leaves errno for
 * open_failure_message to word, while a file of the wrong kind throws.
 */
#include "base/regular_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"

int open_regular_file(const char* path)
{
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    // close() may overwrite errno, and the caller needs the reason fstat failed.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    throw VL_Error(std::string(path) + " is not a regular file");
  }
  // Readers of a regular file expect ordinary blocking reads.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string open_failure_message(const char* path, int error)
{
  return std::string("Unable to open file ") + path + ": " + std::strerror(error);
}
