/*
 * Keeps an ordered list of directories, read from and written back as one ";"-separated text, and
 * uses it to find files, shorten file names and walk directory contents. Both walks share one
 * position (the current entry, its open listing and a flag for a listing still to be opened), so
 * removing or clearing entries has to reset that position first. The settings handler at the end
 * rebuilds the list once its section has been read and turns it back into option text before
 * saving.
 */
#include "config/search_path.h"

#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "base/printable_text.h"
#include "config/config_db.h"

void SearchPathHandler::AddPath(const char* paths) {
  if (!paths) return;
  try {
    // Every ";" ends a piece, so "a;b;" is three entries and "" is one, the
    // empty ones kept so that the list reads back as it was written.
    const char* piece = paths;
    for (;;) {
      const char* end = std::strchr(piece, ';');
      std::string text = end ? std::string(piece, end) : std::string(piece);
      entries.push_back(SearchPathEntry{ExpandHome(text.c_str())});
      if (!end) break;
      piece = end + 1;
    }
  } catch (const VL_Error& error) {
    fprintf(stderr, "Error: %s\n", PrintableText(error.what()).c_str());
  }
}

// Must run before the entry is erased, or the position would refer to a freed element. A walk
// standing on that entry then ends instead of going on with the next one.
void SearchPathHandler::ForgetPosition(const SearchPathEntry* entry) {
  if (current != entries.end() && &*current == entry) {
    listing.reset();
    current = entries.end();
  }
}

void SearchPathHandler::RemovePath(const char* directory) {
  SearchPathEntry* entry = FindPath(directory);
  if (!entry) return;
  ForgetPosition(entry);
  // Matching by address removes one entry only, even when others hold the same text.
  entries.remove_if([entry](const SearchPathEntry& e) { return &e == entry; });
}

void SearchPathHandler::ClearPaths() {
  EndListing();
  entries.clear();
}

void SearchPathHandler::EndListing() {
  listing.reset();
  current = entries.end();
  pendingopen = false;
}

SearchPathEntry* SearchPathHandler::FindPath(const char* directory) {
  if (!directory) return nullptr;
  std::string wanted = directory;
  if (std::strncmp(directory, "$HOME", 5) == 0) {
    const char* home = std::getenv("HOME");
    if (!home) throw VL_Error("No home directory");
    wanted = std::string(home) + (directory + 5);
  }
  SearchPathEntry* found = nullptr;
  // No early exit: among duplicates the last entry wins, so RemovePath on "a;b;a" takes the second
  // "a".
  for (SearchPathEntry& entry : entries)
    if (entry.directory == wanted) found = &entry;
  return found;
}

// Only whether `previous` is null matters: null restarts at the first entry, anything else
// continues from the stored position. The result is a bare name without its directory, overwritten
// by the next call.
const char* SearchPathHandler::GetNextFilename(const char* previous) {
  if (!previous) {
    listing.reset();
    current = entries.begin();
    pendingopen = true;
  }
  while (current != entries.end()) {
    if (pendingopen) {
      pendingopen = false;
      // A directory that cannot be opened (or an empty entry) is skipped.
      listing.reset(g_dir_open(current->directory.c_str(), 0, nullptr));
    }
    if (listing) {
      // GLib already leaves out "." and "..".
      if (const char* name = g_dir_read_name(listing.get())) {
        // GLib owns the name it returns, so a copy is kept for the caller.
        lastname = name;
        return lastname.c_str();
      }
      listing.reset();
    }
    ++current;
    pendingopen = true;
  }
  return nullptr;
}

// Moves the position GetNextFilename uses and drops its listing, so the two walks cannot be
// interleaved.
const char* SearchPathHandler::GetNextPath(const char* previous) {
  listing.reset();
  pendingopen = false;
  if (!previous)
    current = entries.begin();
  else if (current != entries.end())
    ++current;
  return current != entries.end() ? current->directory.c_str() : nullptr;
}

std::string SearchPathHandler::SearchPaths(const char* name) const {
  if (!name) return {};
  for (const SearchPathEntry& entry : entries) {
    // An empty entry has no last character for back() to read, and an empty name would match the
    // directory itself.
    if (entry.directory.empty() || !*name) continue;
    std::string candidate = entry.directory;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS)) return candidate;
  }
  if (*name && g_file_test(name, G_FILE_TEST_EXISTS)) return name;
  return {};
}

// `name` relative to `directory`, or `name` unchanged when it is not below it.
// Only a whole directory component counts: "/usr/sh" does not shorten
// "/usr/share/x.icc", and an empty entry shortens nothing.
static std::string RelativeForm(const std::string& directory, const char* name) {
  std::size_t length = directory.size();
  if (length == 0 || std::strncmp(name, directory.c_str(), length) != 0) return name;
  const char* rest = name + length;
  if (directory.back() != '/') {
    if (*rest != '/') return name;
    ++rest;
  }
  // "/usr/share/" under the entry "/usr/share" leaves nothing, so the full name is kept.
  return *rest ? std::string(rest) : std::string(name);
}

// With entries "/usr/share" and "/usr/share/color", "/usr/share/color/x.icc" gives "color/x.icc"
// and "x.icc"; the shorter is returned.
std::string SearchPathHandler::MakeRelative(const char* name) const {
  if (!name) return {};
  std::string shortest = name;
  bool first = true;
  for (const SearchPathEntry& entry : entries) {
    std::string form = RelativeForm(entry.directory, name);
    if (first || form.size() < shortest.size()) shortest = std::move(form);
    first = false;
  }
  return shortest;
}

std::string SearchPathHandler::GetPaths() const {
  const char* home = GetHomeDirectory();
  std::size_t homelength = home ? std::strlen(home) : 0;
  std::string result;
  bool first = true;
  for (const SearchPathEntry& entry : entries) {
    if (!first) result += ';';
    first = false;
    const std::string& dir = entry.directory;
    // Only at a separator or the end: "/home/bobby" is not below "/home/bob".
    if (home && dir.compare(0, homelength, home) == 0 &&
        (dir.size() == homelength || dir[homelength] == '/' || dir[homelength] == '\\'))
      result += "$HOME" + dir.substr(homelength);
    else
      result += dir;
  }
  return result;
}

// An option without text leaves the list empty, since AddPath ignores null.
void SearchPathHandlerDBHandler::EndSection() {
  paths->ClearPaths();
  paths->AddPath(db->GetString(option));
}

void SearchPathHandlerDBHandler::SaveSection(FILE* file) {
  db->SetString(option, paths->GetPaths().c_str());
  ConfigDBHandler::SaveSection(file);
}

std::string ExpandHome(const char* text) {
  if (!text) return {};
  const char* rest;
  if (text[0] == '~')
    rest = text + 1;
  else if (std::strncmp(text, "$HOME", 5) == 0)
    rest = text + 5;
  else
    return text;
  // One separator is dropped because one is added below: "~/icc" and "$HOME/icc" both become the
  // home directory plus "/icc".
  if (*rest == '/' || *rest == '\\') ++rest;
  const char* home = GetHomeDirectory();
  return std::string(home ? home : "") + "/" + rest;
}

const char* GetHomeDirectory() { return g_get_home_dir(); }
