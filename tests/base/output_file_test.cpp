#include "base/output_file.h"

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/process_umask.h"
#include "base/progress.h"
#include "base/spawn.h"
#include "support/base_scratch.h"

namespace {

// The umask as the kernel shows it ("0022"), read without changing it.
std::string StatusUmask() {
  const std::string status = ReadWholeFile("/proc/self/status");
  const std::size_t at = status.find("\nUmask:\t");
  return at == std::string::npos ? "" : status.substr(at + 8, status.find('\n', at + 1) - at - 8);
}

// Run as a helper (the test program started again under another umask, with
// VL_TEST_OUTPUT naming a file), the program writes that output before
// anything else runs, as vellumine itself would, and ends.
[[maybe_unused]] const bool kHelperRun = [] {
  const char* path = std::getenv("VL_TEST_OUTPUT");
  if (!path) return false;
  try {
    OutputFile file(path);
    file.Commit();
  } catch (const VL_Error&) {
    _exit(1);
  }
  _exit(0);
}();

}  // namespace

TEST(OutputFile, AppearsUnderItsNameOnlyWhenCommitted) {
  ScratchDir dir;
  const std::string path = dir / "photo-targetted.tif";
  WriteWholeFile(path, "earlier");
  {
    OutputFile file(path);
    EXPECT_EQ(file.FinalPath(), path);
    EXPECT_EQ(file.TempPath().rfind(dir / ".photo-targetted.tif.", 0), 0u) << file.TempPath();
    WriteWholeFile(file.TempPath(), "new");
    EXPECT_EQ(ReadWholeFile(path), "earlier");
    file.Commit();
  }
  EXPECT_EQ(ReadWholeFile(path), "new");
  EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"photo-targetted.tif"});
  // The mode a plainly created file gets, not mkstemp's private one.
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~ProcessUmask());

  // Not committed: gone, the earlier file untouched.
  {
    OutputFile file(path);
    WriteWholeFile(file.TempPath(), "half");
  }
  EXPECT_EQ(ReadWholeFile(path), "new");
  EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"photo-targetted.tif"});
}

TEST(OutputFile, FailuresNameTheFileAndLeaveNothing) {
  ScratchDir dir;
  try {
    OutputFile file(dir / "missing/out.tif");
    ADD_FAILURE() << "made a file in a missing directory";
  } catch (const VL_Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Can't create a file beside " + dir / "missing/out.tif" + ": No such file or directory");
  }
  // A directory in the way of the rename.
  const std::string blocked = dir / "blocked";
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
  WriteWholeFile(blocked + "/inside", "x");
  OutputFile file(blocked);
  WriteWholeFile(file.TempPath(), "new");
  try {
    file.Commit();
    ADD_FAILURE() << "renamed over a directory";
  } catch (const VL_Error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Can't write " + blocked + ": ", 0), 0u)
        << error.what();
  }
}

// The writer's reporter passes everything on, a request to stop included,
// which the file remembers.
TEST(OutputFile, ReporterPassesEveryCallOn) {
  struct Recording : Progress {
    std::vector<std::string> calls;
    bool DoProgress(int current, int maximum) override {
      calls.push_back(std::to_string(current) + "/" + std::to_string(maximum));
      return current < 64;
    }
    void SetMessage(const char* text) override { calls.push_back(text ? text : "none"); }
  } inner;
  ScratchDir dir;
  OutputFile file(dir / "out.tif");
  Progress* reporter = file.Reporter(&inner);
  reporter->SetMessage("Applying");
  EXPECT_TRUE(reporter->DoProgress(0, 100));
  WriteWholeFile(file.TempPath(), std::string(100000, 'x'));
  EXPECT_FALSE(file.Stopped());
  EXPECT_FALSE(reporter->DoProgress(64, 100));
  EXPECT_TRUE(file.Stopped());
  EXPECT_EQ(inner.calls, (std::vector<std::string>{"Applying", "0/100", "64/100"}));

  OutputFile unwatched(dir / "other.tif");
  EXPECT_TRUE(unwatched.Reporter(nullptr)->DoProgress(1, 2));
  EXPECT_FALSE(unwatched.Stopped());
}

// Outputs get the mode a plainly created file would get under the umask the
// program started with, and making them never changes the process umask,
// not even for a moment another thread could create a file in.
TEST(OutputFile, ModeFollowsTheStartingUmaskWhichNothingChanges) {
  ScratchDir dir;
  g_autofree gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  struct Case {
    const char* umask;
    mode_t mode;
  };
  for (const Case& c : {Case{"022", 0644}, Case{"027", 0640}, Case{"077", 0600}, Case{"002", 0664}}) {
    SCOPED_TRACE(c.umask);
    const std::string out = dir / (std::string("out-") + c.umask + ".tif");
    ScopedEnv helper("VL_TEST_OUTPUT", out);
    const SpawnResult run =
        RunProgram({"/bin/sh", "-c", std::string("umask ") + c.umask + " && exec \"$0\"", self});
    ASSERT_TRUE(run.Succeeded()) << run.exitStatus;
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << (info.st_mode & 07777);
  }

  const std::string start = StatusUmask();
  ASSERT_FALSE(start.empty());
  std::set<std::string> seen;
  int readings = 0, changed = 0;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      const std::string now = StatusUmask();
      seen.insert(now);
      ++readings;
      changed += now != start;
    }
  });
  for (int i = 0; i < 3000; ++i) OutputFile file(dir / "out.tif");
  done.store(true);
  watcher.join();
  EXPECT_EQ(seen, std::set<std::string>{start})
      << changed << " of " << readings << " readings differed";
}
