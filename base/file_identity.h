#pragma once
// What tells a file apart from another put in its place, or from itself
// written to since: its device, inode, size and modification time, as
// stat(2) gives them. A file read twice is the same file both times only if
// its identity did not change in between.

#include <optional>

#include <sys/stat.h>

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  // The identity of the file `path` names now (symbolic links followed);
  // nullopt when it cannot be had (no such file, no permission).
  static std::optional<FileIdentity> Of(const char* path);
  // The identity `info` describes.
  static FileIdentity From(const struct stat& info);
  // The identity of the entry `name` in the folder open at `dirfd`, a
  // symbolic link itself rather than what it names; nullopt when there is
  // none.
  static std::optional<FileIdentity> At(int dirfd, const char* name);
  friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};
