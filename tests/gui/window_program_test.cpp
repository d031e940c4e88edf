// The real program started without images on the private display: its
// window comes up under its title, and Ctrl+Q ends it with status 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include <unistd.h>

#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/gtk_fixtures.h"
#include "support/hostile_fixtures.h"

namespace {

// xdotool's pattern for the title of the window with no photo: the program's
// name and version, its dots taken as they are.
std::string TitlePattern() {
  std::string pattern = "^vellumine ";
  for (const char c : std::string(VELLUMINE_VERSION)) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
  return pattern + "$";
}

}  // namespace

TEST(WindowProgram, OpensItsWindowAndQuitsOnControlQ) {
  ScratchDir home;  // a first start: no settings file
  hostile::Launch launch;
  launch.argv = {VELLUMINE_BINARY};
  launch.env = {"HOME=" + home.Path(), "TMPDIR=" + home.Path(),
                "DISPLAY=" + gtk_fixtures::DisplayName()};
  hostile::Child child = hostile::Start(launch);

  // xdotool waits for the window itself; `timeout` bounds the wait.
  std::string window;
  const int found = cms_fixtures::RunTool(
      {"/usr/bin/timeout", "30", "/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name",
       TitlePattern()},
      &window);
  ASSERT_EQ(found, 0) << window;
  window = window.substr(0, window.find('\n'));
  std::string typed;
  EXPECT_EQ(cms_fixtures::RunTool({"/usr/bin/timeout", "30", "/usr/bin/xdotool", "windowfocus", "--sync", window,
                                   "key", "--clearmodifiers", "ctrl+q"},
                                  &typed),
            0)
      << typed;

  const hostile::Ended ended = hostile::Wait(child, 30);
  EXPECT_TRUE(ended.exited) << ended.output;
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_EQ(hostile::SanitizerReport(ended.output), "");
  EXPECT_EQ(ListDirectory(home.Path()), std::vector<std::string>{}) << "nothing written at exit";
}

// Options given without an image hold for the window's session: a tiffgamut
// path that finds nothing brings up the window's warning about the tools.
TEST(WindowProgram, OptionsWithoutImagesHoldForTheWindow) {
  ScratchDir home;
  hostile::Launch launch;
  launch.argv = {VELLUMINE_BINARY, "-t", home.Path() + "/no-tiffgamut"};
  launch.env = {"HOME=" + home.Path(), "TMPDIR=" + home.Path(),
                "DISPLAY=" + gtk_fixtures::DisplayName()};
  hostile::Child child = hostile::Start(launch);
  std::string window;
  ASSERT_EQ(cms_fixtures::RunTool({"/usr/bin/timeout", "30", "/usr/bin/xdotool", "search", "--sync",
                                   "--onlyvisible", "--name", TitlePattern()},
                                  &window),
            0)
      << window;
  // The warning is a window of its own, beside the main one.
  std::string windows;
  for (int tries = 0; tries < 300; ++tries) {
    windows.clear();
    cms_fixtures::RunTool({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(child.pid)},
                          &windows);
    if (std::count(windows.begin(), windows.end(), '\n') >= 2) break;
    usleep(100'000);
  }
  EXPECT_GE(std::count(windows.begin(), windows.end(), '\n'), 2) << windows;
  kill(child.pid, SIGTERM);
  const hostile::Ended ended = hostile::Wait(child, 30);
  EXPECT_EQ(ended.signal, SIGTERM) << ended.output;
  EXPECT_EQ(hostile::SanitizerReport(ended.output), "");
}
