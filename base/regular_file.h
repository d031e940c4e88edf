#pragma once
// Images and profiles are read only from regular files. Opening a FIFO for
// reading waits for a writer and reading a device may never end, so the check
// is made on a descriptor opened without waiting (O_NONBLOCK), not by name
// first: the name could change between a stat and the open.

// Opens `path` (symbolic links followed) for reading. Returns the descriptor,
// which the caller closes, or -1 with errno set when it cannot be opened.
// Throws VL_Error("PATH is not a regular file") for a FIFO, a device, a
// socket or a directory.
int open_regular_file(const char* path);

// The check of open_regular_file alone: throws as it does; a path that cannot
// be opened passes, for its reader to report.
void check_regular_file(const char* path);
