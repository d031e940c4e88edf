// Only regular files are read as images and profiles: a FIFO, a device or a
// link to one, named on the command line, ends the run at once with a
// message instead of blocking in open() or reading for ever.

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "support/hostile_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

// Gives the test a scratch tree with two FIFOs, a link to one of them, a real photo and a script
// used for both tools. Nothing opens the FIFOs for writing, so a plain blocking open() for reading
// would hang until the time limit.
class SpecialFiles : public ::testing::Test {
protected:
  void SetUp() override {
    g_mkdir(home.c_str(), 0700);
    g_mkdir(tmp.c_str(), 0700);
    // A failed assertion here makes GoogleTest skip the test body, yet TearDown still removes the
    // tree.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifoprofile.c_str(), 0600), 0);
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    wf::WritePhotoTIFF(photo, 8, 6, 16);
    // The script leaves a line in root/runs when started, which is how the test learns that a tool
    // ran.
    hostile::WriteText(tool, "#!/bin/sh\necho ran >> " + hostile::Quote(root + "/runs") + "\n", true);
  }
  void TearDown() override { hostile::RemoveTree(root); }

  // Must stay first: the other paths are initialised from it, in order of declaration.
  std::string root = hostile::MakeScratch("vlspecial-");
  std::string home = root + "/home", tmp = root + "/tmp", tool = root + "/tool";
  std::string fifo = root + "/fifo.tif", fifoprofile = root + "/fifo.icc";
  std::string link = root + "/link.png", photo = root + "/photo.tif";
};

}  // namespace

TEST_F(SpecialFiles, AreRefusedInBatchModeWithoutWaiting) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string named;  // the file the message names
  } cases[] = {
      {"FIFO as the image", {"-o", wf::kPrinterProfile, fifo}, fifo},
      {"link to a FIFO as the image", {"-o", wf::kPrinterProfile, link}, link},
      {"device as the image", {"-o", wf::kPrinterProfile, "/dev/zero"}, "/dev/zero"},
      {"FIFO as the source profile", {"-p", fifoprofile, "-o", wf::kPrinterProfile, photo}, fifoprofile},
      {"FIFO as the output profile", {"-o", fifoprofile, photo}, fifoprofile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hostile::Launch launch;
    launch.argv = {VELLUMINE_BINARY, "-t", tool, "-l", tool};
    launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
    launch.env = {"HOME=" + home, "TMPDIR=" + tmp, "DISPLAY", "WAYLAND_DISPLAY"};
    hostile::Child child = hostile::Start(launch);
    // Ten seconds only bound a hang; the run itself has to end within three.
    hostile::Ended ended = hostile::Wait(child, 10);
    ASSERT_FALSE(ended.killed) << "still waiting after 10 s";
    EXPECT_EQ(ended.status, 1) << ended.output;
    EXPECT_LT(ended.seconds, 3);
    const std::string closing = "Error: " + c.named + " is not a regular file\n";
    // Has to be a fatal assertion: with shorter output the subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(ended.output.size(), closing.size()) << ended.output;
    // Only the tail is compared, so other output may come before the error but none after it.
    EXPECT_EQ(ended.output.substr(ended.output.size() - closing.size()), closing) << ended.output;
    EXPECT_FALSE(g_file_test((root + "/runs").c_str(), G_FILE_TEST_EXISTS)) << "a tool ran";
    // A refused run must leave no staged file behind in TMPDIR.
    EXPECT_TRUE(hostile::ListTree(tmp).empty());
  }
}
