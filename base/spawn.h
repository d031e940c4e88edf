#pragma once
// Running external programs (the Argyll tools, Ghostscript) without a shell.
// The child gets standard input from /dev/null, its standard output joined to
// our standard error (nothing it prints reaches our stdout), default
// dispositions of the termination signals, and a process group of its own, so
// that a time limit or an interrupt of vellumine stops the program and
// everything it started. It is killed when vellumine dies, however it dies,
// and whatever it leaves running in its group is killed when it ends.

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

struct SpawnOptions {
  // Kill the child's process group (SIGTERM, then SIGKILL after a short
  // grace) once this much time has passed; zero: no limit.
  std::chrono::milliseconds timeout{0};
  // Called on the calling thread at least every 50 ms while the child runs.
  std::function<void()> poll;
  // Stop the child as the time limit does once this (not owned, may be null)
  // turns true; it may be set from another thread.
  const std::atomic<bool>* stop = nullptr;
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
  bool stopped = false;    // killed because `stop` was set

  // Started, neither timed out nor stopped, and exited with status 0.
  bool Succeeded() const {
    return started && !timedOut && !stopped && exited && exitStatus == 0;
  }
};

// Runs argv[0] with the arguments argv[1..], each passed exactly as given, and
// waits for it to end. Never throws for a failing program: every outcome is in
// the result. Throws VL_Error only when argv is empty. Safe to call from any
// thread; several children may run at once. The kernel ties the child's life
// to the calling thread's, which waits here for as long as the child runs.
SpawnResult RunProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The signals that end vellumine after its clean-up: an interrupt from the
// terminal, a termination request, a hang-up of the terminal or session, and
// a quit from the terminal.
inline constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs handlers for kTerminationSignals that kill the process groups of
// every running child, remove the private temporary directory
// (PrivateTempDir) and then end the process with the signal's own status.
// The clean-up runs once, on the calling thread; a signal that comes while it
// runs waits for it. A signal ignored when this is called stays ignored. Call
// once from main, before any other thread exists.
void InstallTerminationHandlers();

// Ends the process as `sig` (one of kTerminationSignals) ends it, without a
// core file. Safe in a signal handler.
[[noreturn]] void EndWithSignal(int sig);

// While one lives, the termination signals wait on this thread, and the
// handlers, on whichever thread, wait for it to go (a fraction of a second at
// most): for making or removing something together with telling the handlers
// about it, so that no signal falls between the two and leaves it behind.
class TerminationHold {
public:
  TerminationHold();
  ~TerminationHold();
  TerminationHold(const TerminationHold&) = delete;
  TerminationHold& operator=(const TerminationHold&) = delete;

private:
  sigset_t saved;
};

// Names one file outside the private directory that those handlers delete as
// well (a half-written output); nullptr forgets it. Paths longer than
// PATH_MAX are not remembered.
void SetInterruptCleanupFile(const char* path);
