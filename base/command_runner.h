#pragma once
// Runs one external tool on the calling thread and keeps the progress
// reporter alive meanwhile: the reporter is asked between the checks the
// spawning code makes of the child, and its answer can stop the tool. The
// tool's life is tied to the thread that waits for it, so it never outlives
// the step that needs it.

#include <chrono>
#include <string>
#include <vector>

class Progress;

// One tool run.
struct ToolCommand {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::chrono::seconds timeout{0};  // 0: no limit
  std::string output;  // a file the tool must have written; "" for none
  bool timedOut = false;  // set by RunToolAndWait
  // Set by RunToolAndWait when the run failed: how, naming the program as
  // argv[0] gives it ("P ended with exit status N", "P was ended by signal N
  // (DESCRIPTION)", "P could not be run: REASON", "P wrote no FILE", "P was
  // stopped after N seconds", "P was stopped on request").
  std::string failure;
  // Set by RunToolAndWait when the tool was stopped because the reporter asked.
  bool stopped = false;
};

// Sets `message`, prints "Calling command:...ARGS..." on stderr (an
// informational line), runs the program without a shell, sets `message`
// again once it runs when `repeatMessage`, and calls DoProgress(0, 0) at
// least every 50 ms until it ends; once the reporter answers false, the tool
// is stopped (`stopped` set) and waited for. Returns 0 when it exited with
// status 0 (and wrote `output`); otherwise sets `failure` and returns -1,
// printing nothing more: reporting it is the caller's. `progress` (borrowed)
// may be null. Never throws for a failing tool.
int RunToolAndWait(ToolCommand& command, Progress* progress, const char* message,
                   bool repeatMessage);
