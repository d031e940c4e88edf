#include "devicelink/output_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "base/error.h"
#include "devicelink/spawn.h"

namespace {

mode_t CreationMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// fsync, where EINVAL means the file system has nothing to flush (as for
// some network and virtual file systems): no failure.
bool Flush(int fd) {
  int result;
  while ((result = fsync(fd)) != 0 && errno == EINTR) {
  }
  return result == 0 || errno == EINVAL;
}

std::string DirectoryOf(const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string result = dir;
  g_free(dir);
  return result;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path(std::move(path)) {
  gchar* base = g_path_get_basename(this->path.c_str());
  temppath = DirectoryOf(this->path) + "/." + base + ".XXXXXX";
  g_free(base);
  fd = g_mkstemp_full(temppath.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    throw VL_Error("Can't create a file beside " + this->path + ": " + std::strerror(errno));
  // mkstemp's 0600 would make the finished file private; give it the mode
  // a plainly created file would have.
  fchmod(fd, CreationMode());
  SetInterruptCleanupFile(temppath.c_str());
}

OutputFile::~OutputFile() {
  if (fd >= 0) close(fd);
  if (!committed) {
    SetInterruptCleanupFile(nullptr);
    g_remove(temppath.c_str());
  }
}

void OutputFile::Commit() {
  // The descriptor was open while the writer wrote through its own, so a
  // write-back error is reported to it here.
  bool flushed = Flush(fd);
  int error = errno;
  if (close(fd) != 0 && flushed) {
    flushed = false;
    error = errno;
  }
  fd = -1;
  if (!flushed) throw VL_Error("Can't write " + path + ": " + std::strerror(error));
  if (g_rename(temppath.c_str(), path.c_str()) != 0)
    throw VL_Error("Can't write " + path + ": " + std::strerror(errno));
  committed = true;
  SetInterruptCleanupFile(nullptr);

  // The rename itself lasts only once the directory is on disk.
  int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool durable = dir >= 0 && Flush(dir);
  error = errno;
  if (dir >= 0) close(dir);
  if (!durable) throw VL_Error("Can't write " + path + ": " + std::strerror(error));
}
