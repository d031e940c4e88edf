#pragma once
// Gamuts and devicelinks the Argyll tools made before, kept in
// $XDG_CACHE_HOME/vellumine/ so that the same photo with the same settings
// does not pay for collink again. An entry is named by a key that digests
// everything its tool was given: the tool's words with the temporary paths
// named by their role instead, the bytes behind those paths, and the tool
// binary itself. Each entry is one file, written whole or not at all, with
// the digest of its content in its first line; the folder is kept within
// DeviceLinkCacheSize MiB by removing the entries used longest ago.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class VL_Core;

// The SHA-256 of the file's content in hex; "" when it cannot be read.
std::string FileDigest(const std::string& path);

// The SHA-256 of an ICC profile file in hex, its header's creation date and
// profile ID (a digest that covers that date) left out: a profile made by
// LittleCMS (the built-in sRGB, a v2 copy of a v4 profile) is dated anew at
// every run, and nothing of its colour depends on it. "" when it cannot be
// read.
std::string ProfileDigest(const std::string& path);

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

class DeviceLinkCache {
public:
  // The cache of `core`'s run: off after --no-cache (VL_Core::useLinkCache),
  // with a DeviceLinkCacheSize of 0 or below, and when its folder cannot be
  // made (mode 0700).
  explicit DeviceLinkCache(VL_Core& core);

  bool Enabled() const { return !folder.empty(); }

  // The content of entry `name` when it is whole and `usable` accepts it,
  // marked as just used. An entry that is not (torn, altered, or refused)
  // is removed. nullopt as well when the cache is off.
  std::optional<std::vector<std::uint8_t>> Find(
      const std::string& name, const std::function<bool(const std::vector<std::uint8_t>&)>& usable);
  // Keeps `content` as entry `name` (mode 0600), replacing one of that
  // name only once complete, then removes the entries used longest ago
  // until the folder is within its bound. A cache that cannot be written
  // is no failure of the run: nothing is kept then.
  void Store(const std::string& name, const std::vector<std::uint8_t>& content);

private:
  void Trim();

  std::string folder;  // "" when off
  std::int64_t limit = 0;  // bytes
};
