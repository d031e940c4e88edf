#include "base/command_runner.h"

#include <atomic>
#include <cstring>

#include <glib.h>

#include "base/info_output.h"
#include "base/printable_text.h"
#include "base/progress.h"
#include "base/spawn.h"

namespace {

// How the run failed, naming the program; "" when it succeeded.
std::string Failure(const ToolCommand& command, const SpawnResult& result, bool wrote) {
  const std::string& program = command.argv[0];
  if (!result.started) return program + " could not be run: " + result.startError;
  if (result.stopped) return program + " was stopped on request";
  if (result.timedOut)
    return program + " was stopped after " + std::to_string(command.timeout.count()) + " seconds";
  if (!result.exited)
    return program + " was ended by signal " + std::to_string(result.signal) + " (" +
           strsignal(result.signal) + ")";
  if (result.exitStatus != 0) return program + " ended with exit status " + std::to_string(result.exitStatus);
  // A zero status without the promised file is no success: the next step
  // would only fail later with a less telling message.
  if (!wrote) return program + " wrote no " + command.output;
  return "";
}

}  // namespace

int RunToolAndWait(ToolCommand& command, Progress* progress, const char* message,
                   bool repeatMessage) {
  if (progress) {
    progress->SetMessage(message);
    progress->DoProgress(0, 0);
  }
  if (command.argv.empty()) {
    command.failure = "no program was named";
    return -1;
  }
  std::string display;
  for (const auto& word : command.argv) {
    if (!display.empty()) display += ' ';
    display += word;
  }
  Info() << "Calling command:" << PrintableText(display) << "..." << std::endl;

  std::atomic<bool> stop{false};
  bool running = false;
  SpawnOptions options;
  options.timeout = command.timeout;
  options.stop = &stop;
  options.poll = [&] {
    if (!running && repeatMessage && progress) progress->SetMessage(message);
    running = true;
    if (progress && !progress->DoProgress(0, 0)) stop = true;
  };
  const SpawnResult result = RunProgram(command.argv, options);
  // A tool that ended before the first poll still has its message said
  // again, so that what a reporter shows does not depend on the timing.
  if (!running && repeatMessage && progress) progress->SetMessage(message);
  command.timedOut = result.timedOut;
  command.stopped = result.stopped;
  const bool wrote = command.output.empty() || g_file_test(command.output.c_str(), G_FILE_TEST_IS_REGULAR);
  command.failure = Failure(command, result, wrote);
  return command.failure.empty() ? 0 : -1;
}
