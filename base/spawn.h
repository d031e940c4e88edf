#pragma once
// Running external programs (the Argyll tools, Ghostscript) without a shell.
// The child gets standard input from /dev/null, its standard output joined to
// our standard error (nothing it prints reaches our stdout), default SIGINT and
// SIGTERM dispositions, and a process group of its own, so that a time limit
// or an interrupt of vellumine stops the program and everything it started.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct SpawnOptions {
  // Kill the child's process group (SIGTERM, then SIGKILL after a short
  // grace) once this much time has passed; zero: no limit.
  std::chrono::milliseconds timeout{0};
  // Called on the calling thread at least every 50 ms while the child runs.
  std::function<void()> poll;
  // Look the program up on PATH when argv[0] holds no "/"; otherwise argv[0]
  // is used as the path exactly as given.
  bool searchPath = false;
};

struct SpawnResult {
  bool started = false;    // false: the program could not be run at all
  std::string startError;  // why it could not be started (strerror text)
  bool exited = false;     // ended through exit(); exitStatus is valid
  int exitStatus = -1;
  int signal = 0;          // the signal that ended it, 0 if none
  bool timedOut = false;   // killed because the time limit ran out

  // Started, not timed out, and exited with status 0.
  bool Succeeded() const { return started && !timedOut && exited && exitStatus == 0; }
};

// Runs argv[0] with the arguments argv[1..], each passed exactly as given, and
// waits for it to end. Never throws for a failing program: every outcome is in
// the result. Throws VL_Error only when argv is empty. Safe to call from any
// thread; several children may run at once.
SpawnResult RunProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Installs SIGINT and SIGTERM handlers that kill the process groups of every
// running child, remove the private temporary directory (PrivateTempDir) and
// then end the process with the signal's own status. Call once from main.
void InstallTerminationHandlers();

// Names one file outside the private directory that those handlers delete as
// well (a half-written output); nullptr forgets it. Paths longer than
// PATH_MAX are not remembered.
void SetInterruptCleanupFile(const char* path);
