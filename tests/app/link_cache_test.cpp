// The devicelink cache through the built program: a second run of the same
// photo with the same settings runs neither tool and writes the same bytes;
// any changed input runs again what depends on it; damaged entries are
// removed and made again; the folder keeps within its bound, the entries
// used longest ago going first; --no-cache neither reads nor writes it; two
// images of one run made at once write their shared entry whole; and a
// folder or an entry that someone else could have put there is not used.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <lcms2.h>

#include "support/cms_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

struct ToolRuns {
  int gamut = 0;
  int link = 0;
  bool operator==(const ToolRuns&) const = default;
};
void PrintTo(const ToolRuns& runs, std::ostream* out) {
  *out << "{tiffgamut " << runs.gamut << ", collink " << runs.link << "}";
}

class LinkCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    Tools("");
    wf::WritePhotoTIFF(image, 16, 12, 16);
  }
  // Stand-ins recording their runs in their own files; collink runs
  // `linkfirst` before it writes its devicelink.
  void Tools(const std::string& linkfirst) {
    wf::WriteRecordingTool(gamuttool, gamutrecord, wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, linkrecord, linkfirst + "\n" + wf::FakeCollinkTail(link));
  }
  std::vector<std::string> Args(const std::vector<std::string>& more) const {
    std::vector<std::string> args = {"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile,
                                     "-p", wf::kSRGBv2Profile};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Runs vellumine on `images` with the stand-ins and `options`; expects success.
  void Run(const std::vector<std::string>& options, const std::vector<std::string>& images) {
    std::vector<std::string> args = Args(options);
    args.insert(args.end(), images.begin(), images.end());
    const wf::ProgramResult result = wf::RunVellumine(args);
    ASSERT_EQ(result.status, 0) << result.err;
  }
  void Run(const std::vector<std::string>& options = {}) { Run(options, {image}); }
  // Runs vellumine on `images` as Run does, ending it after 20 seconds: for
  // cases that used to hang or to read without end.
  hostile::Ended RunBounded(const std::vector<std::string>& options, const std::vector<std::string>& images) {
    hostile::Launch launch;
    launch.argv = Args(options);
    launch.argv.insert(launch.argv.begin(), VELLUMINE_BINARY);
    launch.argv.insert(launch.argv.end(), images.begin(), images.end());
    hostile::Child child = hostile::Start(launch);
    return hostile::Wait(child, 20);
  }
  ToolRuns Runs() const {
    auto count = [](const std::string& record) {
      const std::vector<std::string> lines = wf::ReadLines(record);
      return int(std::count(lines.begin(), lines.end(), "--"));
    };
    return {count(gamutrecord), count(linkrecord)};
  }
  std::vector<std::uint8_t> Output() const { return wf::ReadBytes(env / "photo-targetted.tif"); }
  // The cache's entries ending in `suffix`, as paths.
  std::vector<std::string> Entries(const std::string& suffix) const {
    std::vector<std::string> found;
    for (const std::string& name : wf::DirectoryNames(cache))
      if (name.ends_with(suffix)) found.push_back(cache + "/" + name);
    return found;
  }
  void Settings(const std::string& lines) {
    const std::string text = "[VLSettings]\n" + lines;
    wf::WriteBytes(env.home + "/.velluminerc", {text.begin(), text.end()});
  }

  wf::WorkflowEnv env;
  std::string cache = env.home + "/.cache/vellumine";
  std::string gamutrecord = env.root + "/gamut.runs", linkrecord = env.root + "/link.runs";
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string link = env.root + "/link.icc";
  std::string image = env / "photo.tif";
};

mode_t Mode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// An entry as the cache writes it at `path`: its first line, its name, the
// content's digest, the content.
std::vector<std::uint8_t> Entry(const std::string& path, const std::vector<std::uint8_t>& content) {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, content.data(), content.size());
  g_autofree gchar* name = g_path_get_basename(path.c_str());
  std::string header = std::string("vellumine cache 2\n") + name + "\n" + digest + "\n";
  g_free(digest);
  std::vector<std::uint8_t> entry(header.begin(), header.end());
  entry.insert(entry.end(), content.begin(), content.end());
  return entry;
}

// A folder of mode `mode` exactly, whatever the umask.
void MakeFolder(const std::string& path, mode_t mode) {
  ASSERT_EQ(g_mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void SetModified(const std::string& path, time_t when) {
  utimbuf times{when, when};
  ASSERT_EQ(g_utime(path.c_str(), &times), 0) << path;
}

}  // namespace

TEST_F(LinkCacheTest, SecondRunRunsNoToolAndWritesTheSameBytes) {
  Run();
  ASSERT_EQ(Runs(), (ToolRuns{1, 1}));
  const std::vector<std::uint8_t> first = Output();
  g_remove((env / "photo-targetted.tif").c_str());

  Run();
  EXPECT_EQ(Runs(), (ToolRuns{1, 1}));
  EXPECT_EQ(Output(), first);

  // One gamut and one devicelink, private to the user.
  ASSERT_EQ(Entries(".gamut").size(), 1u);
  ASSERT_EQ(Entries(".link").size(), 1u);
  EXPECT_EQ(wf::DirectoryNames(cache).size(), 2u);
  EXPECT_EQ(Mode(cache), 0700u);
  EXPECT_EQ(Mode(Entries(".link")[0]), 0600u);
  EXPECT_EQ(Mode(Entries(".gamut")[0]), 0600u);
  EXPECT_EQ(wf::ReadBytes(Entries(".link")[0]), Entry(Entries(".link")[0], wf::ReadBytes(link)));
  EXPECT_TRUE(env.TempEntries().empty());
}

// Each input that collink or tiffgamut sees, changed after a first run: the
// tools it reaches run again, the others' results come from the cache.
TEST_F(LinkCacheTest, ChangedInputRunsWhatDependsOnIt) {
  struct Case {
    const char* what;
    std::function<void()> change;  // before the second run
    std::vector<std::string> options;  // of the second run
    ToolRuns more;
  };
  const std::string other = env / "other.tif";
  const Case cases[] = {
      {"the image's content, same name and size",
       [&] {
         std::vector<std::uint16_t> samples = wf::PhotoSamples(16, 12);
         samples[7] ^= 0x100;
         wf::WriteRGB16TIFF(image, 16, 12, samples);
       },
       {}, {1, 1}},
      {"the source profile", [] {}, {"-p", "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"}, {1, 1}},
      {"the source viewing conditions", [] {}, {"-s", "mb"}, {1, 1}},
      {"the popularity filter", [&] { Settings("GamutReduce=1\n"); }, {}, {1, 1}},
      {"the blur of the copy", [&] { Settings("Blur=1\n"); }, {}, {1, 1}},
      {"another tiffgamut build", [&] { SetModified(gamuttool, 1000000000); }, {}, {1, 1}},
      {"the destination profile", [] {}, {"-o", cms_fixtures::GhostscriptProfile("ps_cmyk.icc")}, {0, 1}},
      {"the output viewing conditions", [] {}, {"-d", "mb"}, {0, 1}},
      {"the collink words", [&] { Settings("GamutMode=-qh -G\n"); }, {}, {0, 1}},
      {"the ink limit", [] {}, {"--ink-limit", "300"}, {0, 1}},
      {"the black generation", [&] { Settings("BlackGeneration=z\n"); }, {}, {0, 1}},
      {"another collink build", [&] { SetModified(linktool, 1000000000); }, {}, {0, 1}},
      {"the same content under another name",
       [&] { wf::WritePhotoTIFF(other, 16, 12, 16); }, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_remove(gamutrecord.c_str());
    g_remove(linkrecord.c_str());
    g_remove(other.c_str());
    g_remove((env.home + "/.velluminerc").c_str());
    for (const std::string& name : wf::DirectoryNames(cache)) g_remove((cache + "/" + name).c_str());
    Tools("");
    wf::WritePhotoTIFF(image, 16, 12, 16);
    Run();
    ASSERT_EQ(Runs(), (ToolRuns{1, 1}));

    c.change();
    Run(c.options, {g_file_test(other.c_str(), G_FILE_TEST_EXISTS) ? other : image});
    EXPECT_EQ(Runs(), (ToolRuns{1 + c.more.gamut, 1 + c.more.link}));
  }
}

// A damaged devicelink entry is taken for none: removed, collink runs again
// (the gamut still comes from the cache) and the entry is whole again.
TEST_F(LinkCacheTest, DamagedEntryIsRemovedAndMadeAgain) {
  const std::vector<std::uint8_t> devicelink = wf::ReadBytes(link);
  const std::vector<std::uint8_t> printer = wf::ReadBytes(wf::kPrinterProfile);
  // Right output space, wrong input space.
  const std::string cmyk = cms_fixtures::GhostscriptProfile("default_cmyk.icc");
  const std::vector<std::uint8_t> cmyktocmyk = cms_fixtures::DeviceLink(
      cmsOpenProfileFromFile(cmyk.c_str(), "r"), TYPE_CMYK_16, cmsOpenProfileFromFile(cmyk.c_str(), "r"),
      TYPE_CMYK_16);
  Run();
  const std::vector<std::uint8_t> first = Output();
  ASSERT_EQ(Entries(".link").size(), 1u);
  const std::string entry = Entries(".link")[0];
  const std::vector<std::uint8_t> whole = wf::ReadBytes(entry);
  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> damage;
  };
  const Case cases[] = {
      {"cut short", [](auto entry) { entry.resize(entry.size() / 2); return entry; }},
      {"a byte changed", [](auto entry) { entry[entry.size() - 100] ^= 0x20; return entry; }},
      {"empty", [](auto) { return std::vector<std::uint8_t>{}; }},
      {"no header", [&](auto) { return devicelink; }},
      {"whole, but a printer profile", [&](auto) { return Entry(entry, printer); }},
      {"whole, but a CMYK to CMYK devicelink", [&](auto) { return Entry(entry, cmyktocmyk); }},
      {"the first format, which records no name",
       [&](auto) {
         gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, devicelink.data(), devicelink.size());
         std::string text = std::string("vellumine cache 1\n") + digest + "\n";
         g_free(digest);
         text.append(devicelink.begin(), devicelink.end());
         return std::vector<std::uint8_t>(text.begin(), text.end());
       }},
  };
  int links = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wf::WriteBytes(entry, c.damage(whole));
    Run();
    EXPECT_EQ(Runs(), (ToolRuns{1, ++links}));
    EXPECT_EQ(Output(), first);
    EXPECT_EQ(wf::ReadBytes(entry), whole);
  }
  // A damaged gamut is made again too, when a devicelink needs it.
  const std::string gamut = Entries(".gamut").at(0);
  const std::vector<std::uint8_t> gamutentry = wf::ReadBytes(gamut);
  wf::WriteBytes(gamut, {gamutentry.begin(), gamutentry.end() - 3});
  g_remove(entry.c_str());
  Run();
  EXPECT_EQ(Runs(), (ToolRuns{2, links + 1}));
  EXPECT_EQ(wf::ReadBytes(gamut), gamutentry);
}

// DeviceLinkCacheSize=1 holds two of these devicelinks (400 KiB each) but
// not three: the third pushes out the one used longest ago, its gamut with it.
TEST_F(LinkCacheTest, FolderKeepsWithinItsBoundDroppingTheLeastRecentlyUsed) {
  std::vector<std::uint8_t> padded = wf::ReadBytes(link);
  padded.resize(400 * 1024);  // padding after the profile's declared size
  wf::WriteBytes(link, padded);
  Settings("DeviceLinkCacheSize=1\n");
  const std::string a = env / "a.tif", b = env / "b.tif", c = env / "c.tif";
  wf::WritePhotoTIFF(a, 16, 12, 16);
  wf::WritePhotoTIFF(b, 17, 12, 16);
  wf::WritePhotoTIFF(c, 18, 12, 16);
  Run({}, {a});
  Run({}, {b});
  ASSERT_EQ(Runs(), (ToolRuns{2, 2}));
  Run({}, {a});  // used again: now b is the oldest
  ASSERT_EQ(Runs(), (ToolRuns{2, 2}));
  Run({}, {c});
  ASSERT_EQ(Runs(), (ToolRuns{3, 3}));
  EXPECT_EQ(Entries(".link").size(), 2u);

  Run({}, {a});
  Run({}, {c});
  EXPECT_EQ(Runs(), (ToolRuns{3, 3}));
  Run({}, {b});
  EXPECT_EQ(Runs(), (ToolRuns{4, 4}));
  // What was left of a settings file's cache of 0: nothing is kept.
  Settings("DeviceLinkCacheSize=0\n");
  Run({}, {b});
  EXPECT_EQ(Runs(), (ToolRuns{5, 5}));
}

TEST_F(LinkCacheTest, NoCacheNeitherReadsNorWritesIt) {
  Run({"--no-cache"});
  EXPECT_EQ(Runs(), (ToolRuns{1, 1}));
  EXPECT_EQ(wf::DirectoryNames(cache), std::vector<std::string>{});
  Run();
  const std::vector<std::string> kept = wf::DirectoryNames(cache);
  ASSERT_EQ(kept.size(), 2u);
  Run({"--no-cache"});
  EXPECT_EQ(Runs(), (ToolRuns{3, 3}));
  // Given on to the images of a parallel run.
  const std::string twin = env / "twin.tif";
  wf::WritePhotoTIFF(twin, 16, 12, 16);
  Run({"--no-cache", "-j", "2"}, {image, twin});
  EXPECT_EQ(Runs(), (ToolRuns{5, 5}));
  EXPECT_EQ(wf::DirectoryNames(cache), kept);
}

// Two images of one content in one -j run: both collinks run at once (each
// waits for the other to start) and both write the one entry; it is whole,
// nothing half-written stays, and the next run takes it.
TEST_F(LinkCacheTest, ParallelImagesWriteTheirSharedEntryWhole) {
  const std::string started = env.root + "/started";
  g_mkdir(started.c_str(), 0700);
  Tools("touch " + started + "/$$\nfor i in $(seq 100); do [ $(ls " + started +
        " | wc -l) -ge 2 ] && break; sleep 0.05; done");
  const std::string twin = env / "twin.tif";
  wf::WritePhotoTIFF(twin, 16, 12, 16);
  Run({"-j", "2"}, {image, twin});
  // The second image's gamut may already come from the first's entry.
  const ToolRuns made = Runs();
  ASSERT_EQ(made.link, 2);
  EXPECT_GE(made.gamut, 1);
  EXPECT_LE(made.gamut, 2);
  EXPECT_EQ(wf::DirectoryNames(started).size(), 2u);
  EXPECT_EQ(wf::DirectoryNames(cache).size(), 2u);
  ASSERT_EQ(Entries(".link").size(), 1u);
  EXPECT_EQ(wf::ReadBytes(Entries(".link")[0]), Entry(Entries(".link")[0], wf::ReadBytes(link)));
  const std::vector<std::uint8_t> first = Output();
  EXPECT_EQ(wf::ReadBytes(env / "twin-targetted.tif"), first);

  Run({}, {twin});
  EXPECT_EQ(Runs(), made);
  EXPECT_EQ(wf::ReadBytes(env / "twin-targetted.tif"), first);
}

// A cache folder someone else could have made or could write: the run
// converts without it, saying once why, also for a -j run of two images, and
// puts nothing there.
TEST_F(LinkCacheTest, FolderOthersCouldWriteIsNotUsed) {
  Run({"--no-cache"});
  const std::vector<std::uint8_t> expected = Output();
  const std::string elsewhere = env.root + "/elsewhere";
  const std::string twin = env / "twin.tif";
  wf::WritePhotoTIFF(twin, 16, 12, 16);
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"writable by all", [&] { MakeFolder(cache, 0777); },
       "other users can write to it (mode 0777)"},
      {"writable by its group", [&] { MakeFolder(cache, 0770); },
       "other users can write to it (mode 0770)"},
      {"a link to a folder of the user's",
       [&] {
         MakeFolder(elsewhere, 0700);
         ASSERT_EQ(symlink(elsewhere.c_str(), cache.c_str()), 0);
       },
       "it is a symbolic link"},
      {"a file", [&] { wf::WriteBytes(cache, {'x'}); }, "it is not a folder"},
  };
  g_mkdir_with_parents((env.home + "/.cache").c_str(), 0700);
  ToolRuns runs{1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hostile::RemoveTree(cache);
    hostile::RemoveTree(elsewhere);
    c.make();
    const std::string warning = "Warning: not using the devicelink cache " + cache + ": " + c.reason + "\n";
    for (const std::vector<std::string>& images : {std::vector<std::string>{image}, {image, twin}}) {
      g_remove((env / "photo-targetted.tif").c_str());
      g_remove((env / "twin-targetted.tif").c_str());
      const hostile::Ended ended = RunBounded(images.size() > 1 ? std::vector<std::string>{"-j", "2"}
                                                                : std::vector<std::string>{},
                                              images);
      ASSERT_FALSE(ended.killed) << ended.output;
      EXPECT_EQ(ended.status, 0) << ended.output;
      EXPECT_EQ(wf::Count(ended.output, "Warning: "), 1u) << ended.output;
      EXPECT_NE(ended.output.find(warning), std::string::npos) << ended.output;
      runs.gamut += int(images.size());
      runs.link += int(images.size());
      EXPECT_EQ(Runs(), runs);
      EXPECT_EQ(Output(), expected);
    }
    // Through the link too.
    if (g_file_test(cache.c_str(), G_FILE_TEST_IS_DIR)) {
      EXPECT_EQ(wf::DirectoryNames(cache).size(), 0u);
    }
  }
}

// Whatever is found in an entry's place that is not a whole entry of the
// user's is not used, nor waited on, nor read without end: collink runs, the
// output is right, and a whole entry takes its place.
TEST_F(LinkCacheTest, EntryThatIsNoFileOfTheUsersIsNotUsed) {
  Run();
  const std::vector<std::uint8_t> expected = Output();
  ASSERT_EQ(Entries(".link").size(), 1u);
  const std::string entry = Entries(".link")[0];
  const std::vector<std::uint8_t> whole = wf::ReadBytes(entry);
  const std::string outside = env.root + "/outside.link";
  // Whole and matching its name, but past the size of any profile.
  std::vector<std::uint8_t> large = wf::ReadBytes(link);
  large.resize(16 * 1024 * 1024 + 1);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a link to a whole entry",
       [&] {
         wf::WriteBytes(outside, whole);
         ASSERT_EQ(symlink(outside.c_str(), entry.c_str()), 0);
       }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", entry.c_str()), 0); }},
      {"larger than a profile may be", [&] { wf::WriteBytes(entry, Entry(entry, large)); }},
  };
  int links = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_remove(entry.c_str());
    c.make();
    g_remove((env / "photo-targetted.tif").c_str());
    const hostile::Ended ended = RunBounded({}, {image});
    ASSERT_FALSE(ended.killed) << ended.output;
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_LT(ended.maxrsskib, 1024 * 1024) << "KiB";
    EXPECT_EQ(Runs(), (ToolRuns{1, ++links}));
    EXPECT_EQ(Output(), expected);
    struct stat info;
    ASSERT_EQ(lstat(entry.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(wf::ReadBytes(entry), whole);
  }
  EXPECT_EQ(wf::ReadBytes(outside), whole);
}

// Entries of one user that another user (root, here) owns or gave: a
// folder that belongs to another user, and an entry of another user's in
// the user's own folder.
TEST_F(LinkCacheTest, FolderOrEntryOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder or an entry to uid 65534";
  Run();
  const std::vector<std::uint8_t> expected = Output();
  const std::string entry = Entries(".link").at(0);
  const std::vector<std::uint8_t> whole = wf::ReadBytes(entry);

  ASSERT_EQ(chown(entry.c_str(), 65534, 65534), 0);
  Run();
  EXPECT_EQ(Runs(), (ToolRuns{1, 2}));
  EXPECT_EQ(Output(), expected);
  struct stat info;
  ASSERT_EQ(stat(entry.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(wf::ReadBytes(entry), whole);

  ASSERT_EQ(chown(cache.c_str(), 65534, 65534), 0);
  const hostile::Ended ended = RunBounded({}, {image});
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_NE(ended.output.find("Warning: not using the devicelink cache " + cache +
                              ": it belongs to another user (uid 65534)\n"),
            std::string::npos)
      << ended.output;
  EXPECT_EQ(Runs(), (ToolRuns{2, 3}));
  EXPECT_EQ(Output(), expected);
}

// Two photos' devicelinks (different ones) swapped between their keys: each
// is whole, but neither is used under the other's key, so neither output
// comes from the other photo's devicelink.
TEST_F(LinkCacheTest, EntriesSwappedBetweenKeysAreNotUsed) {
  const std::vector<std::uint8_t> linka = wf::ReadBytes(link);
  const std::vector<std::uint8_t> linkb =
      cms_fixtures::NodeDeviceLink([](int, int, int) { return true; });
  const std::string b = env / "b.tif";
  wf::WritePhotoTIFF(b, 17, 12, 16);
  Run({}, {image});
  const std::string entrya = Entries(".link").at(0);
  wf::WriteBytes(link, linkb);
  Run({}, {b});
  ASSERT_EQ(Entries(".link").size(), 2u);
  const std::string entryb = Entries(".link")[0] == entrya ? Entries(".link")[1] : Entries(".link")[0];
  const std::vector<std::uint8_t> outputa = Output();
  const std::vector<std::uint8_t> outputb = wf::ReadBytes(env / "b-targetted.tif");
  ASSERT_NE(outputa, outputb);
  const std::vector<std::uint8_t> wholea = wf::ReadBytes(entrya), wholeb = wf::ReadBytes(entryb);
  wf::WriteBytes(entrya, wholeb);
  wf::WriteBytes(entryb, wholea);

  wf::WriteBytes(link, linka);
  Run({}, {image});
  wf::WriteBytes(link, linkb);
  Run({}, {b});
  EXPECT_EQ(Runs(), (ToolRuns{2, 4}));
  EXPECT_EQ(Output(), outputa);
  EXPECT_EQ(wf::ReadBytes(env / "b-targetted.tif"), outputb);
  EXPECT_EQ(wf::ReadBytes(entrya), wholea);
  EXPECT_EQ(wf::ReadBytes(entryb), wholeb);
}
