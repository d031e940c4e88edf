#include "base/output_file.h"

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/progress.h"
#include "support/base_scratch.h"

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
  mode_t mask = umask(0);
  umask(mask);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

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
