/*
 * Runs the real watcher as a child process on a scratch folder and reads back what it did. SetUp
 * writes a device link and the two recording tools that Watch later names on the command line.
 * From then on the tests learn about the child only through files: its output file, the tools'
 * shared record, and the done and failed folders. WaitFor can poll these queries while the child
 * runs, and Stop ends it and collects its output.
 */
#include "support/hot_folder_fixtures.h"

#include <chrono>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "support/cms_fixtures.h"

namespace wf = workflow_fixtures;

namespace hot_folder_fixtures {

bool Exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// The condition is tested before the clock, so it is tried at least once even with `seconds` at 0.
// The steady clock keeps the limit right when the system time is changed.
bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    usleep(20'000);
  }
  return true;
}

void MakeOld(const std::string& path, int seconds) {
  const timespec then{time(nullptr) - seconds, 0};
  const timespec times[2] = {then, then};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void HotFolderTest::SetUp() {
  cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
  Tools("");
  g_mkdir(dir.c_str(), 0700);
}

void HotFolderTest::Tools(const std::string& gamutfirst) {
  wf::WriteRecordingTool(gamuttool, record, gamutfirst + "\n" + wf::FakeTIFFGamutTail());
  wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(link));
}

hostile::Child HotFolderTest::Watch(const Names& options, const std::string& folder) {
  hostile::Launch launch;
  launch.argv = {VELLUMINE_BINARY, "-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile,
                 "--no-cache"};
  launch.argv.insert(launch.argv.end(), options.begin(), options.end());
  // An empty `folder` stands for the fixture's own `dir`.
  launch.argv.insert(launch.argv.end(), {"--watch", folder.empty() ? dir : folder});
  launch.outputfile = env.root + "/output";
  return hostile::Start(launch);
}

std::string HotFolderTest::Output() const { return hostile::ReadText(env.root + "/output"); }

std::string HotFolderTest::Stop(hostile::Child& child) {
  kill(child.pid, SIGTERM);
  hostile::Ended ended = hostile::Wait(child, 30);
  // Only death by SIGTERM passes: a normal exit fails even with status 0, and so does a child that
  // Wait had to end with SIGKILL after 30 seconds. EXPECT does not return early, so the caller
  // still gets the output.
  EXPECT_TRUE(!ended.exited && ended.signal == SIGTERM)
      << "status " << ended.status << " signal " << ended.signal << "\n" << ended.output;
  return ended.output;
}

int HotFolderTest::GamutRuns() const {
  int runs = 0;
  // Both tools share the record, so only a line that is exactly "-ia" adds 1.
  for (const auto& line : wf::ReadLines(record)) runs += line == "-ia";
  return runs;
}

Names HotFolderTest::Done() const {
  Names names = wf::DirectoryNames(dir + "/done");
  std::erase_if(names, [](const std::string& name) { return name[0] == '.'; });
  return names;
}

Names HotFolderTest::Failed() const { return wf::DirectoryNames(dir + "/failed"); }

std::string HotFolderTest::Staging(const std::string& outputs) const {
  const std::string folder = outputs.empty() ? dir + "/done" : outputs;
  for (const auto& name : wf::DirectoryNames(folder))
    if (name.rfind(".vellumine-", 0) == 0) return folder + "/" + name;
  return "";
}

}  // namespace hot_folder_fixtures
