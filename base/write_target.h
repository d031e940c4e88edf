#pragma once
// Where a writer puts its file: a name it creates, or a file already open.
// A file made beside its final name in a folder others can write must be
// written through the descriptor it was made with: its name may have been
// replaced (by a link to someone else's file) since.

#include <cstdio>

struct WriteTarget {
  // Creates `filename`, or truncates the file of that name.
  WriteTarget(const char* filename) : name(filename) {}
  // Writes through `fd`, an open descriptor of a regular file, which the
  // writer empties first and leaves open (its owner flushes and closes it).
  // `name` only names the file in messages: nothing is opened by it.
  WriteTarget(int fd, const char* name) : name(name), fd(fd) {}

  // A stdio stream writing the target from its start, or null with errno
  // set. The caller closes it (fclose), which leaves a target descriptor
  // open: the stream has a copy of its own.
  std::FILE* OpenStream() const;

  const char* name;
  int fd = -1;
};
