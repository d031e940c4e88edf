#pragma once
// The run's private temporary directory: every file the workflow hands to the
// external tools lives in it, so no name in the shared temporary directory is
// ever predictable. Made with mkdtemp in $TMPDIR (default /tmp), mode 0700,
// named "vlmn" plus random characters, and removed with everything in it when
// the last holder releases it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How long a run's temporary file or folder must have stayed unchanged
// before a later run takes it for one a SIGKILL or a crash left behind.
inline constexpr long kAbandonedSeconds = 3600;

// Empties the folder open at `fd`, a few levels deep, following no link (a
// link in it is removed, not what it names). Only system calls: safe in a
// termination signal handler.
void EmptyFolder(int fd);

// Removes the folder `name` in the folder open at `dirfd` (AT_FDCWD: `name`
// is a path) and everything in it, as EmptyFolder does; a link of that name
// is left. Only system calls: safe in a termination signal handler.
void RemoveTreeAt(int dirfd, const char* name);
void RemoveTree(const char* path);

// Marks the folder open at `fd` as in use for as long as `fd` stays open
// (an advisory lock), so that RemoveAbandoned leaves it however old it is.
void HoldFolder(int fd);

// Whether `name` is `stem` and then the six letters or digits that mkstemp
// and mkdtemp put for "XXXXXX".
bool IsTemporaryName(std::string_view name, std::string_view stem);

// Makes a new folder, mode 0700, in the folder open at `dirfd`, named `stem`
// and six random letters or digits; returns its name, "" with errno set when
// it cannot.
std::string MakeTemporaryFolder(int dirfd, std::string_view stem);

// The names in the folder open at `fd`, without "." and "..".
std::vector<std::string> FolderNames(int fd);

// Removes from the folder open at `dirfd` each entry whose name `matches`
// that is a regular file or a folder (a link is neither followed nor
// removed), belongs to this process's user, has stayed unchanged for
// kAbandonedSeconds and, a folder, is not held (HoldFolder). Acts relative
// to `dirfd` only; failures are ignored.
void RemoveAbandoned(int dirfd, const std::function<bool(std::string_view)>& matches);

class PrivateTempDir {
public:
  // The live directory, created on first use. Every holder keeps the returned
  // pointer for as long as it needs the directory.
  // Throws VL_Error naming $TMPDIR when the directory cannot be made.
  static std::shared_ptr<PrivateTempDir> Acquire();

  // Removes this user's private temporary directories in $TMPDIR that
  // RemoveAbandoned takes for abandoned: those of runs that a SIGKILL or a
  // crash ended. The live ones are held (HoldFolder).
  static void RemoveAbandoned();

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
  PrivateTempDir(std::string path, int fd);
  std::string path;
  int fd;  // open on the directory, holding it (HoldFolder)
};
