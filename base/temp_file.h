#pragma once
// Files owned by objects: a TempFile deletes its file when it is destroyed.
// The TempFileTracker registers every live TempFile and deletes the files of
// those still registered when it goes itself.

#include <memory>
#include <optional>
#include <string>
#include <utility>

class PrivateTempDir;
class TempFileTracker;

class TempFile {
public:
  // Registers the object with `tracker` (nullptr: unregistered). `prefix` is
  // copied; it may be nullptr.
  TempFile(TempFileTracker* tracker, const char* prefix);
  // Deletes the file at the path, if one is set (a missing file is skipped
  // silently), and unregisters.
  virtual ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // The path; when none is set, first makes one with NewTempName(). Owned by
  // the object. Throws VL_Error if the private directory cannot be made.
  virtual const char* GetFilename();

protected:
  // A fresh name T inside the private directory, beginning with the prefix,
  // without any "." (so BuildFilename(T, suffix, "") is T + suffix).
  // Throws VL_Error if the private directory cannot be made.
  std::string NewTempName();
  void SetFilename(std::string newpath) { path = std::move(newpath); }

private:
  friend class TempFileTracker;
  void DeleteFile();

  std::string prefix;
  std::optional<std::string> path;
  std::shared_ptr<PrivateTempDir> dir;
  TempFileTracker* tracker;
  TempFile* next = nullptr;  // older
  TempFile* prev = nullptr;  // newer
};

class TempFileTracker {
public:
  TempFileTracker();
  // Deletes the files of every TempFile still registered (the objects
  // themselves belong to others and are not deleted; they are detached), then
  // releases the private directory.
  virtual ~TempFileTracker();
  TempFileTracker(const TempFileTracker&) = delete;
  TempFileTracker& operator=(const TempFileTracker&) = delete;

private:
  friend class TempFile;
  TempFile* head = nullptr;
  std::shared_ptr<PrivateTempDir> dir;
};

// `base` up to the last "." of its last path component, then `suffix`, "." and
// `extension`; without a "." there, `base` + `suffix` (extension unused).
//   "photo.jpg", "-targetted", "tif" -> "photo-targetted.tif"
std::string BuildFilename(const std::string& base, const std::string& suffix,
                          const std::string& extension);
