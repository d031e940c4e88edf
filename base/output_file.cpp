#include "base/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "base/error.h"
#include "base/process_umask.h"
#include "base/progress.h"
#include "base/spawn.h"

namespace {

mode_t CreationMode() { return 0666 & ~ProcessUmask(); }

// fsync, where EINVAL means the file system has nothing to flush (as for
// some network and virtual file systems): no failure.
bool Flush(int fd) {
  int result;
  while ((result = fsync(fd)) != 0 && errno == EINTR) {
  }
  return result == 0 || errno == EINVAL;
}

std::string DirectoryOf(const std::string& path) {
  g_autofree gchar* dir = g_path_get_dirname(path.c_str());
  return dir;
}

// The hidden name beside `path` that a new output is written under until it
// is complete.
std::string TemporaryName(const std::string& path) {
  g_autofree gchar* base = g_path_get_basename(path.c_str());
  return DirectoryOf(path) + "/." + base + ".XXXXXX";
}

// Whether `name` still names the file open on `fd`, not something put in
// its place: a rename would give the final name to whatever `name` is now.
// A swap just after this check would still be renamed, but writing went
// through the descriptor, so no other file was written.
bool Names(const std::string& name, int fd) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && lstat(name.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

}  // namespace

class OutputFile::WriteBack : public Progress {
public:
  WriteBack(OutputFile& file, Progress* inner) : file(file), inner(inner) {}
  bool DoProgress(int current, int maximum) override {
    file.StartWriteBack();
    if (inner && !inner->DoProgress(current, maximum)) file.stopped = true;
    return !file.stopped;
  }
  void SetMessage(const char* text) override {
    if (inner) inner->SetMessage(text);
  }

private:
  OutputFile& file;
  Progress* inner;
};

OutputFile::OutputFile(std::string path, Permissions permissions)
    : path(std::move(path)), temppath(TemporaryName(this->path)) {
  TerminationHold held;
  fd = g_mkstemp_full(temppath.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    throw VL_Error("Can't create a file beside " + this->path + ": " + std::strerror(errno));
  // mkstemp's 0600 would make the finished file private; unless that is
  // wanted, give it the mode a plainly created file would have, or the
  // replaced one had.
  struct stat replaced;
  const bool keep = permissions == Permissions::OfReplaced && stat(this->path.c_str(), &replaced) == 0 &&
                    S_ISREG(replaced.st_mode);
  if (permissions != Permissions::Private) fchmod(fd, keep ? replaced.st_mode & 07777 : CreationMode());
  SetInterruptCleanupFile(temppath.c_str());
}

void OutputFile::CheckCreatable(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  const auto refuse = [&path](const std::string& reason) {
    throw VL_Error("Can't create a file beside " + path + ": " + reason);
  };
  struct stat info;
  if (stat(dir.c_str(), &info) != 0 && errno == ENOENT) return;
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) refuse(std::strerror(errno));
  // The limit is the folder's file system's, not the system-wide NAME_MAX.
  const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
  g_autofree gchar* temp = g_path_get_basename(TemporaryName(path).c_str());
  const std::size_t length = std::strlen(temp);
  if (limit > 0 && length > static_cast<std::size_t>(limit))
    refuse(std::string(std::strerror(ENAMETOOLONG)) + " (" + std::to_string(length) +
           " bytes with the temporary name's, the folder allows " + std::to_string(limit) + ")");
}

OutputFile::~OutputFile() {
  reporter.reset();
  if (fd >= 0) close(fd);
  if (!committed) {
    TerminationHold held;
    g_remove(temppath.c_str());
    SetInterruptCleanupFile(nullptr);
  }
}

Progress* OutputFile::Reporter(Progress* progress) {
  reporter = std::make_unique<WriteBack>(*this, progress);
  return reporter.get();
}

// Writing back as the file grows spreads the disk's work over the writing;
// left to the final fsync, a large image's hundreds of megabytes would all
// be waited for at once.
void OutputFile::StartWriteBack() {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size <= writtenback) return;
  if (sync_file_range(fd, writtenback, info.st_size - writtenback, SYNC_FILE_RANGE_WRITE) == 0)
    writtenback = info.st_size;
}

void OutputFile::CopyFrom(const char* from) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(from, "rb"), std::fclose);
  if (!in) throw VL_Error(std::string("Can't read ") + from + ": " + std::strerror(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(Target().OpenStream(), std::fclose);
  if (!out) throw VL_Error("Can't write " + path + ": " + std::strerror(errno));
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, in.get())) > 0)
    if (std::fwrite(block, 1, got, out.get()) != got)
      throw VL_Error("Can't write " + path + ": " + std::strerror(errno));
  if (std::ferror(in.get())) throw VL_Error(std::string("Can't read ") + from);
  if (std::fclose(out.release()) != 0) throw VL_Error("Can't write " + path + ": " + std::strerror(errno));
}

void OutputFile::WriteBytes(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(Target().OpenStream(), std::fclose);
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size())
    throw VL_Error("Can't write " + path + ": " + std::strerror(errno));
  if (std::fclose(out.release()) != 0) throw VL_Error("Can't write " + path + ": " + std::strerror(errno));
}

void OutputFile::Commit() {
  // Writers write through this descriptor or a copy of it, so a write-back
  // error is reported to it here.
  bool flushed = Flush(fd);
  int error = errno;
  const bool ours = Names(temppath, fd);
  if (close(fd) != 0 && flushed) {
    flushed = false;
    error = errno;
  }
  fd = -1;
  if (!flushed) throw VL_Error("Can't write " + path + ": " + std::strerror(error));
  if (!ours) throw VL_Error("Can't write " + path + ": its temporary file " + temppath + " was replaced");
  {
    TerminationHold held;
    if (g_rename(temppath.c_str(), path.c_str()) != 0)
      throw VL_Error("Can't write " + path + ": " + std::strerror(errno));
    committed = true;
    SetInterruptCleanupFile(nullptr);
  }

  // The rename itself lasts only once the directory is on disk.
  int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool durable = dir >= 0 && Flush(dir);
  error = errno;
  if (dir >= 0) close(dir);
  if (!durable) throw VL_Error("Can't write " + path + ": " + std::strerror(error));
}
