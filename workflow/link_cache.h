#pragma once
// Gamuts and devicelinks the Argyll tools made before, kept in
// $XDG_CACHE_HOME/vellumine/ so that the same photo with the same settings
// does not pay for collink again. An entry is named by a key that digests
// everything its tool was given: the tool's words with the temporary paths
// named by their role instead, the bytes behind those paths, and the tool
// binary itself. The folder is kept within DeviceLinkCacheSize MiB by
// removing the entries used longest ago.
//
// Each entry is one file, written under a hidden name and renamed into
// place once whole:
//   vellumine cache 2\n
//   NAME\n     the name it is kept under (KEY.gamut, KEY.link)
//   DIGEST\n   the SHA-256 of CONTENT, 64 lower-case hex digits
//   CONTENT
// An entry is used only under the name it records, so one moved to another
// key is a miss, not a wrong devicelink; entries of the first format
// ("vellumine cache 1"), which record no name, are misses too and replaced.
//
// The folder is trusted only when it is a directory of the user's own (not
// a link) that no one else can write; everything is then done relative to
// the descriptor it was opened and checked with, and no link in it is
// followed. An entry is read only when it is a regular file of the user's
// no larger than a profile may be.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class VL_Core;

// The SHA-256 of an ICC profile file in hex, its header's creation date and
// profile ID (a digest that covers that date) left out: a profile made by
// LittleCMS (the built-in sRGB, a v2 copy of a v4 profile) is dated anew at
// every run, and nothing of its colour depends on it. "" when it cannot be
// read.
std::string ProfileDigest(const std::string& path);
// The same digest of a profile's bytes.
std::string ProfileBytesDigest(std::vector<std::uint8_t> bytes);

// A cache key, built from named parts in the order they are added.
class CacheKey {
public:
  explicit CacheKey(std::string_view kind);

  void Add(std::string_view name, std::string_view value);
  // A digest computed elsewhere; "" (one that could not be had) leaves the
  // key incomplete.
  void AddDigest(std::string_view name, const std::string& digest);
  // The program `path` by what tells a build of it from another: its real
  // path, size and modification time. A program that cannot be found leaves
  // the key incomplete.
  void AddTool(const std::string& path);
  // Every word of `argv`, a word equal to the first of a pair in
  // `temporaries` (a file of the private directory, whose name changes with
  // every run) being replaced by the pair's second (its role).
  void AddCommand(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& temporaries);
  // The hex SHA-256 of the parts; "" when the key is incomplete.
  std::string Digest() const;

private:
  std::string text;
  bool complete = true;
};

// Whether `core`'s run would use the cache: not after --no-cache
// (VL_Core::useLinkCache), nor with a DeviceLinkCacheSize of 0 or below.
bool LinkCacheWanted(VL_Core& core);

class DeviceLinkCache {
public:
  // The cache of `core`'s run, when LinkCacheWanted and its folder can be
  // used: made (mode 0700) when missing; when it cannot be made or opened,
  // is a link or no directory, belongs to another user or others can write
  // it, the cache is off and the first refusal of the process says so on
  // stderr, in one line naming the folder and why.
  explicit DeviceLinkCache(VL_Core& core);
  ~DeviceLinkCache();
  DeviceLinkCache(const DeviceLinkCache&) = delete;
  DeviceLinkCache& operator=(const DeviceLinkCache&) = delete;

  bool Enabled() const { return folder >= 0; }
  // True when the cache was wanted but its folder was refused.
  bool Refused() const { return refused; }

  // The content of entry `name` when it is whole, recorded under that name,
  // and `usable` accepts it, marked as just used. Anything else there (a
  // torn, altered, moved or refused entry, an older format, a link, a FIFO,
  // a device, a file too large or of another user) is removed: only the
  // user can write the folder. nullopt as well when the cache is off.
  std::optional<std::vector<std::uint8_t>> Find(
      const std::string& name, const std::function<bool(const std::vector<std::uint8_t>&)>& usable);
  // Keeps `content` as entry `name` (mode 0600), replacing one of that
  // name only once complete, then removes the entries used longest ago
  // until the folder is within its bound. A cache that cannot be written,
  // or content larger than a profile may be, is no failure of the run:
  // nothing is kept then.
  void Store(const std::string& name, const std::vector<std::uint8_t>& content);

private:
  void Trim();

  int folder = -1;  // the folder's descriptor; -1 when off
  bool refused = false;
  std::int64_t limit = 0;  // bytes
};
