/*
 * Exercises the private temporary directory that PrivateTempDir::Acquire shares among its holders,
 * with TMPDIR pointed at a scratch directory so that leftovers can be seen. The tests follow it
 * from creation, through the names and files made inside it, to its removal, either with the last
 * holder or early through RemoveNow.
 */
#include "base/temp_dir.h"

#include <cerrno>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "support/base_scratch.h"

namespace {

class PrivateTempDirTest : public testing::Test {
protected:
  // Must stay ahead of tmpdir, whose initialiser reads its path.
  ScratchDir root;
  ScopedEnv tmpdir{"TMPDIR", root.Path()};
};

// Uses lstat, so a symbolic link is reported itself and not its target. A failure gives -1, which
// equals no real mode.
int Mode(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return -1;
  return info.st_mode & 07777;
}

}  // namespace

TEST_F(PrivateTempDirTest, OneSharedPrivateDirectoryRemovedWithItsLastHolder) {
  std::string path;
  {
    auto first = PrivateTempDir::Acquire();
    auto second = PrivateTempDir::Acquire();
    EXPECT_EQ(first, second);
    path = first->Path();
    EXPECT_EQ(path.rfind(root.Path() + "/vlmn", 0), 0u) << path;
    // "/vlmn" is five characters, so a longer path has something after the fixed prefix.
    EXPECT_GT(path.size(), root.Path().size() + 5);
    EXPECT_EQ(Mode(path), 0700);

    WriteWholeFile(path + "/file", "x");
    g_mkdir((path + "/sub").c_str(), 0700);
    WriteWholeFile(path + "/sub/inner", "y");
    // The second holder still keeps the directory and its contents.
    first.reset();
    EXPECT_TRUE(PathExists(path + "/sub/inner"));
  }
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(ListDirectory(root.Path()).empty());

  // A later user gets a new directory.
  auto again = PrivateTempDir::Acquire();
  EXPECT_NE(again->Path(), path);
}

TEST_F(PrivateTempDirTest, NewNamesAreFreshAndInside) {
  auto dir = PrivateTempDir::Acquire();
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string name = dir->NewName("vlmn");
    EXPECT_EQ(name.rfind(dir->Path() + "/vlmn", 0), 0u);
    // The search starts behind the directory's path, so a dot in TMPDIR does not matter. A dot in
    // the name itself would be taken for an extension by BuildFilename, which cuts there.
    EXPECT_EQ(name.find('.', dir->Path().size()), std::string::npos);
    EXPECT_FALSE(PathExists(name));
    names.insert(name);
    // Only every other name is turned into a file, so names must differ whether or not the earlier
    // ones exist on disk.
    if (i % 2) WriteWholeFile(name, "");
  }
  EXPECT_EQ(names.size(), 20u);
}

TEST_F(PrivateTempDirTest, CreateFileRefusesExistingNamesAndLinks) {
  auto dir = PrivateTempDir::Acquire();
  std::string name = dir->NewName("vlmn");
  int fd = PrivateTempDir::CreateFile(name);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  EXPECT_EQ(Mode(name), 0600);
  EXPECT_EQ(PrivateTempDir::CreateFile(name), -1);
  EXPECT_EQ(errno, EEXIST);

  std::string link = dir->NewName("vlmn");
  // The link points at nothing. An open that followed it would create the target outside the
  // private directory.
  ASSERT_EQ(symlink((root / "target").c_str(), link.c_str()), 0);
  EXPECT_EQ(PrivateTempDir::CreateFile(link), -1);
  EXPECT_FALSE(PathExists(root / "target"));
}

TEST_F(PrivateTempDirTest, RemoveNowEmptiesAndRemovesTheLiveDirectory) {
  auto dir = PrivateTempDir::Acquire();
  for (int i = 0; i < 300; ++i) WriteWholeFile(dir->NewName("a-rather-long-file-name-"), "");
  PrivateTempDir::RemoveNow();
  EXPECT_FALSE(PathExists(dir->Path()));
  PrivateTempDir::RemoveNow();  // nothing live any more
  // The holder outlives its directory here, and letting go of it must cope with that.
  dir.reset();
  EXPECT_TRUE(ListDirectory(root.Path()).empty());
}

TEST(PrivateTempDir, UnusableTemporaryDirectoryIsNamed) {
  ScopedEnv tmpdir("TMPDIR", "/nonexistent/vellumine-tmp");
  try {
    PrivateTempDir::Acquire();
    ADD_FAILURE() << "no exception";
  } catch (const VL_Error& error) {
    std::string message = error.what();
    EXPECT_NE(message.find("$TMPDIR"), std::string::npos) << message;
    EXPECT_NE(message.find("/nonexistent/vellumine-tmp"), std::string::npos) << message;
  }
}
