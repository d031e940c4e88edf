#include "base/temp_file.h"

#include <glib/gstdio.h>

#include "base/temp_dir.h"

TempFile::TempFile(TempFileTracker* tracker, const char* prefix)
    : prefix(prefix ? prefix : ""), tracker(tracker) {
  if (tracker) {
    next = tracker->head;
    if (next) next->prev = this;
    tracker->head = this;
  }
}

TempFile::~TempFile() {
  DeleteFile();
  if (tracker) {
    if (prev)
      prev->next = next;
    else
      tracker->head = next;
    if (next) next->prev = prev;
  }
}

void TempFile::DeleteFile() {
  // Most of these files are written by the external tools, which may have
  // failed before making them: a missing file is no error.
  if (path) g_remove(path->c_str());
  path.reset();
}

const char* TempFile::GetFilename() {
  if (!path) path = NewTempName();
  return path->c_str();
}

std::string TempFile::NewTempName() {
  if (!dir) {
    if (tracker) {
      if (!tracker->dir) tracker->dir = PrivateTempDir::Acquire();
      dir = tracker->dir;
    } else {
      dir = PrivateTempDir::Acquire();
    }
  }
  return dir->NewName(prefix.c_str());
}

TempFileTracker::TempFileTracker() = default;

TempFileTracker::~TempFileTracker() {
  // The objects belong to their owners, who may still destroy them later:
  // delete only their files and detach them, so that nothing points back here.
  for (TempFile* file = head; file;) {
    TempFile* older = file->next;
    file->DeleteFile();
    file->tracker = nullptr;
    file->next = file->prev = nullptr;
    file = older;
  }
  head = nullptr;
}

std::string BuildFilename(const std::string& base, const std::string& suffix,
                          const std::string& extension) {
  // Only a "." in the last component starts an extension: "/tmp/my.dir/img"
  // has none.
  std::size_t dot = base.rfind('.');
  std::size_t slash = base.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return base + suffix;
  return base.substr(0, dot) + suffix + "." + extension;
}
