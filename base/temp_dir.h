#pragma once
// The run's private temporary directory: every file the workflow hands to the
// external tools lives in it, so no name in the shared temporary directory is
// ever predictable. Made with mkdtemp in $TMPDIR (default /tmp), mode 0700,
// named "vlmn" plus random characters, and removed with everything in it when
// the last holder releases it.

#include <memory>
#include <string>

// Removes the folder `path` and everything in it, a few levels deep,
// following no link (a link in it is removed, not what it names). Only
// system calls: safe in a termination signal handler.
void RemoveTree(const char* path);

class PrivateTempDir {
public:
  // The live directory, created on first use. Every holder keeps the returned
  // pointer for as long as it needs the directory.
  // Throws VL_Error naming $TMPDIR when the directory cannot be made.
  static std::shared_ptr<PrivateTempDir> Acquire();

  // Removes the live directory and its contents now, if there is one. Safe to
  // call from a termination signal handler: no allocation, only system calls.
  static void RemoveNow();

  // Opens a new file at `path` for writing, refusing an existing name or a
  // symbolic link (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600). Returns the file
  // descriptor, which the caller closes, or -1 with errno set.
  static int CreateFile(const std::string& path);

  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  // The directory's absolute path, without a trailing "/".
  const std::string& Path() const { return path; }

  // A fresh path inside the directory: `prefix` (nullptr: none) and a number,
  // naming no existing file. Not created. A prefix without "." gives a last
  // component without ".".
  std::string NewName(const char* prefix) const;

private:
  explicit PrivateTempDir(std::string path);
  std::string path;
};
