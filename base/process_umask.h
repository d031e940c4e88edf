#pragma once
// The process's umask, which the outputs made through mkstemp (always 0600)
// are given back the mode of a plainly created file under.

#include <sys/types.h>

// The umask, read on the first call and the same at every later one
// (vellumine never sets it). main calls this before any thread starts; a
// first call from a process that already runs threads (a test) reads it
// without changing it where /proc shows it.
mode_t ProcessUmask();
