#include "devicelink/output_file.h"

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/progress.h"
#include "imagewriter/jpeg_saver.h"
#include "imagewriter/tiff_saver.h"
#include "support/base_scratch.h"
#include "support/memory_source.h"
#include "support/thrown_message.h"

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

// What the file open on `fd` holds.
std::string Contents(int fd) {
  std::string bytes;
  char block[4096];
  ssize_t got;
  while ((got = pread(fd, block, sizeof block, off_t(bytes.size()))) > 0) bytes.append(block, size_t(got));
  return bytes;
}

// Another user who can write the folder replaces the temporary name with a
// link to a file of ours after it was made: every writer still writes the
// file it was made as, the linked file is untouched, and the swapped name
// does not take the final name.
TEST(OutputFile, WritersFollowNoLinkPutInPlaceOfTheTemporaryName) {
  ScratchDir dir;
  const std::string profile = dir / "link.icc";
  WriteWholeFile(profile, std::string(10000, 'p') + "devicelink");
  std::vector<ISSample> samples(40 * 30 * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = ISSample(i * 977);
  auto image = [&] { return MakeMemorySource(40, 30, IS_TYPE_RGB, 3, samples); };
  struct Case {
    const char* what;
    std::function<void(OutputFile& file)> write;
  };
  const Case cases[] = {
      {"TIFF",
       [&](OutputFile& file) {
         auto [source, raw] = image();
         TIFFSaver saver(file.Target(), source.get(), true);
         saver.Save();
       }},
      {"JPEG",
       [&](OutputFile& file) {
         auto [source, raw] = image();
         JPEGSaver saver(file.Target(), source.get(), 90);
         saver.Save();
       }},
      {"devicelink copy", [&](OutputFile& file) { file.CopyFrom(profile.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = dir / "out", victim = dir / "victim", reference = dir / "reference";
    WriteWholeFile(output, "earlier");
    WriteWholeFile(victim, "the victim's own");
    {
      OutputFile file(reference);
      c.write(file);
      file.Commit();
    }
    ASSERT_GT(ReadWholeFile(reference).size(), 100u);
    {
      OutputFile file(output);
      ASSERT_EQ(unlink(file.TempPath().c_str()), 0);
      ASSERT_EQ(symlink(victim.c_str(), file.TempPath().c_str()), 0);
      c.write(file);
      const std::string left = ReadWholeFile(victim);
      EXPECT_TRUE(left == "the victim's own") << "the victim now holds " << left.size() << " bytes";
      EXPECT_TRUE(Contents(file.Target().fd) == ReadWholeFile(reference));
      EXPECT_EQ(ThrownMessage([&] { file.Commit(); }),
                "Can't write " + output + ": its temporary file " + file.TempPath() + " was replaced");
    }
    struct stat info;
    ASSERT_EQ(lstat(output.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadWholeFile(output), "earlier");
    EXPECT_EQ(ListDirectory(dir.Path()), (std::vector<std::string>{"link.icc", "out", "reference", "victim"}));
  }
}
