#pragma once
// Runs one external tool on a worker thread while the main thread keeps the
// progress reporter alive. Thread is the small worker with a start handshake
// and a non-blocking end test; RunCommand is the worker function for a tool;
// RunToolAndWait is the main thread's side of the protocol.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Progress;

class Thread {
public:
  using Function = int (*)(Thread* thread, void* userData);

  // Stores both; `userData` stays the caller's and must outlive the run.
  Thread(Function function, void* userData);
  // Waits for the worker if it still runs.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the worker, which runs function(this, userData) holding the run
  // lock. Throws VL_Error("Can't start worker thread") when the system makes
  // no thread; nothing is then left to wait for.
  void Start();
  // Worker side of the handshake: tells WaitSync that the function runs.
  void SendSync();
  // Main thread: blocks until the function has called SendSync (or has
  // already returned without calling it), then clears the signal.
  void WaitSync();
  // Main thread, never blocks: true once the worker has released the run lock.
  bool TestFinished();
  // Blocks up to `limit`, returning early once the function has returned.
  void WaitForEnd(std::chrono::milliseconds limit);
  // The function's result; 0 before it is known.
  int GetReturnCode() const { return returnCode; }
  // Joins the worker and returns the function's result.
  int WaitFinished();

private:
  void Body();

  Function function;
  void* userData;
  std::thread worker;
  std::condition_variable_any startSignal;
  std::recursive_mutex stateMutex;
  std::recursive_mutex runMutex;
  bool signalled = false;
  int returnCode = 0;
  int state = 0;  // 0 idle or finished, 1 being started, 2 running
};

// One tool run, the user data of RunCommand.
struct ToolCommand {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::chrono::seconds timeout{0};  // 0: no limit
  std::string output;  // a file the tool must have written; "" for none
  bool timedOut = false;  // set by RunCommand
  // Set by RunCommand when the run failed: how, naming the program as
  // argv[0] gives it ("P ended with exit status N", "P was ended by signal N
  // (DESCRIPTION)", "P could not be run: REASON", "P wrote no FILE", "P was
  // stopped after N seconds", "P was stopped on request").
  std::string failure;
  // Set by RunCommand when the tool was stopped because the reporter asked.
  bool stopped = false;
  // While RunToolAndWait runs: turned true when the reporter asks to stop,
  // which stops the tool as the time limit does.
  const std::atomic<bool>* stop = nullptr;
};

// Worker function: prints "Calling command:...ARGS..." on stderr (an
// informational line), runs the program without a shell and waits. Returns 0
// when it exited with status 0 (and wrote `output`); otherwise sets `failure`
// and returns -1, printing nothing more: reporting it is the caller's. Never
// throws.
int RunCommand(Thread* thread, void* command);

// The main thread's protocol: sets `message`, starts RunCommand on a worker,
// waits for its start, sets `message` again when `repeatMessage`, and calls
// DoProgress(0, 0) at least every 50 ms until the worker is done; once the
// reporter answers false, the tool is stopped (`stopped` set) and waited for.
// Returns RunCommand's result. `progress` (borrowed) may be null. Throws what
// Thread::Start throws.
int RunToolAndWait(ToolCommand& command, Progress* progress, const char* message,
                   bool repeatMessage);
