/*
 * Makes, shares and removes the process's private temporary directory, and clears away those that
 * earlier runs left behind. Acquire creates the directory, locks it and publishes its path in
 * livepath; from then on either the destructor or, on a termination signal, RemoveNow deletes it.
 * Both go through RemoveTree and EmptyDirectoryAt, which therefore must stay free of heap use and
 * locks. RemoveAbandoned relies on the same folder lock to tell an idle run from a dead one.
 */
#include "base/temp_dir.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "base/error.h"

namespace {

std::mutex instancemutex;
// Weak, so that the directory goes with its last holder and a later Acquire makes a new one.
std::weak_ptr<PrivateTempDir> instance;

// The live directory's path, copied where a signal handler can read it
// without touching the heap.
char livepath[PATH_MAX];
std::atomic<bool> live{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<unsigned long> namecounter{0};

// Empties the directory open at `fd`, descending a few levels into
// subdirectories. Only system calls and stack buffers: it also runs from
// signal handlers. Entries vanish while the directory is read, so it rescans
// from the start until a pass finds nothing left.
void EmptyDirectoryAt(int fd, int depth) {
  alignas(dirent64) char buffer[4096];
  bool removed = true;
  while (removed) {
    // A pass that removes nothing ends the loop, so an entry that cannot be deleted does not keep
    // it spinning.
    removed = false;
    if (lseek(fd, 0, SEEK_SET) < 0) return;
    ssize_t length;
    while ((length = getdents64(fd, buffer, sizeof buffer)) > 0) {
      for (ssize_t offset = 0; offset < length;) {
        auto* entry = reinterpret_cast<dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
          continue;
        // Tried before anything is opened: a symbolic link is itself removed, and what it points
        // to is left alone.
        if (unlinkat(fd, name, 0) == 0) {
          removed = true;
        } else if ((errno == EISDIR || errno == EPERM) && depth < 8) {
          // O_NOFOLLOW matters if the name has become a link since the unlink failed: the descent
          // must not leave this tree.
          int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0) {
            EmptyDirectoryAt(sub, depth + 1);
            close(sub);
          }
          if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
        }
      }
    }
  }
}


// An unset or empty TMPDIR gives "/tmp"; "/var/tmp//" becomes "/var/tmp", while "/" stays as it
// is.
std::string TempRoot() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string root = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

void EmptyFolder(int fd) { EmptyDirectoryAt(fd, 0); }

// Removes directories only: a file or a symbolic link under this name is refused by both the
// openat and the AT_REMOVEDIR, and stays.
void RemoveTreeAt(int dirfd, const char* name) {
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    EmptyDirectoryAt(fd, 0);
    close(fd);
  }
  unlinkat(dirfd, name, AT_REMOVEDIR);
}

void RemoveTree(const char* path) { RemoveTreeAt(AT_FDCWD, path); }

// A lock on the open folder itself: it goes with the last descriptor of that
// opening, so a run that is killed holds nothing.
void HoldFolder(int fd) { flock(fd, LOCK_EX | LOCK_NB); }

// For the stem "vlmn", "vlmnA1b2C3" matches, "vlmnA1b2C" is too short and "vlmnA1b2-3" holds a
// character that is neither letter nor digit.
bool IsTemporaryName(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + 6 || !name.starts_with(stem)) return false;
  for (char c : name.substr(stem.size()))
    if (!g_ascii_isalnum(c)) return false;
  return true;
}

std::string MakeTemporaryFolder(int dirfd, std::string_view stem) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(stem);
    // The upper bound is exclusive: the array holds 62 characters and a terminator, so the index
    // runs from 0 to 61.
    for (int i = 0; i < 6; ++i) name += kLetters[g_random_int_range(0, sizeof kLetters - 1)];
    if (mkdirat(dirfd, name.c_str(), 0700) == 0) return name;
    // Only a name already taken is worth another try; any other error would meet the next name
    // too.
    if (errno != EEXIST) return "";
  }
  return "";
}

std::vector<std::string> FolderNames(int fd) {
  std::vector<std::string> names;
  // A fresh opening has its own read position and is closed by closedir, so the caller's `fd` is
  // neither moved nor closed.
  const int listed = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  DIR* listing = fdopendir(listed);
  if (!listing) {
    close(listed);
    return names;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(listing);
  return names;
}

void RemoveAbandoned(int dirfd, const std::function<bool(std::string_view)>& matches) {
  const time_t before = time(nullptr) - kAbandonedSeconds;
  const auto abandoned = [before](const struct stat& info) {
    return info.st_uid == geteuid() && info.st_mtim.tv_sec < before;
  };
  for (const std::string& entry : FolderNames(dirfd)) {
    const char* name = entry.c_str();
    if (!matches(entry)) continue;
    struct stat info;
    // A symbolic link is judged as itself, and then passed over as neither file nor directory.
    if (fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !abandoned(info)) continue;
    if (S_ISREG(info.st_mode)) {
      unlinkat(dirfd, name, 0);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) continue;
    // Checked again on the folder opened, which is what is emptied; a run
    // that still holds it (HoldFolder) is alive, only idle.
    const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Only EWOULDBLOCK means that another opening holds the lock. Where flock fails for another
    // reason, the folder counts as not held and its age alone decides.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fstat(fd, &info) == 0 && abandoned(info) && !held) {
      EmptyDirectoryAt(fd, 0);
      unlinkat(dirfd, name, AT_REMOVEDIR);
    }
    close(fd);
  }
}

PrivateTempDir::PrivateTempDir(std::string path, int fd) : path(std::move(path)), fd(fd) {}

PrivateTempDir::~PrivateTempDir() {
  {
    std::lock_guard<std::mutex> lock(instancemutex);
    // Another thread may have called Acquire after the last holder let go but before this lock was
    // taken; livepath then names the newer directory, which must stay live.
    if (live.load() && path == livepath) live.store(false);
  }
  RemoveTree(path.c_str());
  // Closed last, so that the folder's lock lasts until the tree has been removed.
  if (fd >= 0) close(fd);
}

void PrivateTempDir::RemoveAbandoned() {
  const int root = open(TempRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return;
  ::RemoveAbandoned(root, [](std::string_view name) { return IsTemporaryName(name, "vlmn"); });
  close(root);
}

std::shared_ptr<PrivateTempDir> PrivateTempDir::Acquire() {
  std::lock_guard<std::mutex> lock(instancemutex);
  if (auto existing = instance.lock()) return existing;

  std::string root = TempRoot();
  std::string pattern = root + "/vlmnXXXXXX";
  // mkdtemp makes the directory with mode 0700 under a name nobody can guess.
  if (!mkdtemp(pattern.data()))
    throw VL_Error("Can't create a private temporary directory in $TMPDIR (" + root +
                   "): " + std::strerror(errno));
  // With a relative TMPDIR the path would point elsewhere after a change of working directory.
  if (!g_path_is_absolute(pattern.c_str())) {
    char* absolute = g_canonicalize_filename(pattern.c_str(), nullptr);
    pattern = absolute;
    g_free(absolute);
  }
  if (pattern.size() >= sizeof livepath) {
    // No object owns the directory yet, so no destructor would remove it.
    rmdir(pattern.c_str());
    throw VL_Error("Can't create a private temporary directory in $TMPDIR (" + root +
                   "): path too long");
  }
  const int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) HoldFolder(fd);
  std::shared_ptr<PrivateTempDir> created(new PrivateTempDir(pattern, fd));
  // Copied before live turns true, because a handler that sees the flag reads the path at once.
  std::memcpy(livepath, pattern.c_str(), pattern.size() + 1);
  live.store(true);
  instance = created;
  return created;
}

void PrivateTempDir::RemoveNow() {
  int saved = errno;
  // The exchange lets only one caller claim the removal. errno is restored around it because a
  // handler may have interrupted code that is about to read it.
  if (live.exchange(false)) RemoveTree(livepath);
  errno = saved;
}

int PrivateTempDir::CreateFile(const std::string& path) {
  // O_EXCL makes this fail if the name has been taken since NewName looked, rather than write into
  // someone else's file.
  return open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
}

std::string PrivateTempDir::NewName(const char* prefix) const {
  std::string stem = path + "/" + (prefix ? prefix : "");
  for (;;) {
    // The counter is atomic and shared by the whole process, so threads asking at the same time
    // draw different numbers.
    std::string name = stem + std::to_string(++namecounter);
    struct stat info;
    if (lstat(name.c_str(), &info) != 0 && errno == ENOENT) return name;
  }
}
