#pragma once
// Images and profiles are read only from regular files. Opening a FIFO for
// reading waits for a writer and reading a device may never end, so the check
// is made on a descriptor opened without waiting (O_NONBLOCK), not by name
// first: the name could change between a stat and the open.

#include <string>

// Opens `path` (symbolic links followed) for reading. Returns the descriptor,
// which the caller closes, or -1 with errno set when it cannot be opened.
// Throws VL_Error("PATH is not a regular file") for a FIFO, a device, a
// socket or a directory.
int open_regular_file(const char* path);

// What to say of `path` when it cannot be opened for reading, `error` being
// the errno of the attempt: "Unable to open file PATH: REASON" with the
// system's reason, so a file deleted after it was named (or never there) is
// "...: No such file or directory".
std::string open_failure_message(const char* path, int error);
