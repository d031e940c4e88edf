/*
 * Turns one stat result into an identity, by path or by folder entry, and compares two identities
 * field by field.
 */
#include "base/file_identity.h"

#include <fcntl.h>

std::optional<FileIdentity> FileIdentity::Of(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return std::nullopt;
  return From(info);
}

FileIdentity FileIdentity::From(const struct stat& info) {
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

std::optional<FileIdentity> FileIdentity::At(int dirfd, const char* name) {
  struct stat info;
  if (fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return From(info);
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  // Whole seconds alone would miss a same-size rewrite in place within one second, so nanoseconds
  // are compared too.
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}
