// Batch runs of the built program with stand-in Argyll tools: several images,
// output names, the reduced analysis copy, outputs that are never left
// half-written, and interrupted runs.

#include <algorithm>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "support/cms_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

bool Exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

std::string Quote(const std::string& text) {
  gchar* q = g_shell_quote(text.c_str());
  std::string quoted = q;
  g_free(q);
  return quoted;
}

// Stand-in tools that produce a real RGB-to-CMYK devicelink.
class BatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    wf::WriteRecordingTool(gamuttool, record, gamuttail + wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(link));
  }
  std::vector<std::string> Args(std::vector<std::string> images) {
    std::vector<std::string> args = {"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile};
    args.insert(args.end(), images.begin(), images.end());
    return args;
  }

  wf::WorkflowEnv env;
  std::string record = env.root + "/record";
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string link = env.root + "/link.icc";
  std::string gamuttail;  // shell run by the stand-in tiffgamut first
};

}  // namespace

TEST_F(BatchTest, FirstFailureEndsTheRunAndEarlierOutputsStay) {
  wf::WritePhotoTIFF(env / "one.tif", 12, 8, 16);
  wf::WriteBytes(env / "two.tif", {'I', 'I', 42, 0, 1, 2, 3});
  wf::WritePhotoTIFF(env / "three.tif", 12, 8, 16);

  wf::ProgramResult result = wf::RunVellumine(Args({env / "one.tif", env / "two.tif",
                                                    env / "three.tif"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(wf::Count(result.err, "Error: "), 1u) << result.err;
  EXPECT_EQ(wf::DirectoryNames(env.work),
            (std::vector<std::string>{"one-targetted.tif", "one.tif", "three.tif", "two.tif"}));
  EXPECT_EQ(wf::ReadTIFF(env / "one-targetted.tif").samplesperpixel, 4);
  EXPECT_TRUE(env.TempEntries().empty());
}

TEST_F(BatchTest, OutputsAreNamedAfterTheirImages) {
  wf::WritePhotoTIFF(env / "scan.final.tiff", 12, 8, 8);
  wf::WritePhotoTIFF(env / "scan", 12, 8, 8);
  wf::ProgramResult result = wf::RunVellumine(Args({env / "scan.final.tiff", env / "scan"}));
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* name : {"scan.final-targetted.tif", "scan-targetted"}) {
    SCOPED_TRACE(name);
    wf::TIFFImage output = wf::ReadTIFF(env / name);
    EXPECT_EQ(output.width, 12);
    EXPECT_EQ(output.height, 8);
    EXPECT_EQ(output.bitspersample, 16);  // from an 8-bit image
    EXPECT_EQ(output.samplesperpixel, 4);
  }
  EXPECT_EQ(wf::Count(result.err, "Calling command:" + gamuttool), 2u);
  // Each staged source profile is announced with the buffer it is written from.
  const std::regex saving("Saving source profile to: [^\n]*\nSaving buffer: 0x[0-9a-f]+, length: (\\d+)\n");
  int saved = 0;
  for (std::sregex_iterator m(result.err.begin(), result.err.end(), saving), end; m != end; ++m) {
    EXPECT_GT(std::stoi((*m)[1]), 128);
    ++saved;
  }
  EXPECT_EQ(saved, 2) << result.err;
  EXPECT_TRUE(env.TempEntries().empty());
}

TEST_F(BatchTest, AnalysisCopyIsReducedButTheOutputKeepsFullSize) {
  gamuttail = "for a in \"$@\"; do last=$a; done\ncp \"$last\" " + Quote(env.root + "/seen.tif") +
              "\n";
  SetUp();
  std::string settings = "[VLSettings]\nBlur=1\nBlurRadius=1.0\nDownsample=1\n"
                         "DownsamplePercent=50\n";
  wf::WriteBytes(env.home + "/.velluminerc", {settings.begin(), settings.end()});
  wf::WritePhotoTIFF(env / "big.tif", 3001, 2001, 16);

  wf::ProgramResult result = wf::RunVellumine(Args({env / "big.tif"}));
  ASSERT_EQ(result.status, 0) << result.err;
  wf::TIFFImage seen = wf::ReadTIFF(env.root + "/seen.tif");
  EXPECT_EQ(seen.width, 1500);
  EXPECT_EQ(seen.height, 1000);
  EXPECT_EQ(seen.bitspersample, 16);
  wf::TIFFImage output = wf::ReadTIFF(env / "big-targetted.tif");
  EXPECT_EQ(output.width, 3001);
  EXPECT_EQ(output.height, 2001);
}

// The output is written beside its final name and renamed when complete: a
// write that fails half-way (here: the file size limit) leaves neither a
// truncated file nor a damaged earlier output.
TEST_F(BatchTest, FailedWriteLeavesTheEarlierOutputUntouched) {
  wf::WritePhotoTIFF(env / "photo.tif", 400, 400, 16);
  const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  wf::WriteBytes(env / "photo-targetted.tif", earlier);
  // The analysis copy (960 KB) fits under 1.2 MB, the CMYK output (1.5 MB) does not.
  std::string script = "trap '' XFSZ; ulimit -f 2400; exec \"$@\"";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", VELLUMINE_BINARY};
  for (const auto& arg : Args({env / "photo.tif"})) argv.push_back(arg);
  std::string output;
  int status = cms_fixtures::RunTool(argv, &output);

  EXPECT_EQ(status, 1) << output;
  EXPECT_EQ(wf::Count(output, "Error: "), 1u) << output;
  // It failed while writing the output, after both tools had run.
  EXPECT_EQ(wf::Count(output, "Calling command:"), 2u) << output;
  EXPECT_EQ(wf::ReadBytes(env / "photo-targetted.tif"), earlier);
  EXPECT_EQ(wf::DirectoryNames(env.work), (std::vector<std::string>{"photo-targetted.tif", "photo.tif"}));
  EXPECT_TRUE(env.TempEntries().empty());
}

TEST_F(BatchTest, InterruptStopsTheToolAndRemovesTheTemporaryFiles) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::string pidfile = env.root + "/toolpid";
    g_remove(pidfile.c_str());
    gamuttail = "echo $$ > " + Quote(pidfile + ".tmp") + "; mv " + Quote(pidfile + ".tmp") + " " +
                Quote(pidfile) + "; exec sleep 30\n";
    SetUp();
    wf::WritePhotoTIFF(env / "photo.tif", 12, 8, 16);

    std::vector<std::string> args = Args({env / "photo.tif"});
    std::vector<char*> argv = {const_cast<char*>(VELLUMINE_BINARY)};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr,
                              GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, &pid, nullptr));
    for (int i = 0; i < 500 && !Exists(pidfile); ++i) usleep(10'000);
    ASSERT_TRUE(Exists(pidfile));
    pid_t tool = static_cast<pid_t>(std::stol(wf::ReadLines(pidfile).at(0)));
    EXPECT_FALSE(env.TempEntries().empty());

    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(env.TempEntries().empty());
    EXPECT_FALSE(Exists(env / "photo-targetted.tif"));
    // The tool is gone (or at most a zombie waiting for its new parent).
    bool alive = true;
    for (int i = 0; i < 200 && alive; ++i) {
      std::string stat;
      gchar* text = nullptr;
      if (g_file_get_contents(("/proc/" + std::to_string(tool) + "/stat").c_str(), &text, nullptr,
                              nullptr)) {
        stat = text;
        g_free(text);
      }
      size_t close = stat.rfind(')');
      alive = close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
      if (alive) usleep(10'000);
    }
    EXPECT_FALSE(alive);
  }
}
