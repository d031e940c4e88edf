#include "base/command_runner.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/progress.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;
using namespace std::chrono_literals;

namespace {

class CountingProgress : public Progress {
public:
  bool DoProgress(int current, int maximum) override {
    ++calls;
    // The runner cannot know how far a tool has come, so each call is expected to carry 0 of 0.
    EXPECT_EQ(current, 0);
    EXPECT_EQ(maximum, 0);
    // The count is raised first: with stopAfter at 3, the first two calls give true and the third
    // gives false.
    return calls < stopAfter;
  }
  int stopAfter = 1 << 30;  // calls answered true before the reporter asks to stop
  // A null message is recorded as a word, since a std::string cannot be built from a null pointer.
  void SetMessage(const char* text) override { messages.push_back(text ? text : "(null)"); }
  int calls = 0;
  std::vector<std::string> messages;
};

}  // namespace

TEST(RunToolAndWait, RunsTheToolAndKeepsTheReporterTurning) {
  wf::WorkflowEnv env;
  CountingProgress progress;
  ToolCommand command;
  // With sh -c, the word after the script becomes $0, so the path reaches the script without being
  // pasted into it.
  command.argv = {"/bin/sh", "-c", "sleep 1; echo done > \"$0\"", env / "out"};
  command.output = env / "out";
  int result;
  std::string err;
  {
    wf::CapturedStderr capture;
    result = RunToolAndWait(command, &progress, "Working\nplease wait...", true);
    err = capture.Text();
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "Calling command:/bin/sh -c sleep 1; echo done > \"$0\" " + (env / "out") +
                     "...\n");
  EXPECT_EQ(progress.messages,
            (std::vector<std::string>{"Working\nplease wait...", "Working\nplease wait..."}));
  // Every 50 ms for a second, plus the one before the start.
  EXPECT_GE(progress.calls, 16);
  // One second at 50 ms is 20 calls, 21 with the first. The upper bound leaves some slack but
  // still catches a loop that does not pause between calls.
  EXPECT_LE(progress.calls, 25);
}

// Each failure says which program ran and how it ended; the worker prints
// nothing beyond its command line, for the step's error carries that text.
TEST(RunToolAndWait, FailuresNameTheProgramAndHowItEnded) {
  wf::WorkflowEnv env;
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string output;
    std::chrono::seconds timeout;
    bool timedOut;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"exit status 1", {"/bin/sh", "-c", "exit 1"}, "", 0s, false,
       "/bin/sh ended with exit status 1"},
      {"signal", {"/bin/sh", "-c", "kill -SEGV $$"}, "", 0s, false,
       "/bin/sh was ended by signal 11 (Segmentation fault)"},
      {"no such program", {env / "missing-tool", "-x"}, "", 0s, false,
       env / "missing-tool" + " could not be run: No such file or directory"},
      {"zero status without its file", {"/bin/true"}, env / "never-written", 0s, false,
       "/bin/true wrote no " + env / "never-written"},
      {"time limit", {"/bin/sleep", "30"}, "", 1s, true, "/bin/sleep was stopped after 1 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToolCommand command;
    command.argv = c.argv;
    command.output = c.output;
    command.timeout = c.timeout;
    CountingProgress progress;
    int result;
    std::string err;
    {
      wf::CapturedStderr capture;
      result = RunToolAndWait(command, &progress, "Step", false);
      err = capture.Text();
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(command.failure, c.failure);
    EXPECT_EQ(wf::Count(err, "Calling command:"), 1u);
    EXPECT_EQ(wf::Count(err, "\n"), 1u) << err;
    EXPECT_EQ(command.timedOut, c.timedOut);
    EXPECT_EQ(progress.messages, std::vector<std::string>{"Step"});
  }
}

// A reporter that asks to stop has the tool stopped at once, and a tool
// that leaves a child behind loses it too.
TEST(RunToolAndWait, AReporterAskingToStopStopsTheTool) {
  wf::WorkflowEnv env;
  CountingProgress progress;
  progress.stopAfter = 3;
  ToolCommand command;
  command.argv = {"/bin/sh", "-c", "sleep 30 & echo $! > \"$0\"; wait", env / "child"};
  const auto start = std::chrono::steady_clock::now();
  int result;
  {
    wf::CapturedStderr capture;
    result = RunToolAndWait(command, &progress, "Step", false);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(command.stopped);
  EXPECT_FALSE(command.timedOut);
  EXPECT_EQ(command.failure, "/bin/sh was stopped on request");
  EXPECT_LT(took, 2s);
  EXPECT_LE(progress.calls, 5);
  const std::vector<std::string> child = wf::ReadLines(env / "child");
  ASSERT_EQ(child.size(), 1u);
  // Killed; it may still wait for a reaper other than this process.
  const std::string status = "/proc/" + child[0] + "/status";
  std::this_thread::sleep_for(100ms);
  for (const std::string& line : wf::ReadLines(status))
    if (line.rfind("State:", 0) == 0) {
      EXPECT_NE(line.find("Z"), std::string::npos) << line;
    }
}

// A run that fails before any tool starts keeps the reason it failed for.
TEST(RunToolAndWait, AFailureBeforeTheStartKeepsItsReason) {
  ToolCommand command;
  int result;
  {
    wf::CapturedStderr capture;
    result = RunToolAndWait(command, nullptr, "Step", false);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(command.failure, "no program was named");
}
