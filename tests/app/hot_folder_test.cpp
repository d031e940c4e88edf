// The hot folder (--watch): images already there and images dropped in,
// each processed once and only when complete; failures and files that are
// no images moved to failed/ with their messages while the folder goes on;
// names taken in done/ dodged; a termination signal losing nothing, and a
// restart finishing what it stopped. Stand-in tools record their runs.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include "support/hot_folder_fixtures.h"

namespace wf = workflow_fixtures;
using namespace hot_folder_fixtures;

TEST_F(HotFolderTest, ProcessesWhatIsThereAndWhatComesOnceCompleteAndGoesOnAfterFailures) {
  wf::WritePhotoTIFF(dir + "/a.tif", 40, 30, 16);
  wf::WriteBytes(dir + "/broken.tif", {'I', 'I', 42, 0, 1, 2, 3});
  hostile::WriteText(dir + "/notes.txt", "not a picture\n");
  // Never inputs: hidden and partial files, and a folder.
  wf::WritePhotoTIFF(dir + "/.hidden.tif", 12, 8, 16);
  wf::WritePhotoTIFF(dir + "/c.tif.part", 12, 8, 16);
  g_mkdir((dir + "/sub.tif").c_str(), 0700);
  for (const char* name : {"a.tif", "broken.tif", "notes.txt", ".hidden.tif", "c.tif.part"})
    MakeOld(dir + "/" + name);

  hostile::Child child = Watch({"-j", "2"});
  ASSERT_TRUE(WaitFor([&] { return Done().size() == 2 && Failed().size() == 4; }, 20))
      << hostile::ReadText(env.root + "/output");
  EXPECT_EQ(Done(), (Names{"a-targetted.tif", "a.tif"}));
  EXPECT_EQ(Failed(), (Names{"broken.tif", "broken.tif.log", "notes.txt", "notes.txt.log"}));
  // Each log holds its image's own messages, ending with the reason.
  const Names notes = wf::ReadLines(dir + "/failed/notes.txt.log");
  for (const auto& note : notes) EXPECT_EQ(note.find("a.tif"), std::string::npos) << note;
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back(), "Error: " + dir + "/notes.txt: Unrecognized image file format");
  const Names broken = wf::ReadLines(dir + "/failed/broken.tif.log");
  ASSERT_FALSE(broken.empty());
  EXPECT_EQ(broken.back().rfind("Error: ", 0), 0u) << broken.back();

  // Written through one descriptor in pieces with pauses, as a slow copy
  // does: taken once it is closed, whole.
  const std::string photo = env.root + "/photo.tif";
  wf::WritePhotoTIFF(photo, 40, 30, 16);
  const std::vector<std::uint8_t> bytes = wf::ReadBytes(photo);
  {
    const int fd = open((dir + "/b.tif").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const size_t piece = bytes.size() / 4 + 1;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t size = std::min(piece, bytes.size() - at);
      ASSERT_EQ(write(fd, bytes.data() + at, size), ssize_t(size));
      usleep(300'000);
    }
    close(fd);
  }
  ASSERT_TRUE(WaitFor([&] { return Done().size() == 4; }, 20))
      << hostile::ReadText(env.root + "/output");
  EXPECT_EQ(wf::ReadBytes(dir + "/done/b.tif"), bytes);
  EXPECT_EQ(wf::ReadBytes(dir + "/done/b-targetted.tif"),
            wf::ReadBytes(dir + "/done/a-targetted.tif"));

  // The same name again, moved in: neither the earlier original nor its
  // output is replaced.
  ASSERT_EQ(g_rename(photo.c_str(), (dir + "/a.tif").c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return Done().size() == 6; }, 20))
      << hostile::ReadText(env.root + "/output");
  EXPECT_EQ(Done(), (Names{"a-1.tif", "a-targetted-1.tif", "a-targetted.tif", "a.tif",
                           "b-targetted.tif", "b.tif"}));

  const std::string output = Stop(child);
  EXPECT_NE(output.find(dir + "/a.tif: Warning: " + dir + "/done/a.tif exists: moved as " + dir +
                        "/done/a-1.tif\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(dir + "/notes.txt: Moved to " + dir + "/failed/notes.txt"),
            std::string::npos)
      << output;
  EXPECT_EQ(GamutRuns(), 3);
  EXPECT_EQ(wf::DirectoryNames(dir),
            (Names{".hidden.tif", "c.tif.part", "done", "failed", "sub.tif"}));
  EXPECT_EQ(wf::DirectoryNames(dir + "/done").size(), 6u);
  EXPECT_TRUE(env.TempEntries().empty());
}

// A drop of several files at once is taken oldest complete first (by the
// time of each one's last change, ties by name), whatever their names' or
// the folder's order; the log opens with the folder, its outputs and the
// options, and a stop ends it with what was done.
TEST_F(HotFolderTest, TakesTheOldestFirstAndLogsItsStartAndStop) {
  const struct {
    const char* name;
    int age;  // seconds
  } drop[] = {{"a.tif", 2000}, {"e.tif", 500}, {"broken.tif", 2500}, {"c.tif", 3000},
              {"d.tif", 500}, {"b.tif", 1000}};
  for (const auto& file : drop) {
    if (std::string(file.name) == "broken.tif")
      wf::WriteBytes(dir + "/" + file.name, {'I', 'I', 42, 0, 1, 2, 3});
    else
      wf::WritePhotoTIFF(dir + "/" + file.name, 12, 8, 16);
    MakeOld(dir + "/" + file.name, file.age);
  }
  // Each image's lines are told by its traced "Loading filename:", which the
  // images' own runs show only when --verbose reaches them.
  hostile::Child child = Watch({"-j", "1", "--compression", "deflate", "--verbose"});
  ASSERT_TRUE(WaitFor([&] { return Done().size() == 10 && Failed().size() == 2; }, 30))
      << hostile::ReadText(env.root + "/output");
  const std::string output = Stop(child);
  const Names lines = wf::ReadLines(env.root + "/output");
  // The start line comes before any image's lines (the run's own
  // informational lines may precede it).
  const auto start = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.rfind("Watching ", 0) == 0; });
  ASSERT_NE(start, lines.end()) << output;
  EXPECT_TRUE(std::none_of(lines.begin(), start,
                           [&](const std::string& line) { return line.rfind(dir + "/", 0) == 0; }))
      << output;
  EXPECT_EQ(*start, "Watching " + dir + ": outputs into " + dir + "/done, failures into " + dir +
                               "/failed, 1 image at a time, options: -t " + gamuttool + " -l " + linktool + " -o " +
                               wf::kPrinterProfile + " --no-cache --compression deflate --verbose")
      << output;
  // Each image's lines, shown as it ends, start with its name.
  Names order;
  for (const auto& line : lines)
    if (line.rfind(dir + "/", 0) == 0 && line.find(": Loading filename: ") != std::string::npos) {
      const std::string name = line.substr(dir.size() + 1, line.find(':') - dir.size() - 1);
      if (order.empty() || order.back() != name) order.push_back(name);
    }
  EXPECT_EQ(order, (Names{"c.tif", "broken.tif", "a.tif", "b.tif", "d.tif", "e.tif"})) << output;
  const std::string stopped = "Stopped watching " + dir + ": 5 done, 1 failed, ";
  EXPECT_EQ(lines.back().rfind(stopped, 0), 0u) << output;
  EXPECT_TRUE(lines.back().ends_with(" seconds")) << lines.back();
}

// A writer that keeps its file open (or a network share, which tells of no
// close): the file is taken once it has held still for a few seconds.
TEST_F(HotFolderTest, FileKeptOpenIsTakenOnceItHoldsStill) {
  hostile::Child child = Watch({});
  const std::string photo = env.root + "/photo.tif";
  wf::WritePhotoTIFF(photo, 40, 30, 16);
  const std::vector<std::uint8_t> bytes = wf::ReadBytes(photo);
  const int fd = open((dir + "/open.tif").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  const auto start = std::chrono::steady_clock::now();
  const bool done = WaitFor([&] { return Done().size() == 2; }, 15);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  ASSERT_TRUE(done) << hostile::ReadText(env.root + "/output");
  EXPECT_GE(seconds, 2.5);
  EXPECT_EQ(Done(), (Names{"open-targetted.tif", "open.tif"}));
  Stop(child);
  EXPECT_EQ(GamutRuns(), 1);
}

// Stopped while its images run, the folder loses nothing: their tools stop,
// their temporary files and partial outputs go, the originals stay; started
// again, it finishes them, each once.
TEST_F(HotFolderTest, InterruptLeavesTheOriginalsAndARestartFinishesThem) {
  const std::string pids = env.root + "/pids";
  g_mkdir(pids.c_str(), 0700);
  Tools("echo $$ > " + hostile::Quote(pids) + "/$$\nexec sleep 30");
  for (const char* name : {"a.tif", "b.tif", "c.tif"}) {
    wf::WritePhotoTIFF(dir + "/" + name, 12, 8, 16);
    MakeOld(dir + "/" + name);
  }
  hostile::Child child = Watch({"-j", "2"});
  Names tools;
  ASSERT_TRUE(WaitFor([&] { return (tools = wf::DirectoryNames(pids)).size() == 2; }, 20))
      << hostile::ReadText(env.root + "/output");
  EXPECT_FALSE(env.TempEntries().empty());
  Stop(child);
  EXPECT_TRUE(env.TempEntries().empty());
  EXPECT_EQ(wf::DirectoryNames(dir), (Names{"a.tif", "b.tif", "c.tif", "done", "failed"}));
  EXPECT_EQ(hostile::ListTree(dir + "/done"), Names{});
  EXPECT_EQ(Failed(), Names{});
  for (const auto& tool : tools) {
    const std::string stat = "/proc/" + tool + "/stat";
    EXPECT_TRUE(WaitFor([&] { return !Exists(stat) || hostile::ReadText(stat).find(") Z") !=
                                                          std::string::npos; }, 5))
        << "tool " << tool << " still runs";
  }

  g_remove(record.c_str());
  Tools("");
  hostile::Child again = Watch({"-j", "2"});
  ASSERT_TRUE(WaitFor([&] { return Done().size() == 6; }, 20))
      << hostile::ReadText(env.root + "/output");
  Stop(again);
  EXPECT_EQ(Done(), (Names{"a-targetted.tif", "a.tif", "b-targetted.tif", "b.tif",
                           "c-targetted.tif", "c.tif"}));
  EXPECT_EQ(GamutRuns(), 3);
  EXPECT_EQ(wf::DirectoryNames(dir), (Names{"done", "failed"}));
}

// -O takes the outputs, and with --save-link the devicelinks beside them;
// the originals still go to done/.
// Quiet, with the JSON report: its one line an image names the output where
// it ends up, not where the image's process wrote it, and the original
// where it went; a failed image's line has its error.
TEST_F(HotFolderTest, OutputFolderTakesTheOutputs) {
  wf::WritePhotoTIFF(dir + "/a.tif", 12, 8, 16);
  MakeOld(dir + "/a.tif");
  hostile::Child child = Watch({"-q", "--report=json", "-O", env / "out", "--save-link"});
  ASSERT_TRUE(WaitFor([&] { return Done().size() == 1; }, 20))
      << hostile::ReadText(env.root + "/output");
  wf::WriteBytes(dir + "/broken.tif", std::vector<std::uint8_t>(64, 'x'));
  ASSERT_TRUE(WaitFor([&] { return Failed().size() == 2; }, 20))
      << hostile::ReadText(env.root + "/output");
  const std::string output = Stop(child);
  EXPECT_EQ(Done(), Names{"a.tif"});
  EXPECT_EQ(hostile::ListTree(env / "out"), (Names{"a-targetted.icc", "a-targetted.tif"}));
  EXPECT_EQ(output.rfind("{\"name\":\"" + dir + "/a.tif\",\"output\":\"" + env / "out/a-targetted.tif\",", 0),
            0u)
      << output;
  std::vector<std::string> originals, errors;
  g_auto(GStrv) lines = g_strsplit(output.c_str(), "\n", -1);
  for (char** at = lines; *at; ++at) {
    const std::string line = *at;
    if (line.rfind("{", 0) != 0) continue;
    g_autoptr(JsonParser) parser = json_parser_new();
    ASSERT_TRUE(json_parser_load_from_data(parser, line.c_str(), -1, nullptr)) << line;
    JsonObject* object = json_node_get_object(json_parser_get_root(parser));
    originals.push_back(json_object_get_string_member_with_default(object, "original", "(none)"));
    errors.push_back(json_object_get_string_member_with_default(object, "error", ""));
  }
  EXPECT_EQ(originals, (Names{dir + "/done/a.tif", dir + "/failed/broken.tif"})) << output;
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "");
  EXPECT_NE(errors[1], "");
  EXPECT_NE(output.find(dir + "/broken.tif: Error: " + errors[1] + "\n"), std::string::npos) << output;
}

TEST_F(HotFolderTest, RefusedBeforeAnyImage) {
  wf::WritePhotoTIFF(dir + "/a.tif", 12, 8, 16);
  const struct {
    Names args;
    std::string error;
  } cases[] = {
      {{"--watch", dir, dir + "/a.tif"},
       "Error: --watch takes no image names: it processes what comes into its folder\n"},
      {{"--watch", env / "missing"}, "Error: Can't watch " + (env / "missing") + ": it is no folder\n"},
      {{"--watch", dir, "-O", dir + "/."},
       "Error: The output folder can't be the watched folder " + dir + "\n"},
  };
  for (const auto& c : cases) {
    Names args = {"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const wf::ProgramResult result = wf::RunVellumine(args);
    EXPECT_EQ(result.status, 1) << c.error;
    const size_t at = result.err.rfind("Error: ");
    EXPECT_EQ(at == std::string::npos ? result.err : result.err.substr(at), c.error);
  }
  EXPECT_EQ(GamutRuns(), 0);
  EXPECT_EQ(wf::DirectoryNames(dir), Names{"a.tif"});
}
