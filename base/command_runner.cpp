#include "base/command_runner.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include <glib.h>

#include "base/error.h"
#include "base/info_output.h"
#include "base/printable_text.h"
#include "base/progress.h"
#include "base/spawn.h"

Thread::Thread(Function function, void* userData) : function(function), userData(userData) {}

Thread::~Thread() {
  if (worker.joinable()) worker.join();
}

void Thread::Start() {
  {
    std::lock_guard lock(stateMutex);
    returnCode = 0;
    state = 1;
    signalled = false;
  }
  try {
    worker = std::thread(&Thread::Body, this);
  } catch (const std::system_error&) {
    std::lock_guard lock(stateMutex);
    state = 0;
    throw VL_Error("Can't start worker thread");
  }
}

void Thread::Body() {
  std::unique_lock run(runMutex);
  {
    std::lock_guard lock(stateMutex);
    state = 2;
  }
  int result = function(this, userData);
  {
    std::lock_guard lock(stateMutex);
    returnCode = result;
  }
  // The run lock is given up before the end is announced: a waiter woken by
  // the announcement must already find TestFinished true, or it would spin
  // until this thread got the processor back.
  run.unlock();
  {
    std::lock_guard lock(stateMutex);
    state = 0;
    // Also wakes a WaitSync whose function returned without SendSync.
    startSignal.notify_all();
  }
}

void Thread::SendSync() {
  std::lock_guard lock(stateMutex);
  signalled = true;
  startSignal.notify_all();
}

void Thread::WaitSync() {
  std::unique_lock lock(stateMutex);
  startSignal.wait(lock, [this] { return signalled || state == 0; });
  signalled = false;
}

bool Thread::TestFinished() {
  if (!runMutex.try_lock()) return false;
  runMutex.unlock();
  return true;
}

void Thread::WaitForEnd(std::chrono::milliseconds limit) {
  std::unique_lock lock(stateMutex);
  startSignal.wait_for(lock, limit, [this] { return state == 0; });
}

int Thread::WaitFinished() {
  if (worker.joinable()) worker.join();
  std::lock_guard lock(stateMutex);
  state = 0;
  return returnCode;
}

int RunCommand(Thread* thread, void* data) {
  auto* command = static_cast<ToolCommand*>(data);
  thread->SendSync();
  bool succeeded = false;
  try {
    std::string display;
    for (const auto& word : command->argv) {
      if (!display.empty()) display += ' ';
      display += word;
    }
    Info() << "Calling command:" << PrintableText(display) << "..." << std::endl;

    SpawnOptions options;
    options.timeout = command->timeout;
    options.stop = command->stop;
    SpawnResult result = RunProgram(command->argv, options);
    command->timedOut = result.timedOut;
    command->stopped = result.stopped;
    // A zero status without the promised file is no success: the next step
    // would only fail later with a less telling message.
    succeeded = result.Succeeded() &&
                (command->output.empty() ||
                 g_file_test(command->output.c_str(), G_FILE_TEST_IS_REGULAR));
    const std::string& program = command->argv[0];
    if (!result.started)
      command->failure = program + " could not be run: " + result.startError;
    else if (result.stopped)
      command->failure = "the tool was stopped on request";
    else if (result.timedOut)
      command->failure = "the tool was stopped after " + std::to_string(command->timeout.count()) +
                         " seconds";
    else if (!result.exited)
      command->failure = program + " was ended by signal " + std::to_string(result.signal) + " (" +
                         strsignal(result.signal) + ")";
    else if (result.exitStatus != 0)
      command->failure = program + " ended with exit status " + std::to_string(result.exitStatus);
    else if (!succeeded)
      command->failure = program + " wrote no " + command->output;
  } catch (const std::exception& error) {
    succeeded = false;
    command->failure = error.what();
  } catch (...) {
    // Nothing may leave the worker: the main thread is waiting for its status.
    succeeded = false;
    command->failure = "the tool's run failed for an unknown reason";
  }
  if (succeeded) return 0;
  std::fprintf(stderr, "Subthread error: %s\n", "Devicelink generation failed");
  std::fflush(stderr);
  return -1;
}

int RunToolAndWait(ToolCommand& command, Progress* progress, const char* message,
                   bool repeatMessage) {
  using namespace std::chrono_literals;
  if (progress) {
    progress->SetMessage(message);
    progress->DoProgress(0, 0);
  }
  // The flag lives for this call only; the worker is joined before it goes.
  struct StopFlag {
    explicit StopFlag(ToolCommand& command) : command(command) { command.stop = &flag; }
    ~StopFlag() { command.stop = nullptr; }
    ToolCommand& command;
    std::atomic<bool> flag{false};
  } stop(command);
  Thread thread(RunCommand, &command);
  thread.Start();
  thread.WaitSync();
  if (repeatMessage && progress) progress->SetMessage(message);
  while (!thread.TestFinished()) {
    if (progress && !progress->DoProgress(0, 0)) stop.flag = true;
    thread.WaitForEnd(50ms);
  }
  return thread.WaitFinished();
}
