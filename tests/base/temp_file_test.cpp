#include "base/temp_file.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "support/base_scratch.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

class TempFileTest : public testing::Test {
protected:
  // Declared before tmpdir, which takes its path from here.
  ScratchDir root;
  ScopedEnv tmpdir{"TMPDIR", root.Path()};
};

// Names itself the way the workflow's staged image copy does.
class Temp_Staged : public TempFile {
public:
  Temp_Staged(TempFileTracker* tracker, const char* suffix) : TempFile(tracker, "vlmn") {
    SetFilename(BuildFilename(NewTempName(), suffix, ""));
  }
};

}  // namespace

TEST(BuildFilename, CutsAtTheLastDotOfTheLastComponent) {
  // The base is cut at its dot, then suffix, a dot and the extension are added: photo.jpg gives
  // photo-targetted.tif. A base with no dot in its last component gets the suffix alone and the
  // extension is dropped, so /tmp/my.dir/img ends in -targetted although tif was asked for.
  const struct {
    const char* base;
    const char* suffix;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"photo.jpg", "-targetted", "tif", "photo-targetted.tif"},
      {"/tmp/vlmn2_src.tif", "_dl", "icc", "/tmp/vlmn2_src_dl.icc"},
      {"vlmn7", "_src.tif", "", "vlmn7_src.tif"},
      {"/tmp/vlmn7", "_src.tif", "gam", "/tmp/vlmn7_src.tif"},
      {"/tmp/my.dir/img", "-targetted", "tif", "/tmp/my.dir/img-targetted"},
      {"/tmp/my.dir/img.x.png", "-targetted", "tif", "/tmp/my.dir/img.x-targetted.tif"},
      {"/tmp/s/vlmn3_src.tif", "", "gam", "/tmp/s/vlmn3_src.gam"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildFilename(c.base, c.suffix, c.extension), c.expected) << c.base;
}

TEST_F(TempFileTest, FileLivesAsLongAsItsObject) {
  TempFileTracker tracker;
  std::string path;
  {
    TempFile file(&tracker, "vlmn");
    path = file.GetFilename();
    EXPECT_EQ(path, file.GetFilename());
    EXPECT_EQ(path.rfind(root.Path() + "/vlmn", 0), 0u) << path;
    EXPECT_NE(path.find("/vlmn", root.Path().size() + 5), std::string::npos) << path;
    WriteWholeFile(path, "data");
  }
  EXPECT_FALSE(PathExists(path));

  // A file never made and a path never set are both silently fine.
  CaptureStderr();
  {
    TempFile unmade(&tracker, "vlmn");
    unmade.GetFilename();
    TempFile unnamed(&tracker, "vlmn");
  }
  EXPECT_EQ(GetCapturedStderr(), "");
}

// Objects leave the registry in any order (the newest, one in the middle,
// the oldest): the tracker then deletes the files of exactly those left, and
// detaches them so that their owners destroy them safely afterwards.
TEST_F(TempFileTest, ObjectsLeaveTheRegistryInAnyOrder) {
  for (const std::vector<int>& gone : std::vector<std::vector<int>>{{3}, {1}, {0}, {0, 3}, {2, 1}, {0, 1, 2, 3}}) {
    SCOPED_TRACE(testing::PrintToString(gone));
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<std::string> paths;
    {
      TempFileTracker tracker;
      for (int i = 0; i < 4; ++i) {
        files.push_back(std::make_unique<TempFile>(&tracker, "vlmn"));
        paths.emplace_back(files.back()->GetFilename());
        WriteWholeFile(paths.back(), "x");
      }
      for (int i : gone) {
        files[i].reset();
        EXPECT_FALSE(PathExists(paths[i]));
      }
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(PathExists(paths[i]), files[i] != nullptr) << i;
    }
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(PathExists(paths[i])) << i;
    files.clear();
    EXPECT_TRUE(ListDirectory(root.Path()).empty());
  }
}

TEST_F(TempFileTest, WorkflowNamesAreDistinct) {
  TempFileTracker tracker;
  Temp_Staged one(&tracker, "_src.tif");
  Temp_Staged two(&tracker, "_src.tif");
  std::string a = one.GetFilename();
  std::string b = two.GetFilename();
  EXPECT_NE(a, b);
  // "_src.tif" is eight characters. The next check takes off the last four, ".tif", before adding
  // the new ending.
  EXPECT_EQ(a.substr(a.size() - 8), "_src.tif");
  EXPECT_EQ(BuildFilename(a, "_dl", "icc"), a.substr(0, a.size() - 4) + "_dl.icc");
}

// The tracker goes last: it deletes the files of objects still registered
// without deleting the objects, which their owners destroy afterwards.
TEST_F(TempFileTest, TrackerDeletesWhatIsLeftAndTheDirectoryGoes) {
  std::unique_ptr<TempFile> survivor;
  std::string dirpath, survivorpath, gonepath;
  {
    TempFileTracker tracker;
    auto gone = std::make_unique<Temp_Staged>(&tracker, "_out.tif");
    survivor = std::make_unique<Temp_Staged>(&tracker, "_src.tif");
    gonepath = gone->GetFilename();
    survivorpath = survivor->GetFilename();
    dirpath = survivorpath.substr(0, survivorpath.rfind('/'));
    WriteWholeFile(gonepath, "x");
    WriteWholeFile(survivorpath, "x");
    gone.reset();
    EXPECT_FALSE(PathExists(gonepath));
  }
  EXPECT_FALSE(PathExists(survivorpath));
  survivor.reset();
  EXPECT_FALSE(PathExists(dirpath));
  EXPECT_TRUE(ListDirectory(root.Path()).empty());
}
