#include "workflow/link_cache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "base/fd_io.h"
#include "base/printable_text.h"
#include "base/sha256.h"
#include "cms/profile.h"
#include "workflow/vl_core.h"

namespace {

// The first line of every entry; its name and the content's digest follow.
constexpr std::string_view kEntryMagic = "vellumine cache 2\n";
constexpr std::size_t kDigestLength = 64;  // SHA-256 in hex
// The most an entry's content may hold: a devicelink is a profile (a gamut
// is far smaller). Anything larger in the folder is not one of ours.
constexpr std::size_t kContentLimit = PROFILE_MAX_BYTES;
// A hidden file is an entry still being written; one this old belongs to a
// run that was killed.
constexpr gint64 kAbandonedSeconds = 3600;

// One warning for the process, however many images meet the folder.
std::atomic<bool> warned{false};

class Descriptor {
public:
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd; }

private:
  int fd;
};

struct Entry {
  std::string name;
  std::int64_t size;
  timespec used;
};

bool Older(const Entry& a, const Entry& b) {
  return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
}

std::string Header(const std::string& name, const std::string& digest) {
  return std::string(kEntryMagic) + name + "\n" + digest + "\n";
}

// Why the folder `info` describes is not to be trusted; "" when it is. It
// must be the user's own: root's, for a run as root.
std::string Distrust(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != geteuid()) return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
    return std::string("other users can write to it (mode ") + mode + ")";
  }
  return "";
}

// The folder at `path` opened, made first when missing; -1 with `reason`
// set when it cannot be trusted.
int OpenFolder(const std::string& path, std::string& reason) {
  g_autofree gchar* parent = g_path_get_dirname(path.c_str());
  if (g_mkdir_with_parents(parent, 0700) != 0 || (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) {
    reason = std::strerror(errno);
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // O_DIRECTORY fails first on a link, as on anything but a folder; the
    // name is looked at again only to say which.
    const int error = errno;
    struct stat info;
    reason = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) ? "it is a symbolic link"
             : error == ENOTDIR                                        ? "it is not a folder"
                                                                       : std::strerror(error);
    return -1;
  }
  struct stat info;
  reason = fstat(fd, &info) != 0 ? std::strerror(errno) : Distrust(info);
  if (!reason.empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the file open on `fd` holds, when it is a regular file of the user's
// of at most `limit` bytes; read through the descriptor, never past the
// limit, however the file changes meanwhile.
std::optional<std::vector<std::uint8_t>> ReadOwnFile(int fd, std::size_t limit) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      info.st_size < 0 || std::uint64_t(info.st_size) > limit)
    return std::nullopt;
  // One byte more than its size, to tell a file that grew since.
  std::vector<std::uint8_t> bytes(std::size_t(info.st_size) + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got != std::size_t(info.st_size)) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

// The content of the entry `name` open on `fd`: nullopt unless it is a
// whole entry of this format recorded under that very name.
std::optional<std::vector<std::uint8_t>> Content(int fd, const std::string& name) {
  const std::string start = std::string(kEntryMagic) + name + "\n";
  const std::size_t header = start.size() + kDigestLength + 1;
  auto bytes = ReadOwnFile(fd, header + kContentLimit);
  if (!bytes || bytes->size() < header) return std::nullopt;
  const std::string text(reinterpret_cast<const char*>(bytes->data()), header);
  if (!text.starts_with(start) || text.back() != '\n' ||
      Sha256::Of(bytes->data() + header, bytes->size() - header) != text.substr(start.size(), kDigestLength))
    return std::nullopt;
  bytes->erase(bytes->begin(), bytes->begin() + std::ptrdiff_t(header));
  return bytes;
}

}  // namespace

std::string ProfileDigest(const std::string& path) {
  gchar* data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return "";
  std::unique_ptr<gchar, decltype(&g_free)> held(data, g_free);
  return ProfileBytesDigest(std::vector<std::uint8_t>(data, data + length));
}

std::string ProfileBytesDigest(std::vector<std::uint8_t> bytes) {
  // The ICC header: dateTimeNumber at 24 (12 bytes), profile ID at 84 (16).
  if (bytes.size() >= 128) {
    std::memset(bytes.data() + 24, 0, 12);
    std::memset(bytes.data() + 84, 0, 16);
  }
  return Sha256::Of(bytes.data(), bytes.size());
}

CacheKey::CacheKey(std::string_view kind) { Add("kind", kind); }

// Each part as "name length:value": no value, whatever bytes it holds
// (a path with a line break), can be read as the end of one part and the
// start of another.
void CacheKey::Add(std::string_view name, std::string_view value) {
  text.append(name).append(" ").append(std::to_string(value.size())).append(":").append(value).append("\n");
}

void CacheKey::AddDigest(std::string_view name, const std::string& digest) {
  if (digest.empty()) complete = false;
  Add(name, digest);
}

// The binary's identity rather than its usage banner: it needs no run of
// the tool (a run on every image, a hit included), and it tells apart builds
// that print the same banner. A reinstall of the same release costs one miss.
void CacheKey::AddTool(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), std::free);
  struct stat info;
  if (!real || stat(real.get(), &info) != 0) {
    complete = false;
    return;
  }
  Add("tool", real.get());
  Add("tool size", std::to_string(info.st_size));
  Add("tool modified", std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec));
}

void CacheKey::AddCommand(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& temporaries) {
  for (const std::string& word : argv) {
    auto temporary = std::find_if(temporaries.begin(), temporaries.end(),
                                  [&word](const auto& pair) { return pair.first == word; });
    if (temporary != temporaries.end())
      Add("file", temporary->second);
    else
      Add("word", word);
  }
}

std::string CacheKey::Digest() const { return complete ? Sha256::Of(text.data(), text.size()) : ""; }

bool LinkCacheWanted(VL_Core& core) {
  return core.useLinkCache && core.settings.GetInt("DeviceLinkCacheSize") > 0;
}

DeviceLinkCache::DeviceLinkCache(VL_Core& core) {
  if (!LinkCacheWanted(core)) return;
  const std::string path = std::string(g_get_user_cache_dir()) + "/vellumine";
  std::string reason;
  folder = OpenFolder(path, reason);
  if (folder < 0) {
    refused = true;
    if (!warned.exchange(true)) {
      const std::string line =
          "Warning: not using the devicelink cache " + PrintableText(path) + ": " + reason + "\n";
      std::fputs(line.c_str(), stderr);
    }
    return;
  }
  limit = std::int64_t(core.settings.GetInt("DeviceLinkCacheSize")) << 20;
}

DeviceLinkCache::~DeviceLinkCache() {
  if (folder >= 0) close(folder);
}

std::optional<std::vector<std::uint8_t>> DeviceLinkCache::Find(
    const std::string& name, const std::function<bool(const std::vector<std::uint8_t>&)>& usable) {
  if (!Enabled()) return std::nullopt;
  // O_NONBLOCK: a FIFO put in an entry's place opens without waiting for a
  // writer, and is then refused for what it is.
  const Descriptor entry(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (entry.Get() < 0) {
    if (errno == ELOOP) unlinkat(folder, name.c_str(), 0);
    return std::nullopt;
  }
  if (auto content = Content(entry.Get(), name); content && usable(*content)) {
    // The modification time is the time of last use: access times are
    // often not kept (noatime, relatime).
    futimens(entry.Get(), nullptr);
    return content;
  }
  // Whatever it is, only the user (or root) can have put it in the folder;
  // removing the name touches nothing a link there might point to.
  unlinkat(folder, name.c_str(), 0);
  return std::nullopt;
}

void DeviceLinkCache::Store(const std::string& name, const std::vector<std::uint8_t>& content) {
  if (!Enabled() || content.size() > kContentLimit) return;
  // A hidden name until it is whole, so that no reader sees it torn. Not
  // flushed to disk: an entry a crash left torn fails its digest, and is
  // only made again.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", unsigned(g_random_int()));
    temporary = "." + name + suffix;
    fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return;
  }
  if (fd < 0) return;
  const std::string header = Header(name, Sha256::Of(content.data(), content.size()));
  // The umask could have taken the owner's bits; nothing else may have them.
  bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, header.data(), header.size()) &&
                 WriteAll(fd, content.data(), content.size());
  if (close(fd) != 0) written = false;
  // A full disk or a read-only cache only means this result is made again.
  if (!written || renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    unlinkat(folder, temporary.c_str(), 0);
    return;
  }
  Trim();
}

void DeviceLinkCache::Trim() {
  // A descriptor of its own, so that reading the folder moves no offset of
  // the cache's.
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listing), closedir);
  if (!dir) {
    close(listing);
    return;
  }
  std::vector<Entry> entries;
  std::int64_t total = 0;
  const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  while (const dirent* found = readdir(dir.get())) {
    const std::string name = found->d_name;
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (name[0] == '.') {
      if (now - info.st_mtim.tv_sec > kAbandonedSeconds) unlinkat(folder, name.c_str(), 0);
      continue;
    }
    entries.push_back({name, info.st_size, info.st_mtim});
    total += info.st_size;
  }
  dir.reset();
  std::sort(entries.begin(), entries.end(), Older);
  for (const Entry& entry : entries) {
    if (total <= limit) break;
    // Another run may have removed it first; its size is gone either way.
    unlinkat(folder, entry.name.c_str(), 0);
    total -= entry.size;
  }
}
