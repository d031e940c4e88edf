// Batch runs of the built program with stand-in Argyll tools: several images,
// output names, the reduced analysis copy, outputs that are never left
// half-written, interrupted runs, and tools that never outlive their run.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "workflow/conversion_recipe.h"
#include "workflow/vl_core.h"
#include "workflow/difference_map.h"
#include "pipeline/difference_figures.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

std::string BuildOutputName(const std::string& image) {
  return image.substr(0, image.rfind('.')) + "-targetted.tif";
}

bool Exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// Whether process `pid` is gone (or at most a zombie waiting for its new
// parent) within `seconds`.
bool EndsWithin(pid_t pid, double seconds) {
  for (int i = 0; i <= seconds * 100; ++i) {
    gchar* text = nullptr;
    std::string stat;
    if (g_file_get_contents(("/proc/" + std::to_string(pid) + "/stat").c_str(), &text, nullptr,
                            nullptr)) {
      stat = text;
      g_free(text);
    }
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.size() <= close + 2 || stat[close + 2] == 'Z') return true;
    usleep(10'000);
  }
  return false;
}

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

  void StartWithSleepingTool(GPid& pid, pid_t& tool, GSpawnChildSetupFunc setup = nullptr);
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

// --report: after each output one line on stdout with the figures of that
// image's difference map and its ink maxima, the same through -j; stdout
// stays empty without it. The devicelink is made for sRGB, so the Adobe RGB photo parts from the
// normal conversion and the sRGB one hardly.
TEST_F(BatchTest, ReportPrintsEachImagesDifferenceOnStdout) {
  const std::vector<std::uint8_t> adobe = wf::ReadBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  wf::WritePhotoTIFF(env / "srgb.tif", 24, 16, 16, wf::ReadBytes(wf::kSRGBv2Profile));
  wf::WritePhotoTIFF(env / "adobe.tif", 24, 16, 16, adobe);
  const std::vector<std::string> images = {env / "srgb.tif", env / "adobe.tif"};
  VL_Core core;
  core.LoadSettings();
  core.settings.SetString("DstProfile", wf::kPrinterProfile);
  std::vector<std::string> lines;
  for (const auto& image : images) {
    DifferenceMap map(core, ConversionRecipe::FromSettings(core).ForImage(image), link.c_str());
    const std::optional<DifferenceFigures> figures = difference_figures_from_imagesource(*map.Get(), nullptr);
    ASSERT_TRUE(figures);
    lines.push_back(image + ": " + figures->Text() + "\n");
    // The line ends with the largest total ink of each road as LittleCMS
    // lays it, in whole per cent.
    const cms_fixtures::Difference reference = cms_fixtures::ReferenceDifference(
        image == images[0] ? wf::ReadBytes(wf::kSRGBv2Profile) : adobe, cms_fixtures::RGBToCMYKDeviceLink(),
        wf::kPrinterProfile, wf::PhotoSamples(24, 16));
    int normalink = -1, linkink = -1;
    const std::size_t ink = lines.back().find(" ink max: ");
    ASSERT_NE(ink, std::string::npos) << lines.back();
    ASSERT_EQ(std::sscanf(lines.back().c_str() + ink, " ink max: normal %d %%, devicelink %d %%\n", &normalink,
                          &linkink),
              2);
    EXPECT_NEAR(normalink, reference.firstink, 0.51);
    EXPECT_NEAR(linkink, reference.secondink, 0.51);
  }
  ASSERT_NE(lines[0].substr(images[0].size()), lines[1].substr(images[1].size()));

  struct Case {
    std::vector<std::string> options;
    bool report;
  };
  const Case cases[] = {{{}, false}, {{"--report"}, true}, {{"-j", "2"}, false}, {{"--report", "-j", "2"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options.size() << " options, report " << c.report);
    for (const auto& image : images) g_remove(BuildOutputName(image).c_str());
    std::vector<std::string> args = c.options;
    for (const auto& arg : Args(images)) args.push_back(arg);
    wf::ProgramResult result = wf::RunVellumine(args);
    ASSERT_EQ(result.status, 0) << result.err;
    for (const auto& image : images) EXPECT_TRUE(Exists(BuildOutputName(image))) << image;
    if (!c.report) {
      EXPECT_EQ(result.out, "");
      continue;
    }
    // One at a time in order; at once, each line whole in either order.
    EXPECT_TRUE(result.out == lines[0] + lines[1] || (c.options.size() > 1 && result.out == lines[1] + lines[0]))
        << result.out;
    EXPECT_EQ(result.err.find("above 2:"), std::string::npos) << result.err;
  }
  EXPECT_TRUE(env.TempEntries().empty());
}

// Every output ends in ".tif" and begins as its image does: a name without
// an extension, or whose only dot hides it, is kept whole.
TEST_F(BatchTest, OutputsAreNamedAfterTheirImages) {
  const struct {
    const char* image;
    const char* output;
  } cases[] = {
      {"scan.final.tiff", "scan.final-targetted.tif"},
      {"scan", "scan-targetted.tif"},
      {".png", ".png-targetted.tif"},
      {".hidden.tif", ".hidden-targetted.tif"},
      {"photo.", "photo-targetted.tif"},
  };
  photofix::PNGFixture png;
  png.width = 12;
  png.height = 8;
  std::vector<std::string> images;
  for (const auto& c : cases) {
    if (std::string(c.image) == ".png")
      photofix::write_png(env / c.image, png);
    else
      wf::WritePhotoTIFF(env / c.image, 12, 8, 8);
    images.push_back(env / c.image);
  }
  // The photos are alike: with the cache, one tiffgamut run would serve all.
  std::vector<std::string> args = Args(images);
  // The buffer lines are traced.
  args.insert(args.begin(), {"--no-cache", "--verbose"});
  wf::ProgramResult result = wf::RunVellumine(args);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    expected.push_back(c.image);
    expected.push_back(c.output);
    wf::TIFFImage output = wf::ReadTIFF(env / c.output);
    EXPECT_EQ(output.width, 12);
    EXPECT_EQ(output.height, 8);
    EXPECT_EQ(output.bitspersample, 16);  // from an 8-bit image
    EXPECT_EQ(output.samplesperpixel, 4);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(wf::DirectoryNames(env.work), expected);
  EXPECT_EQ(wf::Count(result.err, "Calling command:" + gamuttool), std::size(cases));
  // Each staged source profile is announced with the buffer it is written from.
  int saved = 0;
  for (size_t at = result.err.find("Saving source profile to: "); at != std::string::npos;
       at = result.err.find("Saving source profile to: ", at + 1)) {
    std::istringstream next(result.err.substr(result.err.find('\n', at) + 1));
    std::string line;
    std::getline(next, line);
    const std::string head = "Saving buffer: 0x", middle = ", length: ";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    const size_t length = line.find(middle);
    ASSERT_NE(length, std::string::npos) << line;
    EXPECT_EQ(line.find_first_not_of("0123456789abcdef", head.size()), length) << line;
    EXPECT_GT(std::stoi(line.substr(length + middle.size())), 128) << line;
    ++saved;
  }
  EXPECT_EQ(saved, int(std::size(cases))) << result.err;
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

// A row wider than the conversion's block of work (2^20 pixels over two
// rows) goes across the threads one row at a time, and gives what one
// thread gives.
TEST_F(BatchTest, ImagesWiderThanABlockOfWorkConvertOnEveryThreadCount) {
  photofix::PNGFixture png;
  png.width = 524289;
  png.height = 2;
  photofix::write_png(env / "wide.png", png);
  std::vector<std::uint16_t> single;
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    ScopedEnv scoped("VELLUMINE_THREADS", threads);
    wf::ProgramResult result = wf::RunVellumine(Args({env / "wide.png"}));
    ASSERT_EQ(result.status, 0) << result.err;
    wf::TIFFImage output = wf::ReadTIFF(env / "wide-targetted.tif");
    EXPECT_EQ(output.width, png.width);
    EXPECT_EQ(output.height, png.height);
    EXPECT_EQ(output.samplesperpixel, 4);
    if (single.empty())
      single = output.samples;
    else
      EXPECT_TRUE(output.samples == single);
    EXPECT_TRUE(env.TempEntries().empty());
  }
  EXPECT_EQ(wf::DirectoryNames(env.work), (std::vector<std::string>{"wide-targetted.tif", "wide.png"}));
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

// The output profile goes (or is spoilt) while collink runs: the output
// would have no profile to say how its inks are meant, so none is written.
TEST_F(BatchTest, AnOutputProfileThatCannotBeOpenedAtTheEndWritesNothing) {
  const std::string printer = env / "printer.icc";
  const std::vector<std::uint8_t> profile = wf::ReadBytes(wf::kPrinterProfile);
  wf::WritePhotoTIFF(env / "photo.tif", 24, 16, 16);
  struct Case {
    const char* what;
    std::string spoil;  // shell run by the stand-in collink
    std::string reason;
  };
  const Case cases[] = {
      {"removed", "rm " + Quote(printer), "No such file or directory"},
      {"cut short", "head -c 1000 " + Quote(wf::kPrinterProfile) + " > " + Quote(printer),
       "its header gives " + std::to_string(profile.size()) + " bytes but 1000 are present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wf::WriteBytes(printer, profile);
    wf::WriteRecordingTool(linktool, record, c.spoil + "\n" + wf::FakeCollinkTail(link));
    wf::ProgramResult result =
        wf::RunVellumine({"-t", gamuttool, "-l", linktool, "-o", printer, env / "photo.tif"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(result.err.ends_with("Error: Can't open profile " + printer + ": " + c.reason + "\n"))
        << result.err;
    std::vector<std::string> expected = {"photo.tif"};
    if (Exists(printer)) expected.push_back("printer.icc");
    EXPECT_EQ(wf::DirectoryNames(env.work), expected);
    EXPECT_TRUE(env.TempEntries().empty());
  }
}

// A power cut just after the run must not leave an empty or torn output:
// the file is flushed to disk before it takes its name, and the directory
// after. Its writing back starts while it is being written. Its name is
// opened once, when it is made: another user who can write the folder may
// replace the name afterwards.
TEST_F(BatchTest, OutputsReachTheDiskBeforeTheyTakeTheirName) {
  gchar* found = g_find_program_in_path("strace");
  const std::string strace = found ? found : "";
  g_free(found);
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  wf::WritePhotoTIFF(env / "photo.tif", 12, 8, 16);
  const std::string log = env.root + "/strace.log";
  // LeakSanitizer cannot work under ptrace; the other tests look for leaks.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string noleaks =
      "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
  std::vector<std::string> argv = {strace, "-E", noleaks, "-f", "-y", "-o", log, "-e",
                                   "trace=open,openat,fsync,fdatasync,sync_file_range,rename,renameat,renameat2",
                                   VELLUMINE_BINARY};
  for (const auto& arg : Args({env / "photo.tif"})) argv.push_back(arg);
  std::string output;
  ASSERT_EQ(cms_fixtures::RunTool(argv, &output), 0) << output;

  // The calls on the output, in order, each one line of the log.
  const std::string temporary = env / ".photo-targetted.tif.";
  std::vector<std::string> calls;
  for (const auto& line : wf::ReadLines(log)) {
    const bool open = line.find("open(") != std::string::npos || line.find("openat(") != std::string::npos;
    if (open && line.find(", \"" + temporary) != std::string::npos) {
      calls.push_back(line.find("O_EXCL") != std::string::npos ? "create" : "open again");
      continue;
    }
    if (line.find(" = 0") == std::string::npos) continue;
    if (line.find("sync_file_range(") != std::string::npos &&
        line.find("<" + temporary) != std::string::npos) {
      // Written back while it is written: one entry however many calls.
      if (calls.empty() || calls.back() != "write back") calls.push_back("write back");
    } else if (line.find("fsync(") != std::string::npos &&
               line.find("<" + temporary) != std::string::npos)
      calls.push_back("fsync file");
    else if (line.find("rename") != std::string::npos && line.find(temporary) != std::string::npos &&
             line.find(env / "photo-targetted.tif\"") != std::string::npos)
      calls.push_back("rename");
    else if (line.find("fsync(") != std::string::npos && line.find("<" + env.work + ">") != std::string::npos)
      calls.push_back("fsync directory");
  }
  EXPECT_EQ(calls,
            (std::vector<std::string>{"create", "write back", "fsync file", "rename", "fsync directory"}))
      << wf::ReadLines(log).size() << " lines in " << log;
  EXPECT_EQ(wf::ReadTIFF(env / "photo-targetted.tif").samplesperpixel, 4);
}

// Starts vellumine on photo.tif with a tiffgamut that notes its pid and
// sleeps; returns once the tool runs, with both pids.
void BatchTest::StartWithSleepingTool(GPid& pid, pid_t& tool, GSpawnChildSetupFunc setup) {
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
  ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr,
                            GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                            setup, nullptr, &pid, nullptr));
  for (int i = 0; i < 500 && !Exists(pidfile); ++i) usleep(10'000);
  ASSERT_TRUE(Exists(pidfile));
  tool = static_cast<pid_t>(std::stol(wf::ReadLines(pidfile).at(0)));
}

TEST_F(BatchTest, InterruptStopsTheToolAndRemovesTheTemporaryFiles) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    GPid pid = 0;
    pid_t tool = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithSleepingTool(pid, tool));
    EXPECT_FALSE(env.TempEntries().empty());

    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_TRUE(env.TempEntries().empty());
    EXPECT_FALSE(Exists(env / "photo-targetted.tif"));
    EXPECT_TRUE(EndsWithin(tool, 2));
  }
}

// Started under nohup, a hang-up does not end the run.
TEST_F(BatchTest, HangUpIgnoredFromTheStartStaysIgnored) {
  GPid pid = 0;
  pid_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithSleepingTool(pid, tool, [](gpointer) { signal(SIGHUP, SIG_IGN); }));
  kill(pid, SIGHUP);
  usleep(300'000);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
  EXPECT_FALSE(EndsWithin(tool, 0));
  kill(pid, SIGTERM);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(env.TempEntries().empty());
}

// Nothing can clean up after SIGKILL, but the tool does not outlive
// vellumine, however long its time limit.
TEST_F(BatchTest, ToolEndsWhenVellumineIsKilledOutright) {
  GPid pid = 0;
  pid_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithSleepingTool(pid, tool));
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(EndsWithin(tool, 2));
}

// What a tool starts and leaves behind in its process group ends with it.
TEST_F(BatchTest, ProcessesAToolLeavesBehindEndWithIt) {
  const std::string pidfile = env.root + "/background";
  gamuttail = "sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > " + Quote(pidfile) + "\n";
  SetUp();
  wf::WritePhotoTIFF(env / "photo.tif", 12, 8, 16);
  wf::ProgramResult result = wf::RunVellumine(Args({env / "photo.tif"}));
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(Exists(pidfile));
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(std::stol(wf::ReadLines(pidfile).at(0))), 1));
}

// Grey photographs take the RGB road: the copy the tools see is RGB with the
// built-in sRGB as its profile (through the image's grey profile, without
// resampling, or as sRGB's neutral axis without one), and the output is that
// RGB converted through the devicelink.
TEST_F(BatchTest, GreyPhotographsAreStagedAndConvertedAsSRGB) {
  gamuttail = "for a in \"$@\"; do profile=$image; image=$a; done\ncp \"$profile\" " +
              Quote(env.root + "/seen.icc") + "\ncp \"$image\" " + Quote(env.root + "/seen.tif") +
              "\n";
  SetUp();
  constexpr int kWidth = 16, kHeight = 8;
  std::vector<std::uint8_t> light(kWidth * kHeight);
  for (size_t i = 0; i < light.size(); ++i) light[i] = std::uint8_t(i * 2);
  std::vector<std::uint16_t> ink(light.size());
  for (size_t i = 0; i < ink.size(); ++i) ink[i] = std::uint16_t(65535 - light[i] * 257);
  const std::string sgray = cms_fixtures::GhostscriptProfile("sgray.icc");

  struct Case {
    const char* name;
    bool tagged;
  };
  for (const Case c : {Case{"untagged.jpg", false}, Case{"tagged.jpg", true},
                       Case{"untagged.tif", false}}) {
    SCOPED_TRACE(c.name);
    const std::string image = env / c.name;
    if (std::string(c.name).ends_with(".tif")) {
      cms_fixtures::WriteTIFF16(image, kWidth, kHeight, 1, ink);  // min-is-white: ink as stored
    } else {
      jpegfix::JPEGFixture jpeg;
      jpeg.width = kWidth;
      jpeg.height = kHeight;
      jpeg.components = 1;
      jpeg.pixels = light;
      if (c.tagged) jpeg.app2 = {jpegfix::icc_marker(1, 1, wf::ReadBytes(sgray))};
      jpegfix::write_jpeg(image, jpeg);
    }
    // The decoded grey, as light on the 16-bit scale.
    std::vector<std::uint16_t> grey(light.size());
    const jpegfix::Bytes decoded =
        std::string(c.name).ends_with(".jpg") ? jpegfix::read_jpeg(image).pixels : light;
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint16_t(decoded[i] * 257);

    // tiffgamut must see each case's copy, which may be the one before's.
    wf::ProgramResult result = wf::RunVellumine(Args({"--no-cache", image}));
    ASSERT_EQ(result.status, 0) << result.err;

    cmsHPROFILE staged = cmsOpenProfileFromFile((env.root + "/seen.icc").c_str(), "r");
    ASSERT_NE(staged, nullptr);
    char description[64] = {};
    cmsGetProfileInfoASCII(staged, cmsInfoDescription, "en", "US", description, sizeof description);
    EXPECT_STREQ(description, "sRGB built-in");
    wf::TIFFImage copy = wf::ReadTIFF(env.root + "/seen.tif");
    ASSERT_EQ(copy.samplesperpixel, 3);
    std::vector<std::uint16_t> expected(grey.size() * 3);
    if (c.tagged) {
      cmsHPROFILE in = cmsOpenProfileFromFile(sgray.c_str(), "r");
      cmsHPROFILE srgb = cmsCreate_sRGBProfile();
      cmsHTRANSFORM toSRGB = cmsCreateTransform(in, TYPE_GRAY_16, srgb, TYPE_RGB_16,
                                                INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
      cmsDoTransform(toSRGB, grey.data(), expected.data(), int(grey.size()));
      cmsDeleteTransform(toSRGB);
      cmsCloseProfile(srgb);
      cmsCloseProfile(in);
    } else {
      for (size_t i = 0; i < grey.size(); ++i)
        expected[3 * i] = expected[3 * i + 1] = expected[3 * i + 2] = grey[i];
    }
    cmsCloseProfile(staged);
    ASSERT_EQ(copy.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_NEAR(copy.samples[i], expected[i], c.tagged ? 16 : 0) << i;  // 16: as a devicelink is held

    // The output: the staged RGB through the devicelink.
    wf::TIFFImage output = wf::ReadTIFF(BuildOutputName(image));
    ASSERT_EQ(output.samplesperpixel, 4);
    cmsHPROFILE devicelink = cmsOpenProfileFromFile(link.c_str(), "r");
    cmsHTRANSFORM apply = cmsCreateTransform(devicelink, TYPE_RGB_16, nullptr, TYPE_CMYK_16,
                                             INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    std::vector<std::uint16_t> cmyk(grey.size() * 4);
    cmsDoTransform(apply, copy.samples.data(), cmyk.data(), int(grey.size()));
    cmsDeleteTransform(apply);
    cmsCloseProfile(devicelink);
    ASSERT_EQ(output.samples.size(), cmyk.size());
    for (size_t i = 0; i < cmyk.size(); ++i) ASSERT_NEAR(output.samples[i], cmyk[i], 1) << i;
  }
  EXPECT_TRUE(env.TempEntries().empty());
}
