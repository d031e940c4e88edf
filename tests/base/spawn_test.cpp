/*
 * Runs real shell scripts through RunProgram and checks what the child receives, where its output
 * goes, how its end is reported, and how polling, time limits and termination signals act on it.
 * The scripts report back through files in a scratch directory, mostly a process id that ReadPid
 * reads and ProcessAlive then looks up in /proc. The last test forks, because the handlers under
 * test end the process they run in.
 */
#include "base/spawn.h"

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "support/base_scratch.h"

namespace {

using namespace std::chrono_literals;

// Redirects one of our own descriptors into a file for the lifetime of the
// object, to see where a child's output lands.
class CapturedFd {
public:
  // The original descriptor is duplicated before dup2 overwrites it, since that copy is the only
  // way back. The file's own descriptor can be closed at once because fd now refers to the same
  // open file.
  CapturedFd(int fd, const std::string& file) : fd(fd), file(file) {
    saved = dup(fd);
    int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, fd);
    close(out);
  }
  ~CapturedFd() { Restore(); }
  // Ends the capture before reading, so anything written to the descriptor afterwards goes to its
  // original target and not into the file.
  std::string Text() {
    Restore();
    return ReadWholeFile(file);
  }

private:
  // Runs from both Text and the destructor. Setting saved to -1 makes the second call do nothing,
  // so a descriptor number that has been reused in the meantime is not closed.
  void Restore() {
    if (saved >= 0) {
      dup2(saved, fd);
      close(saved);
      saved = -1;
    }
  }
  int fd;
  std::string file;
  int saved = -1;
};

// Running, not a zombie: an orphaned tool may wait a while for its new parent
// to reap it.
bool ProcessAlive(pid_t pid) {
  std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain spaces or a closing one, so the
  // last one is searched for. The state letter follows two places on: in "12 (sh) S 1" the
  // parenthesis is at 6 and the S at 8. Empty text counts as not alive.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// Gives 0 while the file is empty, so callers can poll until a real id appears. The newline that
// echo adds ends the number for stol.
pid_t ReadPid(const std::string& path) {
  std::string text = ReadWholeFile(path);
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

}  // namespace

TEST(RunProgram, PassesEveryArgumentUnchangedWithoutAShell) {
  ScratchDir scratch;
  std::string out = scratch / "args";
  std::vector<std::string> words = {"two words", "$HOME", "*", "'q'", "a;b|c", "", "-x"};
  // With sh -c, the first word after the script becomes $0 and the rest become "$@". So out names
  // the file to write, and each word lands on a line of its own, the empty one as an empty line.
  std::vector<std::string> argv = {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out};
  argv.insert(argv.end(), words.begin(), words.end());

  SpawnResult result = RunProgram(argv);

  ASSERT_TRUE(result.Succeeded());
  std::string expected;
  for (const auto& word : words) expected += word + "\n";
  EXPECT_EQ(ReadWholeFile(out), expected);
}

TEST(RunProgram, ChildOutputGoesToStderrAndInputIsEmpty) {
  ScratchDir scratch;
  std::string input = scratch / "input";
  SpawnResult result;
  std::string out, err;
  {
    CapturedFd capout(STDOUT_FILENO, scratch / "stdout");
    CapturedFd caperr(STDERR_FILENO, scratch / "stderr");
    // `cat` would wait for a terminal here if stdin were inherited.
    result = RunProgram({"/bin/sh", "-c", "echo to-stdout; echo to-stderr >&2; cat > \"$0\"", input});
    out = capout.Text();
    err = caperr.Text();
  }
  ASSERT_TRUE(result.Succeeded());
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "to-stdout\nto-stderr\n");
  // The shell creates the file before cat runs, so an existing but empty file shows that cat ran
  // and met end of input at once.
  EXPECT_TRUE(PathExists(input));
  EXPECT_EQ(ReadWholeFile(input), "");
}

TEST(RunProgram, ReportsHowTheProgramEnded) {
  struct Case {
    std::vector<std::string> argv;
    bool searchPath;
    bool started, exited;
    // status is -1 unless the program exited by itself, and signal is 0 unless a signal ended it.
    // A program that never started has both of these values.
    int status, signal;
  };
  const std::vector<Case> cases = {
      {{"/bin/sh", "-c", "exit 0"}, false, true, true, 0, 0},
      {{"/bin/sh", "-c", "exit 3"}, false, true, true, 3, 0},
      {{"/bin/sh", "-c", "kill -TERM $$"}, false, true, false, -1, SIGTERM},
      {{"/nonexistent/tool", "-x"}, false, false, false, -1, 0},
      {{"/etc/hostname"}, false, false, false, -1, 0},  // not executable
      {{"sh", "-c", "exit 0"}, false, false, false, -1, 0},  // no PATH search
      {{"sh", "-c", "exit 0"}, true, true, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + (c.argv.size() > 2 ? c.argv[2] : ""));
    SpawnOptions options;
    options.searchPath = c.searchPath;
    SpawnResult result = RunProgram(c.argv, options);
    EXPECT_EQ(result.started, c.started);
    EXPECT_EQ(result.startError.empty(), c.started);
    EXPECT_EQ(result.exited, c.exited);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.Succeeded(), c.started && c.exited && c.status == 0);
  }
  // An empty argument list throws, unlike a missing program, which is reported in the result.
  EXPECT_THROW(RunProgram({}), std::exception);
}

TEST(RunProgram, PollsAtLeastEveryFiftyMillisecondsInItsOwnProcessGroup) {
  ScratchDir scratch;
  std::string pidfile = scratch / "pid";
  std::vector<std::chrono::steady_clock::time_point> calls;
  bool ownGroupSeen = false;
  SpawnOptions options;
  options.poll = [&] {
    calls.push_back(std::chrono::steady_clock::now());
    // A group id equal to the child's own id means the child leads its group. It is compared with
    // the test's group as well, so that a signal sent to the child's group cannot reach the test.
    if (pid_t child = ReadPid(pidfile); child > 0 && ProcessAlive(child))
      ownGroupSeen = ownGroupSeen || (getpgid(child) == child && getpgid(child) != getpgrp());
  };
  auto start = std::chrono::steady_clock::now();
  // The id is written under another name and then moved into place, so the poll callback cannot
  // read a half-written number.
  SpawnResult result = RunProgram(
      {"/bin/sh", "-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; sleep 0.5", pidfile},
      options);
  auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(result.Succeeded());
  EXPECT_TRUE(ownGroupSeen);
  // The bounds leave room for a machine busy with other work, where a
  // sleeping thread wakes late; a poller stuck or slowed down still fails.
  ASSERT_GE(calls.size(), 4u);
  // A run of 0.5 s polled every 50 ms makes about ten calls.
  EXPECT_LE(calls.size(), 14u);
  EXPECT_LT(calls.front() - start, 100ms);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LT(calls[i] - calls[i - 1], 150ms) << i;
  // The end is noticed at once, not at the next poll.
  EXPECT_LT(elapsed, 1000ms);
}

TEST(RunProgram, TimeLimitKillsTheWholeProcessGroup) {
  ScratchDir scratch;
  std::string pidfile = scratch / "background";
  SpawnOptions options;
  options.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  // The shell waits for a background sleep and records that process's id, not its own. Killing
  // only the shell would leave the sleep running for 30 s, which the check at the end would
  // notice.
  SpawnResult result = RunProgram(
      {"/bin/sh", "-c", "sleep 30 & echo $! > \"$0\"; wait", pidfile}, options);
  auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.Succeeded());
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 1500ms);
  pid_t background = ReadPid(pidfile);
  ASSERT_GT(background, 0);
  // Allows up to 100 times 10 ms, one second, for the process to disappear.
  for (int i = 0; i < 100 && ProcessAlive(background); ++i) usleep(10'000);
  EXPECT_FALSE(ProcessAlive(background));
}

TEST(RunProgram, ProgramIgnoringSigtermIsKilledAfterTheGrace) {
  SpawnOptions options;
  options.timeout = 100ms;
  auto start = std::chrono::steady_clock::now();
  // An ignored signal stays ignored in the programs the shell starts, so SIGTERM ends neither the
  // loop nor its sleeps, and only SIGKILL can.
  SpawnResult result =
      RunProgram({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.05; done"}, options);
  auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_LT(elapsed, 4s);
}

// A forked copy of the test installs the handlers, starts a long tool in the
// private temporary directory and is sent a termination signal: it must end
// with that signal, the tool must be gone and the directory removed.
TEST(TerminationHandlers, KillChildrenAndRemoveThePrivateDirectory) {
  for (int sig : kTerminationSignals) {
    SCOPED_TRACE(sig);
    ScratchDir scratch;
    ScopedEnv tmpdir("TMPDIR", scratch.Path());
    std::string pidfile = scratch / "toolpid";
    std::string dirfile = scratch / "dir";

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      InstallTerminationHandlers();
      auto dir = PrivateTempDir::Acquire();
      // Written before the tool starts, so once the tool's id can be read, this file is complete
      // too.
      WriteWholeFile(dirfile, dir->Path());
      // The script makes the partial file before it publishes its id, so the parent may check for
      // that file as soon as it has the id.
      RunProgram({"/bin/sh", "-c",
                  "echo x > \"$1/partial\"; echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; sleep 30",
                  pidfile, dir->Path()});
      // The child must not return into the test runner. Getting here also fails the test, as the
      // parent expects death by signal and not an exit.
      _exit(0);
    }
    pid_t tool = 0;
    for (int i = 0; i < 500 && (tool = ReadPid(pidfile)) == 0; ++i) usleep(10'000);
    ASSERT_GT(tool, 0);
    std::string dir = ReadWholeFile(dirfile);
    ASSERT_TRUE(PathExists(dir + "/partial"));

    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    // The tool is a grandchild, so waitpid cannot be used on it and its state is polled instead.
    for (int i = 0; i < 100 && ProcessAlive(tool); ++i) usleep(10'000);
    EXPECT_FALSE(ProcessAlive(tool));
    EXPECT_FALSE(PathExists(dir));
  }
}
