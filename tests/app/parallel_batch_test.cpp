// Several images at once (-j): the same outputs as one at a time, each
// image's messages together, the first failure starting no further image,
// a termination signal, to vellumine or to its whole process group, stopping
// every image's tools and removing every image's temporary files; and a run
// spread by GNU parallel. Stand-in tools coordinate with the test through
// files, so nothing depends on timing or on the number of cores.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "app/parallel_batch.h"
#include "support/affinity.h"
#include "support/cms_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

bool Exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// Reads the child's output until it holds `text` or `seconds` have passed.
std::string ReadUntil(hostile::Child& child, const std::string& text, double seconds) {
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd fd{child.output, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(child.output, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, size_t(got));
  }
  return seen;
}

// The image each line of a parallel run's stderr belongs to ("" for the
// run's own lines), in order, with repeats folded.
std::vector<std::string> Owners(const std::string& err, const std::vector<std::string>& images) {
  std::vector<std::string> owners;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    std::string owner;
    for (const auto& image : images)
      if (line.rfind(image + ": ", 0) == 0) owner = image;
    if (owners.empty() || owners.back() != owner) owners.push_back(owner);
  }
  return owners;
}

class ParallelBatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    Tools("");
  }
  // Stand-ins that record their runs; tiffgamut runs `gamutfirst` before it
  // writes its gamut.
  void Tools(const std::string& gamutfirst) {
    wf::WriteRecordingTool(gamuttool, record, gamutfirst + "\n" + wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(link));
  }
  std::vector<std::string> Args(const std::vector<std::string>& options,
                                const std::vector<std::string>& images) {
    std::vector<std::string> args = {VELLUMINE_BINARY, "-t", gamuttool, "-l", linktool,
                                     "-o", wf::kPrinterProfile};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), images.begin(), images.end());
    return args;
  }
  hostile::Ended Run(const std::vector<std::string>& args) {
    hostile::Launch launch;
    launch.argv = args;
    hostile::Child child = hostile::Start(launch);
    return hostile::Wait(child, 60);
  }
  // tiffgamut's runs: its argument list starts with -ia.
  std::string StopRun(int sig, int jobs, bool group);
  int GamutRuns() const {
    int runs = 0;
    for (const auto& line : wf::ReadLines(record)) runs += line == "-ia";
    return runs;
  }

  wf::WorkflowEnv env;
  std::string record = env.root + "/record";
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string link = env.root + "/link.icc";
};

}  // namespace

TEST_F(ParallelBatchTest, SameOutputsAsOneAtATimeWithEachImagesMessagesTogether) {
  const std::vector<std::string> names = {"a.tif", "b.tif", "c.tif"};
  std::map<std::string, std::vector<std::uint8_t>> alone;
  for (size_t i = 0; i < names.size(); ++i)
    wf::WritePhotoTIFF(env / names[i], 40 + 8 * int(i), 30, 16);
  hostile::Ended one = Run(Args({}, {env / "a.tif", env / "b.tif", env / "c.tif"}));
  ASSERT_EQ(one.status, 0) << one.output;
  for (const auto& name : names) {
    const std::string output = env / (name.substr(0, 1) + "-targetted.tif");
    alone[name] = wf::ReadBytes(output);
    g_remove(output.c_str());
  }

  // Each tiffgamut waits until all three have started: the run only ends if
  // the three images really run at once. Each notes the colour threads it
  // was given, inherited from its image's vellumine.
  const std::string started = env.root + "/started";
  g_mkdir(started.c_str(), 0700);
  Tools("echo \"$VELLUMINE_THREADS\" >> " + hostile::Quote(env.root + "/threads") +
        "\ntouch " + hostile::Quote(started) + "/$$\n"
        "i=0; while [ $(ls " + hostile::Quote(started) + " | wc -l) -lt 3 ] && [ $i -lt 400 ]; do"
        " sleep 0.05; i=$((i+1)); done\n"
        "[ $i -lt 400 ] || echo alone >> " + hostile::Quote(env.root + "/timeout"));
  std::vector<std::string> images;
  for (const auto& name : names) images.push_back(env / name);
  hostile::Launch launch;
  // --verbose reaches every image's own run: its "Loading filename:" line.
  launch.argv = Args({"-j", "3", "--verbose"}, images);
  launch.env = {"VELLUMINE_THREADS=7"};
  hostile::Child child = hostile::Start(launch);
  hostile::Ended three = hostile::Wait(child, 60);
  ASSERT_EQ(three.status, 0) << three.output;
  EXPECT_FALSE(Exists(env.root + "/timeout")) << "the images did not run at once";
  EXPECT_EQ(wf::ReadLines(env.root + "/threads"), std::vector<std::string>(3, "2"));

  for (const auto& name : names)
    EXPECT_EQ(wf::ReadBytes(env / (name.substr(0, 1) + "-targetted.tif")), alone[name]) << name;
  // Every image's lines form one block, which names the image on every line;
  // the console spinner is not among them.
  std::vector<std::string> owners = Owners(three.output, images);
  std::vector<std::string> blocks;
  for (const auto& owner : owners)
    if (!owner.empty()) blocks.push_back(owner);
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, images) << three.output;
  for (const auto& image : images)
    EXPECT_NE(three.output.find(image + ": Loading filename: " + image + "\n"), std::string::npos);
  EXPECT_EQ(three.output.find('\r'), std::string::npos);
  EXPECT_TRUE(env.TempEntries().empty());

  // One per core gives the same.
  for (const auto& name : names) g_remove((env / (name.substr(0, 1) + "-targetted.tif")).c_str());
  Tools("");
  hostile::Ended percore = Run(Args({"--jobs=0"}, images));
  ASSERT_EQ(percore.status, 0) << percore.output;
  for (const auto& name : names)
    EXPECT_EQ(wf::ReadBytes(env / (name.substr(0, 1) + "-targetted.tif")), alone[name]) << name;
}

TEST_F(ParallelBatchTest, FirstFailureStartsNoFurtherImageAndRunningOnesFinish) {
  // The good images' tiffgamut waits for the test's word, so the broken image
  // has certainly failed while the first good one still runs.
  const std::string go = env.root + "/go";
  Tools("while [ ! -e " + hostile::Quote(go) + " ]; do sleep 0.05; done");
  wf::WriteBytes(env / "broken.tif", {'I', 'I', 42, 0, 1, 2, 3});
  for (const char* name : {"slow.tif", "c.tif", "d.tif"}) wf::WritePhotoTIFF(env / name, 12, 8, 16);

  hostile::Launch launch;
  launch.argv = Args({"-j", "2"}, {env / "broken.tif", env / "slow.tif", env / "c.tif",
                                   env / "d.tif"});
  hostile::Child child = hostile::Start(launch);
  // The broken image's block is written when it has ended.
  std::string err = ReadUntil(child, env / "broken.tif: Loading filename", 30);
  wf::WriteBytes(go, {});
  hostile::Ended ended = hostile::Wait(child, 60);
  err += ended.output;

  EXPECT_EQ(ended.status, 1) << err;
  EXPECT_EQ(wf::Count(err, "Error: "), 1u) << err;
  const size_t last = err.rfind("\nError: ");
  ASSERT_NE(last, std::string::npos) << err;
  EXPECT_EQ(err.find('\n', last + 1), err.size() - 1) << "the error is not the last line";
  // The closing line stands apart from the image's block, so it names the image.
  const std::string closing = "Error: " + (env / "broken.tif") + ": ";
  EXPECT_EQ(err.substr(last + 1, closing.size()), closing) << err;
  EXPECT_EQ(err.find(env / "c.tif: "), std::string::npos) << err;
  EXPECT_EQ(err.find(env / "d.tif: "), std::string::npos) << err;
  EXPECT_EQ(GamutRuns(), 1);
  EXPECT_EQ(wf::DirectoryNames(env.work), (std::vector<std::string>{"broken.tif", "c.tif", "d.tif",
                                                                    "slow-targetted.tif", "slow.tif"}));
  EXPECT_TRUE(env.TempEntries().empty());
}

// Starts three images with -j 2 or -j 3, waits until that many stand-in
// tools run (each sleeps), sends `sig` to vellumine alone or, as a terminal
// does, to its whole process group, and says what the run left behind: ""
// when it ended with that signal, its tools gone, $TMPDIR empty and no file
// (not even a hidden one) beside the images.
std::string ParallelBatchTest::StopRun(int sig, int jobs, bool group) {
  const std::string pids = env.root + "/pids";
  hostile::RemoveTree(pids);
  g_mkdir(pids.c_str(), 0700);
  Tools("echo $$ > " + hostile::Quote(pids) + "/$$\nexec sleep 30");
  for (const char* name : {"a.tif", "b.tif", "c.tif"}) wf::WritePhotoTIFF(env / name, 12, 8, 16);

  hostile::Launch launch;
  launch.argv = Args({"-j", std::to_string(jobs)}, {env / "a.tif", env / "b.tif", env / "c.tif"});
  hostile::Child child = hostile::Start(launch);
  std::vector<std::string> tools;
  for (int i = 0; i < 1000 && (tools = wf::DirectoryNames(pids)).size() < size_t(jobs); ++i)
    usleep(10'000);
  std::string left;
  if (tools.size() != size_t(jobs)) left += std::to_string(tools.size()) + " tools started; ";
  if (env.TempEntries().empty()) left += "no temporary files while the tools ran; ";

  kill(group ? -child.pid : child.pid, sig);
  hostile::Ended ended = hostile::Wait(child, 30);
  if (ended.exited || ended.signal != sig)
    left += "ended with status " + std::to_string(ended.status) + ", signal " +
            std::to_string(ended.signal) + "; ";
  // After a SIGKILL of this vellumine its images clean up on their own.
  for (int i = 0; sig == SIGKILL && i < 200 && !env.TempEntries().empty(); ++i) usleep(10'000);
  for (const auto& entry : env.TempEntries()) left += "$TMPDIR/" + entry + "; ";
  for (const auto& name : wf::DirectoryNames(env.work))
    if (name != "a.tif" && name != "b.tif" && name != "c.tif") left += name + "; ";
  for (const auto& tool : tools) {
    const std::string stat = "/proc/" + tool + "/stat";
    bool alive = true;
    for (int i = 0; i < 200 && (alive = Exists(stat) && hostile::ReadText(stat).find(") Z") ==
                                                            std::string::npos);
         ++i)
      usleep(10'000);
    if (alive) left += "tool " + tool + " still runs; ";
  }
  hostile::RemoveTree(env.tmp);
  g_mkdir(env.tmp.c_str(), 0700);
  return left;
}

// The signal reaches this vellumine only (not its process group); it passes
// it on to every image, whose tools stop and whose files go. Killed outright,
// it cannot, but its images get SIGTERM from the system.
TEST_F(ParallelBatchTest, InterruptStopsEveryImage) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL})
    EXPECT_EQ(StopRun(sig, 2, false), "") << sig;
}

// As from a terminal (Ctrl-C, a hang-up) or a service manager, every image
// gets the signal from its group and again from this vellumine: the second
// must not cut short the clean-up the first began. Repeated, since the fault
// shows only when the two meet.
TEST_F(ParallelBatchTest, SignalToTheWholeGroupLeavesNothing) {
  const struct {
    int sig, runs;
  } cases[] = {{SIGINT, 20}, {SIGTERM, 20}, {SIGHUP, 5}, {SIGQUIT, 3}};
  for (const auto& c : cases) {
    int failed = 0;
    std::string first;
    for (int run = 0; run < c.runs; ++run) {
      std::string left = StopRun(c.sig, 3, true);
      if (left.empty()) continue;
      if (!failed++) first = left;
    }
    EXPECT_EQ(failed, 0) << failed << " of " << c.runs << " runs ended by signal " << c.sig
                         << " left something, the first: " << first;
  }
}

// On a terminal one line, never wider than the terminal, tells how far the
// run is; it is cleared for each image's block and at the end.
TEST_F(ParallelBatchTest, TerminalShowsOneProgressLine) {
  for (const char* name : {"a.tif", "b.tif", "c.tif"}) wf::WritePhotoTIFF(env / name, 12, 8, 16);
  const std::vector<std::string> args = Args({"-j", "2"}, {env / "a.tif", env / "b.tif",
                                                            env / "c.tif"});
  const wf::ProgramResult result = wf::RunOnTerminal(args, 36);
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string& seen = result.out;

  // A report is what stands between a carriage return and the erasure of
  // the rest of the line; a bare erasure clears the line.
  std::vector<std::string> reports;
  for (size_t end = seen.find("\033[K"); end != std::string::npos;
       end = seen.find("\033[K", end + 1)) {
    size_t start = seen.rfind('\r', end);
    ASSERT_NE(start, std::string::npos);
    if (end > start + 1) reports.push_back(seen.substr(start + 1, end - start - 1));
  }
  ASSERT_FALSE(reports.empty()) << seen;
  EXPECT_EQ(reports.front(), "0 of 3 images done; running: a.tif,");  // cut to 35
  EXPECT_NE(std::find(reports.begin(), reports.end(), "3 of 3 images done"), reports.end());
  for (const auto& report : reports) EXPECT_LT(report.size(), 36u) << report;
  // Cleared last: the run leaves no progress line behind.
  EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K");
}

// Spread by GNU parallel with the README's options, here over this machine
// only (":"), each vellumine processes its image.
TEST_F(ParallelBatchTest, GNUParallelSpreadsAFolder) {
  gchar* found = g_find_program_in_path("parallel");
  const std::string parallel = found ? found : "";
  g_free(found);
  if (parallel.empty()) GTEST_SKIP() << "GNU parallel is not installed";
  // Of different sizes, so that the second is no cache hit of the first.
  wf::WritePhotoTIFF(env / "one.tif", 12, 8, 16);
  wf::WritePhotoTIFF(env / "two.tif", 13, 8, 16);
  std::vector<std::string> args = {parallel,         "--will-cite", "--sshlogin",
                                   "2/:",            "--transferfile", "{}",
                                   "--return",       "{.}-targetted.tif", "--cleanup"};
  for (const auto& arg : Args({}, {"{}"})) args.push_back(arg);
  args.insert(args.end(), {":::", env / "one.tif", env / "two.tif"});
  hostile::Ended ended = Run(args);
  ASSERT_EQ(ended.status, 0) << ended.output;
  for (const char* name : {"one-targetted.tif", "two-targetted.tif"})
    EXPECT_EQ(wf::ReadTIFF(env / name).samplesperpixel, 4) << name;
  EXPECT_EQ(GamutRuns(), 2);
}

TEST(BatchJobs, NoMoreThanImagesOrMemoryAllow) {
  EXPECT_EQ(BatchJobs(4, 2), 2);
  EXPECT_EQ(BatchJobs(3, 10), 3);
  const int percore = BatchJobs(0, 1000);
  EXPECT_GE(percore, 1);
  EXPECT_LE(percore, int(g_get_num_processors()));
  {
    // Under taskset -c 0 one image runs at a time.
    ScopedAffinity one(1);
    EXPECT_EQ(BatchJobs(0, 1000), 1);
  }
  wf::CapturedStderr capture;
  const int huge = BatchJobs(1 << 30, std::size_t(1) << 30);
  const std::string err = capture.Text();
  EXPECT_LT(huge, 1 << 30);
  EXPECT_EQ(err, "Warning: the available memory holds " + std::to_string(huge) +
                     " images at once, not " + std::to_string(1 << 30) + "\n");
}
