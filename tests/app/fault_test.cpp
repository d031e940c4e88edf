// Batch runs that meet a fault outside the program: a tool killed or hanging,
// Ghostscript looping, a file size limit, an output directory that cannot be
// written, an interrupt while the output is being written. Each ends with a
// clear message and status 1 (or by the interrupt), an empty temporary
// directory, and an earlier output of the same name untouched.

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "support/cms_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

const hostile::Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Alive(pid_t pid) {
  std::string stat = hostile::ReadText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

class FaultTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Searchable by everyone: one test runs the program as another user.
    g_chmod(root.c_str(), 0755);
    for (const auto& dir : {home, tmp, work}) g_mkdir(dir.c_str(), 0755);
    hostile::WriteFile(link, cms_fixtures::RGBToCMYKDeviceLink());
    g_chmod(link.c_str(), 0644);
    Tool(gamuttool, wf::FakeTIFFGamutTail());
    Tool(linktool, "for a in \"$@\"; do last=$a; done\ncp " + hostile::Quote(link) + " \"$last\"");
  }
  void TearDown() override { hostile::RemoveTree(root); }

  // A stand-in that counts its runs in `runs` and then runs `tail`.
  void Tool(const std::string& path, const std::string& tail) {
    hostile::WriteText(path, "#!/bin/sh\necho run >> " + hostile::Quote(runs) + "\n" + tail + "\n",
                       true);
  }
  void Settings(const std::string& lines) {
    hostile::WriteText(home + "/.velluminerc", "[VLSettings]\n" + lines);
  }
  hostile::Launch For(const std::string& image) {
    hostile::Launch launch;
    launch.argv = {VELLUMINE_BINARY, "-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile,
                   image};
    launch.env = {"HOME=" + home, "TMPDIR=" + tmp, "DISPLAY", "WAYLAND_DISPLAY", "XDG_CACHE_HOME"};
    return launch;
  }
  // An image in work/ with an earlier output beside it.
  std::string Image(const std::string& name, int width = 16, int height = 12) {
    const std::string path = work + "/" + name + ".tif";
    wf::WritePhotoTIFF(path, width, height, 16, wf::ReadBytes(wf::kSRGBv2Profile));
    hostile::WriteFile(work + "/" + name + "-targetted.tif", kEarlier);
    return path;
  }
  int Runs() const { return int(wf::ReadLines(runs).size()); }
  // The run failed cleanly: status 1 with one "Error: " line starting with
  // `message`, nothing left in TMPDIR, the earlier output and nothing else
  // beside the image.
  void ExpectCleanFailure(const hostile::Ended& ended, const std::string& message,
                          const std::string& name) {
    EXPECT_TRUE(ended.exited) << "signal " << ended.signal << "\n" << ended.output;
    EXPECT_EQ(ended.status, 1) << ended.output;
    EXPECT_EQ(Count(ended.output, "Error: "), 1u) << ended.output;
    EXPECT_NE(ended.output.find("Error: " + message), std::string::npos) << ended.output;
    EXPECT_EQ(hostile::SanitizerReport(ended.output), "");
    EXPECT_EQ(hostile::ListTree(tmp), std::vector<std::string>{});
    ExpectEarlierOutput(name);
  }
  void ExpectEarlierOutput(const std::string& name) {
    EXPECT_EQ(hostile::ReadFile(work + "/" + name + "-targetted.tif"), kEarlier);
    std::vector<std::string> expected = {name + "-targetted.tif", name + ".tif"};
    if (name == "loop") expected = {"loop-targetted.tif", "loop.ps"};
    EXPECT_EQ(hostile::ListTree(work), expected);
  }

  std::string root = hostile::MakeScratch("vlfault-");
  std::string home = root + "/home", tmp = root + "/tmp", work = root + "/work";
  std::string runs = root + "/runs", link = root + "/link.icc";
  std::string gamuttool = root + "/tiffgamut", linktool = root + "/collink";
};

}  // namespace

TEST_F(FaultTest, ToolKilledBySignalMidRun) {
  // The one message says which step, which tool and how it ended.
  struct Case {
    bool gamut;
    const char* sig;
    const char* how;
    int runs;
  };
  for (const Case& c : {Case{true, "KILL", "9 (Killed)", 1}, Case{false, "KILL", "9 (Killed)", 2},
                        Case{false, "SEGV", "11 (Segmentation fault)", 2}}) {
    const std::string& tool = c.gamut ? gamuttool : linktool;
    SCOPED_TRACE(tool + " " + c.sig);
    SetUp();
    g_remove(runs.c_str());
    // The earlier case's gamut would come from the cache.
    hostile::RemoveTree(home + "/.cache");
    // Half a file written, then the end.
    Tool(tool, std::string("for a in \"$@\"; do last=$a; done\nhead -c 300 ") + hostile::Quote(link) +
                   " > \"$last\"\nkill -" + c.sig + " $$");
    hostile::Child child = hostile::Start(For(Image("photo")));
    hostile::Ended ended = hostile::Wait(child, 30);
    const std::string step = c.gamut ? "Gamut generation failed: " : "DeviceLink generation failed: ";
    ExpectCleanFailure(ended, step + tool + " was ended by signal " + c.how + "\n", "photo");
    EXPECT_EQ(Count(ended.output, "generation failed"), 1u) << ended.output;
    EXPECT_EQ(Runs(), c.runs);
  }
}

// vellumine itself ended by a termination signal while a tool runs: the tool
// goes with it, and no failure of the tool is reported on the way out.
TEST_F(FaultTest, TerminationSignalWhileAToolRunsPrintsNoFailure) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    g_remove(runs.c_str());
    hostile::RemoveTree(home + "/.cache");
    Tool(gamuttool, "exec sleep 30");
    hostile::Child child = hostile::Start(For(Image("photo")));
    for (int i = 0; i < 1000 && Runs() == 0; ++i) usleep(10'000);
    ASSERT_EQ(Runs(), 1);
    // Past the start of sleep, so that the signal meets the tool itself.
    usleep(100'000);
    kill(child.pid, sig);
    hostile::Ended ended = hostile::Wait(child, 30);
    EXPECT_FALSE(ended.exited) << ended.output;
    EXPECT_EQ(ended.signal, sig);
    EXPECT_NE(ended.output.find("Calling command:"), std::string::npos) << ended.output;
    for (const char* told : {"failed", "Error", "signal", "stopped"})
      EXPECT_EQ(ended.output.find(told), std::string::npos) << ended.output;
    EXPECT_EQ(hostile::ListTree(tmp), std::vector<std::string>{});
    ExpectEarlierOutput("photo");
  }
}

// The time limit comes from the settings file; it stops the tool's whole
// process group, a child it left running included.
TEST_F(FaultTest, ToolsPastTheirTimeLimitAreStopped) {
  Settings("ToolTimeout_Argyll=1\nToolTimeout_Ghostscript=1\n");
  const std::string grandchild = root + "/grandchild";
  const std::string hang = "sleep 60 &\necho $! > " + hostile::Quote(grandchild) + "\nwait";
  struct Case {
    const char* what;
    bool gamuthangs;
    std::string message;
  };
  for (const auto& c :
       {Case{"tiffgamut", true, "Gamut generation failed: " + gamuttool + " was stopped after 1 seconds\n"},
        Case{"collink", false,
             "DeviceLink generation failed: " + linktool + " was stopped after 1 seconds\n"}}) {
    SCOPED_TRACE(c.what);
    g_remove(grandchild.c_str());
    SetUp();
    Tool(c.gamuthangs ? gamuttool : linktool, hang);
    hostile::Child child = hostile::Start(For(Image("photo")));
    hostile::Ended ended = hostile::Wait(child, 30);
    ExpectCleanFailure(ended, c.message, "photo");
    EXPECT_LT(ended.seconds, 8);
    const std::vector<std::string> pid = wf::ReadLines(grandchild);
    ASSERT_EQ(pid.size(), 1u);
    bool alive = true;
    for (int i = 0; i < 200 && (alive = Alive(std::stoi(pid[0]))); ++i) usleep(10'000);
    EXPECT_FALSE(alive) << "the tool's own child outlived the time limit";
  }

  // PostScript that never ends: the Ghostscript loader's reason ends the run
  // (the file is PostScript, so no other loader is tried).
  hostile::RemoveTree(work);
  g_mkdir(work.c_str(), 0755);
  const std::string loop = work + "/loop.ps";
  hostile::WriteText(loop, "%!PS\n{ 1 pop } loop\nshowpage\n");
  hostile::WriteFile(work + "/loop-targetted.tif", kEarlier);
  hostile::Child child = hostile::Start(For(loop));
  hostile::Ended ended = hostile::Wait(child, 30);
  ExpectCleanFailure(ended, "Ghostscript took longer than 1 seconds on " + loop + " and was stopped\n",
                     "loop");
  EXPECT_EQ(ended.output.find("falling back"), std::string::npos) << ended.output;
  EXPECT_LT(ended.seconds, 8);
}

// A file size limit (a full disk to the program): the staged profile is
// smaller than the analysis copy, so both places where the temporary files
// are written get their turn. The output's own case is in the batch tests.
TEST_F(FaultTest, FileSizeLimitFailsTheStepThatHitIt) {
  struct Case {
    const char* what;
    int width, height;
    long long limit;
    const char* message;
  };
  const Case cases[] = {
      // The 2576-byte source profile is cut; the 8 x 6 copy would fit.
      {"source profile", 8, 6, 1024, "Can't save profile to " },
      // The profile fits, the 400 x 400 16-bit copy does not.
      {"analysis copy", 400, 400, 100'000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_remove(runs.c_str());
    hostile::Launch launch = For(Image("photo", c.width, c.height));
    launch.filesizelimit = c.limit;
    hostile::Child child = hostile::Start(launch);
    hostile::Ended ended = hostile::Wait(child, 30);
    ExpectCleanFailure(ended, c.message, "photo");
    EXPECT_EQ(Runs(), 0) << "a tool was given a cut-off file";
  }
}

// Root is not stopped by permission bits, so as root the program runs as
// "nobody" in front of a directory only root may write.
TEST_F(FaultTest, OutputDirectoryThatCannotBeWritten) {
  const std::string image = Image("photo");
  hostile::Launch launch = For(image);
  if (geteuid() == 0) {
    launch.uid = 65534;
    // The checkout may lie where "nobody" cannot enter (a clone under /root
    // or in a 0700 directory): the program runs from a copy in the scratch
    // directory, which everyone can reach.
    const std::string program = root + "/vellumine";
    hostile::WriteFile(program, hostile::ReadFile(VELLUMINE_BINARY));
    g_chmod(program.c_str(), 0755);
    launch.argv[0] = program;
    for (const auto& dir : {home, tmp}) ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    g_chmod(image.c_str(), 0644);
    hostile::WriteText(runs, "");
    g_chmod(runs.c_str(), 0666);
  }
  g_chmod(work.c_str(), 0555);
  hostile::Child child = hostile::Start(launch);
  hostile::Ended ended = hostile::Wait(child, 30);
  g_chmod(work.c_str(), 0755);
  ExpectCleanFailure(ended,
                     "Can't create a file beside " + work + "/photo-targetted.tif: Permission denied\n",
                     "photo");
  EXPECT_EQ(Runs(), 0) << "a tool ran for an output that could not be written";
}

// The devicelink is fitted to the image as tiffgamut measured it: an image
// changed while collink runs is not converted through it. The stand-in
// collink changes the image, then writes its devicelink.
TEST_F(FaultTest, ImageChangedWhileTheToolsRun) {
  struct Case {
    const char* what;
    const char* change;  // shell; $image is the image, $other a file of its size
  };
  const Case cases[] = {
      {"replaced by another file", "cp \"$other\" \"$image.new\" && mv \"$image.new\" \"$image\""},
      {"written in place, same size", "cat \"$other\" > \"$image\""},
      {"only its time changed", "touch -d '2001-02-03 04:05:06' \"$image\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_remove(runs.c_str());
    // The earlier case's devicelink, fitted to this same photo, would come
    // from the cache and no tool would run.
    hostile::RemoveTree(home + "/.cache");
    const std::string image = Image("photo");
    // The same size and profile, other colours.
    std::vector<std::uint16_t> samples = wf::PhotoSamples(16, 12);
    for (auto& sample : samples) sample = std::uint16_t(65535 - sample);
    const std::string other = root + "/other.tif";
    wf::WriteRGB16TIFF(other, 16, 12, samples, wf::ReadBytes(wf::kSRGBv2Profile));
    ASSERT_EQ(hostile::ReadFile(other).size(), hostile::ReadFile(image).size());
    Tool(linktool, "image=" + hostile::Quote(image) + "\nother=" + hostile::Quote(other) + "\n" +
                       c.change + "\nfor a in \"$@\"; do last=$a; done\ncp " +
                       hostile::Quote(link) + " \"$last\"");
    hostile::Child child = hostile::Start(For(image));
    hostile::Ended ended = hostile::Wait(child, 30);
    ExpectCleanFailure(ended,
                       image + " was replaced or written to while it was being processed: the "
                               "devicelink was made for the file as it was before\n",
                       "photo");
    EXPECT_EQ(Runs(), 2);
  }
}

// A terminal's interrupt or hang-up while the output is written leaves no
// part of it behind.
TEST_F(FaultTest, InterruptWhileTheOutputIsWritten) {
  for (int sig : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const std::string image = Image("photo", 3000, 2000);
    hostile::Launch launch = For(image);
    // One thread: the conversion then lasts long enough for the signal to
    // arrive during it, however many cores convert and however fast.
    launch.env.push_back("VELLUMINE_THREADS=1");
    hostile::Child child = hostile::Start(launch);
    // The output's temporary name beside it is made just before the conversion.
    bool converting = false;
    for (int i = 0; i < 20'000 && !converting; ++i) {
      for (const auto& name : hostile::ListTree(work))
        converting = converting || name.rfind(".photo-targetted.tif.", 0) == 0;
      if (!converting) usleep(1'000);
    }
    ASSERT_TRUE(converting);
    kill(child.pid, sig);
    hostile::Ended ended = hostile::Wait(child, 30);
    EXPECT_FALSE(ended.exited) << ended.output;
    EXPECT_EQ(ended.signal, sig);
    EXPECT_EQ(hostile::SanitizerReport(ended.output), "");
    EXPECT_EQ(hostile::ListTree(tmp), std::vector<std::string>{});
    ExpectEarlierOutput("photo");
  }
}
