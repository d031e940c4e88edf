#include "workflow/link_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <sys/stat.h>
#include <utime.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "base/output_file.h"
#include "workflow/vl_core.h"

namespace {

// The first line of every entry, then the content's digest on the second.
constexpr std::string_view kEntryMagic = "vellumine cache 1\n";
constexpr std::size_t kDigestLength = 64;  // SHA-256 in hex
// A hidden file is an entry still being written (OutputFile's temporary
// name); one this old belongs to a run that was killed.
constexpr gint64 kAbandonedSeconds = 3600;

std::string Sha256(const void* data, std::size_t length) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(
      g_checksum_new(G_CHECKSUM_SHA256), g_checksum_free);
  // GChecksum takes a signed length; a huge copy goes in pieces.
  const auto* bytes = static_cast<const guchar*>(data);
  while (length > 0) {
    const std::size_t piece = std::min<std::size_t>(length, 1u << 30);
    g_checksum_update(checksum.get(), bytes, static_cast<gssize>(piece));
    bytes += piece;
    length -= piece;
  }
  return g_checksum_get_string(checksum.get());
}

struct Entry {
  std::string path;
  std::int64_t size;
  timespec used;
};

bool Older(const Entry& a, const Entry& b) {
  return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
}

}  // namespace

std::string FileDigest(const std::string& path) {
  GError* error = nullptr;
  std::unique_ptr<GMappedFile, decltype(&g_mapped_file_unref)> mapped(
      g_mapped_file_new(path.c_str(), FALSE, &error), g_mapped_file_unref);
  g_clear_error(&error);
  if (!mapped) return "";
  return Sha256(g_mapped_file_get_contents(mapped.get()), g_mapped_file_get_length(mapped.get()));
}

std::string ProfileDigest(const std::string& path) {
  gchar* data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return "";
  std::unique_ptr<gchar, decltype(&g_free)> held(data, g_free);
  // The ICC header: dateTimeNumber at 24 (12 bytes), profile ID at 84 (16).
  if (length >= 128) {
    std::memset(data + 24, 0, 12);
    std::memset(data + 84, 0, 16);
  }
  return Sha256(data, length);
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

std::string CacheKey::Digest() const { return complete ? Sha256(text.data(), text.size()) : ""; }

DeviceLinkCache::DeviceLinkCache(VL_Core& core) {
  const int mebibytes = core.settings.GetInt("DeviceLinkCacheSize");
  if (!core.useLinkCache || mebibytes <= 0) return;
  std::string path = std::string(g_get_user_cache_dir()) + "/vellumine";
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return;
  folder = std::move(path);
  limit = std::int64_t(mebibytes) << 20;
}

std::optional<std::vector<std::uint8_t>> DeviceLinkCache::Find(
    const std::string& name, const std::function<bool(const std::vector<std::uint8_t>&)>& usable) {
  if (!Enabled()) return std::nullopt;
  const std::string path = folder + "/" + name;
  gchar* data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> held(data, g_free);
  const std::string_view text(data, length);
  const std::size_t header = kEntryMagic.size() + kDigestLength + 1;
  if (text.size() >= header && text.starts_with(kEntryMagic) && text[header - 1] == '\n') {
    std::vector<std::uint8_t> content(data + header, data + length);
    if (Sha256(content.data(), content.size()) == text.substr(kEntryMagic.size(), kDigestLength) &&
        usable(content)) {
      // The modification time is the time of last use: access times are
      // often not kept (noatime, relatime).
      g_utime(path.c_str(), nullptr);
      return content;
    }
  }
  g_remove(path.c_str());
  return std::nullopt;
}

void DeviceLinkCache::Store(const std::string& name, const std::vector<std::uint8_t>& content) {
  if (!Enabled()) return;
  try {
    OutputFile file(folder + "/" + name, OutputFile::Permissions::Private);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(file.Target().OpenStream(), std::fclose);
    if (!out) return;
    const std::string header = std::string(kEntryMagic) + Sha256(content.data(), content.size()) + "\n";
    const bool written = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size() &&
                         std::fwrite(content.data(), 1, content.size(), out.get()) == content.size();
    if (std::fclose(out.release()) != 0 || !written) return;
    file.Commit();
  } catch (const std::exception&) {
    // A full disk or a read-only cache only means this result is made again.
    return;
  }
  Trim();
}

void DeviceLinkCache::Trim() {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return;
  std::vector<Entry> entries;
  std::int64_t total = 0;
  const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  while (const char* name = g_dir_read_name(dir)) {
    const std::string path = folder + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (name[0] == '.') {
      if (now - info.st_mtim.tv_sec > kAbandonedSeconds) g_remove(path.c_str());
      continue;
    }
    entries.push_back({path, info.st_size, info.st_mtim});
    total += info.st_size;
  }
  g_dir_close(dir);
  std::sort(entries.begin(), entries.end(), Older);
  for (const Entry& entry : entries) {
    if (total <= limit) break;
    // Another run may have removed it first; its size is gone either way.
    g_remove(entry.path.c_str());
    total -= entry.size;
  }
}
