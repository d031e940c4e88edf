#pragma once
// Ordered lists of directories (profile search paths), kept in step with one
// string option of a settings section, and the "$HOME"/"~" shorthand.

#include <cstdio>
#include <list>
#include <memory>
#include <string>

#include <glib.h>

#include "config/config_file.h"

class SearchPathHandler;

struct SearchPathEntry {
  std::string directory;  // already expanded by ExpandHome; may be empty
};

class SearchPathHandler {
public:
  SearchPathHandler() = default;
  virtual ~SearchPathHandler() = default;
  SearchPathHandler(const SearchPathHandler&) = delete;
  SearchPathHandler& operator=(const SearchPathHandler&) = delete;

  // Cuts `paths` at every ";" and appends each piece after ExpandHome (empty
  // pieces become empty entries). nullptr adds nothing. A VL_Error thrown while
  // adding is printed as "Error: MESSAGE" on stderr and ends the adding.
  virtual void AddPath(const char* paths);
  // Deletes the entry FindPath(directory) returns, if any. May throw as FindPath.
  virtual void RemovePath(const char* directory);
  virtual void ClearPaths();
  // Lists the bare names in every entry's directory, in order; nullptr as
  // `previous` starts a new listing. Returns nullptr when all are exhausted.
  // The text is owned by the handler, valid until the next call.
  virtual const char* GetNextFilename(const char* previous);

  // The last entry equal to `directory` ("$HOME..." compared with the HOME
  // environment variable put in front). nullptr for nullptr or no match.
  // Throws VL_Error("No home directory") for "$HOME..." without HOME set.
  SearchPathEntry* FindPath(const char* directory);
  // The full path of `name` in the first directory holding it, else `name`
  // itself if it exists as given, else "" (not found).
  std::string SearchPaths(const char* name) const;
  // The shortest form of `name` relative to one of the entries ("" for nullptr).
  std::string MakeRelative(const char* name) const;
  // Iterates the entries' directories; nullptr as `previous` starts from the
  // first; nullptr after the last. Shares its position with GetNextFilename.
  // The text is owned by the entry.
  const char* GetNextPath(const char* previous);
  // All directories joined by ";", the home directory written as "$HOME".
  std::string GetPaths() const;

private:
  void EndListing();
  void ForgetPosition(const SearchPathEntry* entry);

  struct DirCloser {
    void operator()(GDir* dir) const { g_dir_close(dir); }
  };
  std::list<SearchPathEntry> entries;
  std::list<SearchPathEntry>::iterator current = entries.end();
  std::unique_ptr<GDir, DirCloser> listing;
  bool pendingopen = false;  // `current`'s directory is still to be opened
  std::string lastname;
};

// A settings section one of whose string options holds a SearchPathHandler's
// list. After the section is read the list is replaced by the option's text;
// before it is saved the option is set from the list.
class SearchPathHandlerDBHandler : public ConfigDBHandler {
public:
  // Neither `db` nor `paths` is owned; `option` must be a static text.
  SearchPathHandlerDBHandler(const char* section, ConfigDB* db, SearchPathHandler* paths,
                             const char* option)
      : ConfigDBHandler(section, db), paths(paths), option(option) {}
  void EndSection() override;
  void SaveSection(FILE* file) override;

private:
  SearchPathHandler* paths;
  const char* option;
};

// "~" or "$HOME" at the start of `text` (and one "/" or "\" after it) replaced
// by the home directory and "/"; anything else copied unchanged. "" for nullptr.
std::string ExpandHome(const char* text);
// The user's home directory as GLib reports it (g_get_home_dir); owned by GLib.
const char* GetHomeDirectory();
