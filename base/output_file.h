#pragma once
// A file the user keeps (a batch output, a save from the window) appears under
// its final name only complete and on disk: it is written under a temporary
// name beside the final one, flushed to disk, renamed over the final name,
// and the directory is flushed after the rename. A failure, a crash or a
// power cut leaves the earlier file of that name, never an empty or torn one.

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "base/write_target.h"

class Progress;

class OutputFile {
public:
  // The permissions of the finished file: those a plainly created file
  // gets, or those of the file it replaces (a file its owner made private
  // stays private), Created when there is none; Private: readable and
  // writable by the owner alone (0600), whatever the umask.
  enum class Permissions { Created, OfReplaced, Private };

  // Creates the temporary file ".NAME.XXXXXX" beside `path`, with the mode
  // `permissions` gives, and names it to the interrupt handlers
  // (SetInterruptCleanupFile) for removal. Throws VL_Error("Can't create a
  // file beside PATH: REASON").
  explicit OutputFile(std::string path, Permissions permissions = Permissions::Created);
  // Throws, before anything is written, the constructor's VL_Error for
  // `path` when its folder cannot be written or the temporary name would be
  // too long for the folder's file system. A folder that does not exist is
  // left to the caller, who meets it when it reads from there.
  static void CheckCreatable(const std::string& path);
  // Removes the temporary file unless Commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where a writer writes: through the descriptor the temporary file was made
  // with, never by its name, which another user who can write the folder may
  // have replaced since (with a link to a file of ours). Valid until Commit.
  WriteTarget Target() const { return {fd, temppath.c_str()}; }
  // The temporary file's name, for messages.
  const std::string& TempPath() const { return temppath; }
  const std::string& FinalPath() const { return path; }

  // A reporter to hand to the writer in place of `progress` (borrowed, may be
  // null), to which it passes every call on. At each report it also starts
  // writing what the file holds so far to disk, without waiting, so that
  // Commit finds little left to wait for. Owned by this object.
  Progress* Reporter(Progress* progress);
  // True once `progress` answered a report of that reporter with a request
  // to stop: the writer stopped, and the file is incomplete.
  bool Stopped() const { return stopped; }

  // Writes a copy of the file `from`. Throws VL_Error("Can't read FROM:
  // REASON") or VL_Error("Can't write PATH: REASON").
  void CopyFrom(const char* from);
  // Writes `bytes`. Throws VL_Error("Can't write PATH: REASON").
  void WriteBytes(const std::vector<std::uint8_t>& bytes);

  // Flushes the temporary file to disk, renames it over the final name and
  // flushes the directory. Throws VL_Error("Can't write PATH: REASON"); the
  // temporary file is then gone and an earlier file of the final name, if
  // the rename had not happened yet, untouched. When the temporary name no
  // longer names the file written, nothing is renamed: REASON says it was
  // replaced.
  void Commit();

private:
  class WriteBack;
  void StartWriteBack();

  std::string path;
  std::string temppath;
  int fd = -1;  // open on the temporary file from creation to Commit
  bool committed = false;
  bool stopped = false;
  long long writtenback = 0;  // bytes from the start already sent to disk
  std::unique_ptr<WriteBack> reporter;
};
