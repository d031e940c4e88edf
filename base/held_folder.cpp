/*
 * Opens a folder without following a link in the last part of its name, judges the opened
 * descriptor rather than the name, and keeps its device and inode. The constructor makes, opens
 * and checks in that order and throws at the first step that fails. Unchanged() later opens the
 * name again and compares what it finds with the kept pair.
 */
#include "base/held_folder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "base/error.h"

namespace {

int OpenFolder(int dirfd, const std::string& name) {
  return openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why a folder of this description is not one to write into, or "".
std::string Distrust(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return "it is no folder";
  if (info.st_uid != geteuid() && info.st_uid != 0) return "it belongs to another user";
  // In a sticky folder others may add their own entries but not rename,
  // remove or replace ours.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
    return "other users can write to it";
  return "";
}

}  // namespace

HeldFolder::HeldFolder(int dirfd, std::string name, std::string path, Make make,
                       const std::string& refusal)
    : dirfd(dirfd), name(std::move(name)), path(std::move(path)) {
  if (make == Make::Yes) {
    // mkdirat fails on a name already taken, so EEXIST is let through; the open and the checks
    // below judge what is there.
    const bool made = dirfd == AT_FDCWD ? g_mkdir_with_parents(this->name.c_str(), 0755) == 0
                                        : mkdirat(dirfd, this->name.c_str(), 0755) == 0 || errno == EEXIST;
    if (!made) throw VL_Error("Can't create the folder " + this->path + ": " + g_strerror(errno));
  }
  fd = OpenFolder(dirfd, this->name);
  if (fd < 0) {
    // Saved first, since the fstatat below may overwrite errno.
    const int error = errno;
    struct stat info;
    // A link is refused as ENOTDIR or ELOOP, whatever it names.
    const bool link = fstatat(dirfd, this->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(info.st_mode);
    throw VL_Error(refusal + this->path + ": " +
                   (link ? std::string("it is a symbolic link")
                    : error == ENOTDIR || error == ENOENT ? std::string("it is no folder")
                                                          : std::string(g_strerror(error))));
  }
  struct stat info;
  std::string distrust = fstat(fd, &info) == 0 ? Distrust(info) : g_strerror(errno);
  if (!distrust.empty()) {
    // The destructor does not run when the constructor throws, so the descriptor is closed here.
    close(fd);
    throw VL_Error(refusal + this->path + ": " + distrust);
  }
  device = info.st_dev;
  inode = info.st_ino;
}

HeldFolder::~HeldFolder() { close(fd); }

bool HeldFolder::Unchanged() const {
  const int now = OpenFolder(dirfd, name);
  if (now < 0) return false;
  struct stat info;
  // The held descriptor keeps the inode in use, so its number can't pass to a new folder made
  // under the same name.
  const bool same = fstat(now, &info) == 0 && info.st_dev == device && info.st_ino == inode;
  close(now);
  return same;
}
