// Batch mode never starts the toolkit: a run given image names, its -j
// children and a hot folder with its children convert without once
// connecting to the X display DISPLAY names, and say nothing about it. The
// display is a TCP socket this test listens on, which counts every
// connection made to it; the window, which does connect, shows that it
// would have seen one.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "support/cms_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/hot_folder_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

// An X display on 127.0.0.1 that counts the connections made to it and
// closes each at once, so that a client gives up instead of waiting for the
// server's greeting.
class CountingDisplay {
public:
  CountingDisplay() {
    for (int number = 40; number < 100 && name.empty(); ++number) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) {
        listener = fd;
        name = "127.0.0.1:" + std::to_string(number);
      } else {
        close(fd);
      }
    }
    if (listener >= 0) server = std::thread([this] { Serve(); });
  }
  ~CountingDisplay() {
    stop = true;
    if (server.joinable()) server.join();
    if (listener >= 0) close(listener);
  }
  CountingDisplay(const CountingDisplay&) = delete;
  CountingDisplay& operator=(const CountingDisplay&) = delete;

  // The DISPLAY value; empty when no port could be had.
  const std::string& Name() const { return name; }
  int Connections() const { return connections; }

private:
  void Serve() {
    while (!stop) {
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections;
      close(client);
    }
  }

  int listener = -1;
  std::string name;
  std::thread server;
  std::atomic<bool> stop{false};
  std::atomic<int> connections{0};
};


class NoDisplayTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(display.Name().empty()) << "no free port for the display";
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    wf::WriteRecordingTool(gamuttool, env.root + "/record", wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, env.root + "/record", wf::FakeCollinkTail(link));
  }
  hostile::Child Start(const std::vector<std::string>& options) {
    hostile::Launch launch;
    launch.argv = {VELLUMINE_BINARY, "-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile, "--no-cache"};
    launch.argv.insert(launch.argv.end(), options.begin(), options.end());
    launch.env = {"DISPLAY=" + display.Name()};
    return hostile::Start(launch);
  }
  hostile::Ended Run(const std::vector<std::string>& options) {
    hostile::Child child = Start(options);
    return hostile::Wait(child, 60);
  }

  wf::WorkflowEnv env;
  CountingDisplay display;
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string link = env.root + "/link.icc";
};

}  // namespace

TEST_F(NoDisplayTest, BatchRunsAndTheirChildrenNeverConnect) {
  for (const char* name : {"a.tif", "b.tif", "c.tif"}) wf::WritePhotoTIFF(env / name, 24, 16, 16);
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> outputs;
  } cases[] = {
      {"one image", {env / "a.tif"}, {"a-targetted.tif"}},
      {"two jobs", {"-j", "2", env / "b.tif", env / "c.tif"}, {"b-targetted.tif", "c-targetted.tif"}},
      // GTK's own options are taken as GTK takes them, and then left alone.
      {"toolkit options", {"--display", display.Name(), "--class=Vl", env / "a.tif"}, {"a-targetted.tif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const hostile::Ended ended = Run(c.options);
    EXPECT_TRUE(ended.exited && ended.status == 0) << ended.output;
    for (const std::string& output : c.outputs) {
      EXPECT_TRUE(g_file_test((env / output).c_str(), G_FILE_TEST_IS_REGULAR)) << output;
      g_remove((env / output).c_str());
    }
    EXPECT_EQ(ended.output.find("display"), std::string::npos) << ended.output;
    EXPECT_EQ(display.Connections(), 0);
  }
}

TEST_F(NoDisplayTest, AHotFolderNeverConnects) {
  const std::string dir = env / "in";
  g_mkdir(dir.c_str(), 0700);
  wf::WritePhotoTIFF(dir + "/a.tif", 24, 16, 16);
  const time_t then = time(nullptr) - 3600;
  const utimbuf old{then, then};
  utime((dir + "/a.tif").c_str(), &old);
  hostile::Child child = Start({"-j", "2", "--watch", dir});
  EXPECT_TRUE(hot_folder_fixtures::WaitFor([&] { return g_file_test((dir + "/done/a-targetted.tif").c_str(), G_FILE_TEST_EXISTS); },
                      30));
  kill(child.pid, SIGTERM);
  const hostile::Ended ended = hostile::Wait(child, 30);
  EXPECT_EQ(ended.signal, SIGTERM) << ended.output;
  EXPECT_EQ(ended.output.find("display"), std::string::npos) << ended.output;
  EXPECT_EQ(display.Connections(), 0);
}

// The window is the one mode that opens the display: it connects, and the
// options given with it are read first.
TEST_F(NoDisplayTest, TheWindowConnects) {
  const hostile::Ended ended = Run({"-s", "mb"});
  EXPECT_TRUE(ended.exited && ended.status == 1) << ended.output;
  EXPECT_NE(ended.output.find("Error: cannot open display: " + display.Name() + "\n"), std::string::npos)
      << ended.output;
  EXPECT_GE(display.Connections(), 1);
}
