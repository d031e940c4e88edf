#pragma once
// A folder the program writes into while other users may write beside it (a
// hot folder, its done/ and failed/, an output folder): opened once without
// following a link, checked to be one no one else can change, and used only
// through its descriptor from then on. Its name is looked at again only to
// see that it still leads to the folder held, before anything is put there.

#include <string>

class HeldFolder {
public:
  enum class Make { No, Yes };
  // Opens the folder `name` in the folder open at `dirfd` (AT_FDCWD: `name`
  // is a path), named `path` in messages; with Make::Yes, makes it first
  // when it is missing (with its parents, for a path), writable by its owner
  // alone whatever the umask leaves. Throws VL_Error(`refusal` + "PATH: " +
  // REASON) when it cannot be opened, is a symbolic link or no folder,
  // belongs to a user other than this process's or root, or can be written
  // by other users without being sticky (1777); VL_Error("Can't create the
  // folder PATH: REASON") when it cannot be made.
  HeldFolder(int dirfd, std::string name, std::string path, Make make = Make::No,
             const std::string& refusal = "Can't use ");
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  int Fd() const { return fd; }
  const std::string& Path() const { return path; }
  // Whether its name still leads, through no link, to the folder held.
  bool Unchanged() const;
  // Whether `other` holds the same folder.
  bool Same(const HeldFolder& other) const { return device == other.device && inode == other.inode; }

private:
  int dirfd;  // borrowed: the folder `name` is in, or AT_FDCWD
  std::string name, path;
  int fd = -1;
  unsigned long long device = 0, inode = 0;
};
