// A hot folder other users drop into (mkdir -m 1777): what another user
// puts there, a link where done/ or failed/ should be, a link as an image,
// a folder swapped for a link while it runs, never leads the watcher to
// write, move or read anywhere else; a log never shows a file's bytes; the
// leftovers of killed runs are swept, only the user's own and only when old.
// The other user is uid 65534 (setpriv, or chown): those tests need root.

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "support/hot_folder_fixtures.h"

namespace wf = workflow_fixtures;
using namespace hot_folder_fixtures;

namespace {

constexpr uid_t kOtherUser = 65534;

// Runs `script` with sh as the other user; its status.
int AsOtherUser(const std::string& script) {
  const gchar* argv[] = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                         script.c_str(), nullptr};
  gint status = -1;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, nullptr, nullptr, &status, nullptr))
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void GiveToOtherUser(const std::string& path) { lchown(path.c_str(), kOtherUser, kOtherUser); }

// The hot folder shared the usual way: sticky and writable by everyone,
// reachable by the other user; the victim is a folder only we may write to,
// holding a file only we may read.
class SharedHotFolderTest : public HotFolderTest {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as a second user";
    HotFolderTest::SetUp();
    for (const auto& path : {env.root, env.work}) g_chmod(path.c_str(), 0755);
    g_chmod(dir.c_str(), 01777);
    g_mkdir(victim.c_str(), 0700);
    hostile::WriteText(secret, "root:$y$j9T$secret:19000:0:99999:7:::\n");
    g_chmod(secret.c_str(), 0600);
  }
  std::string victim = env.root + "/victim";
  std::string secret = victim + "/shadow";
};

}  // namespace

// done/, failed/, the -O folder and the watched folder itself, each as
// another user could leave it: a link to the victim (authorized_keys would
// land there), a folder of theirs, one anybody may write to.
TEST_F(SharedHotFolderTest, FoldersAnotherUserCouldChangeAreRefusedBeforeAnyImage) {
  wf::WritePhotoTIFF(dir + "/a.tif", 12, 8, 16);
  hostile::WriteText(dir + "/authorized_keys", "ssh-ed25519 AAAA attacker\n");
  const std::string out = env / "out";
  const struct {
    std::string name;
    std::string attack;  // run as the other user
    std::string folder;  // made by us with this mode first, if any
    mode_t mode;
    Names options;
    std::string error;
  } cases[] = {
      {"failed link", "ln -s " + victim + " " + dir + "/failed", "", 0, {},
       "Can't use " + dir + "/failed: it is a symbolic link"},
      {"done link", "ln -s " + victim + " " + dir + "/done", "", 0, {},
       "Can't use " + dir + "/done: it is a symbolic link"},
      {"their done", "mkdir -m 755 " + dir + "/done", "", 0, {},
       "Can't use " + dir + "/done: it belongs to another user"},
      {"open failed", "", dir + "/failed", 0777, {},
       "Can't use " + dir + "/failed: other users can write to it"},
      {"open folder", "", dir, 0777, {}, "Can't watch " + dir + ": other users can write to it"},
      {"output link", "ln -s " + victim + " " + out, "", 0, {"-O", out},
       "Can't use " + out + ": it is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& path : {dir + "/done", dir + "/failed", out}) {
      g_remove(path.c_str());
      g_rmdir(path.c_str());
    }
    g_chmod(env.work.c_str(), 0777);  // for the -O link
    if (!c.attack.empty()) {
      ASSERT_EQ(AsOtherUser(c.attack), 0) << c.attack;
    }
    g_chmod(env.work.c_str(), 0755);
    if (!c.folder.empty()) {
      g_mkdir(c.folder.c_str(), 0700);
      g_chmod(c.folder.c_str(), c.mode);
    }
    Names args = {"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile, "--watch", dir};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const wf::ProgramResult result = wf::RunVellumine(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(result.err.rfind("Error: ") + 7), c.error + "\n") << result.err;
    g_chmod(dir.c_str(), 01777);
  }
  EXPECT_EQ(GamutRuns(), 0);
  EXPECT_EQ(hostile::ListTree(victim), Names{"shadow"});
  EXPECT_TRUE(Exists(dir + "/a.tif"));
  EXPECT_TRUE(Exists(dir + "/authorized_keys"));
}

// Links dropped as images, to an image only we may read and to a file of
// secrets, stay where they are with one warning each; nothing of them
// reaches done/ or a log. Another user's own files are done as anyone's,
// and the log of one that is no image quotes none of its bytes.
TEST_F(SharedHotFolderTest, DroppedLinksAreNotTakenAndNoLogShowsAFilesBytes) {
  const std::string privatephoto = victim + "/private.tif";
  wf::WritePhotoTIFF(privatephoto, 12, 8, 16);
  g_chmod(privatephoto.c_str(), 0600);
  wf::WritePhotoTIFF(dir + "/theirs.tif", 12, 8, 16);
  GiveToOtherUser(dir + "/theirs.tif");
  ASSERT_EQ(AsOtherUser("ln -s " + privatephoto + " " + dir + "/photo.tif && ln -s " + secret +
                        " " + dir + "/shadow.jpg && printf 'root:x:0:0:root:/root' > " + dir +
                        "/notes.jpg"),
            0);
  for (const char* name : {"photo.tif", "shadow.jpg", "notes.jpg", "theirs.tif"})
    MakeOld(dir + "/" + name);

  hostile::Child child = Watch({"-j", "2"});
  ASSERT_TRUE(WaitFor([&] { return Done().size() == 2 && Failed().size() == 2; }, 20)) << Output();
  usleep(1'200'000);  // the folder is looked at again twice meanwhile
  const std::string output = Stop(child);
  EXPECT_EQ(Done(), (Names{"theirs-targetted.tif", "theirs.tif"}));
  EXPECT_EQ(Failed(), (Names{"notes.jpg", "notes.jpg.log"}));
  for (const char* name : {"photo.tif", "shadow.jpg"}) {
    EXPECT_EQ(wf::Count(output, dir + "/" + name + ": Warning: a symbolic link is not taken: it "
                                                   "stays where it is\n"),
              1u)
        << output;
    EXPECT_TRUE(g_file_test((dir + "/" + name).c_str(), G_FILE_TEST_IS_SYMLINK));
  }
  const std::string log = hostile::ReadText(dir + "/failed/notes.jpg.log");
  EXPECT_NE(log.find("Not a JPEG file\n"), std::string::npos) << log;
  for (const char* bytes : {"0x72", "0x6f", "starts with", "root:x"})
    EXPECT_EQ(log.find(bytes), std::string::npos) << log;
  EXPECT_EQ(GamutRuns(), 1);
  EXPECT_EQ(hostile::ListTree(victim), (Names{"private.tif", "shadow"}));
}

// done/ (or failed/) moved aside while the folder runs, as a clean-up might
// do, and its name taken by another user's link: the watcher stops before
// it moves anything there, and the image stays for the next run.
TEST_F(SharedHotFolderTest, FolderReplacedWhileItRunsStopsTheWatcherMovingNothingThere) {
  for (const std::string folder : {"done", "failed"}) {
    SCOPED_TRACE(folder);
    const std::string image = folder == "done" ? "a.tif" : "broken.tif";
    hostile::Child child = Watch({});
    ASSERT_TRUE(WaitFor([&] { return !Staging().empty(); }, 10)) << Output();
    ASSERT_EQ(g_rename((dir + "/" + folder).c_str(), (dir + "/" + folder + ".old").c_str()), 0);
    ASSERT_EQ(AsOtherUser("ln -s " + victim + " " + dir + "/" + folder), 0);
    if (folder == "done")
      wf::WritePhotoTIFF(env.root + "/" + image, 12, 8, 16);
    else
      hostile::WriteText(env.root + "/" + image, "II*\0broken");
    ASSERT_EQ(g_rename((env.root + "/" + image).c_str(), (dir + "/" + image).c_str()), 0);
    hostile::Ended ended = hostile::Wait(child, 20);
    EXPECT_TRUE(ended.exited && ended.status == 1) << ended.output;
    EXPECT_NE(ended.output.find("\nError: " + dir + "/" + folder +
                                " was replaced while the folder was watched: nothing more is "
                                "moved into it\n"),
              std::string::npos)
        << ended.output;
    EXPECT_EQ(hostile::ListTree(victim), Names{"shadow"});
    EXPECT_TRUE(Exists(dir + "/" + image));
    g_remove((dir + "/" + folder).c_str());
    for (const auto& name : {folder + ".old", std::string(folder == "done" ? "failed" : "done")})
      hostile::RemoveTree(dir + "/" + name);
    g_remove((dir + "/" + image).c_str());
  }
}

// The staging folder and an image's folder in it swapped for links to
// another folder while the image runs: the image's process writes through
// its descriptor and the watcher makes the next image's folder through its
// own, so nothing appears in the links' target.
TEST_F(HotFolderTest, StagingFolderSwappedForALinkWhileItRunsPutsNothingThere) {
  const std::string victim = env.root + "/victim";
  g_mkdir(victim.c_str(), 0700);
  const std::string done = hostile::Quote(dir + "/done");
  Tools("s=$(ls -d " + done + "/.vellumine-*)\n"
        "if [ ! -L \"$s\" ]; then\n"
        "  mv \"$s\" " + done + "/.moved && ln -s " + hostile::Quote(victim) + " \"$s\"\n"
        "  for d in " + done + "/.moved/*; do mv \"$d\" \"$d.x\" && ln -s " +
        hostile::Quote(victim) + " \"$d\"; done\n"
        "fi");
  hostile::Child child = Watch({});
  ASSERT_TRUE(WaitFor([&] { return !Staging().empty(); }, 10)) << Output();
  for (const char* name : {"a.tif", "b.tif"}) {
    wf::WritePhotoTIFF(env.root + "/" + name, 12, 8, 16);
    ASSERT_EQ(g_rename((env.root + "/" + name).c_str(), (dir + "/" + name).c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return Exists(dir + "/done/" + name); }, 20)) << Output();
  }
  Stop(child);
  EXPECT_EQ(Done(), (Names{"a-targetted.tif", "a.tif", "b-targetted.tif", "b.tif"}));
  EXPECT_EQ(wf::ReadTIFF(dir + "/done/b-targetted.tif").samplesperpixel, 4);
  EXPECT_EQ(hostile::ListTree(victim), Names{});
  EXPECT_EQ(GamutRuns(), 2);
}

// An image whose folder in the staging folder cannot be made goes to
// failed/ with the reason in its log; the folder goes on.
TEST_F(HotFolderTest, ImageWhoseFolderCannotBeMadeGoesToFailed) {
  hostile::Child child = Watch({});
  std::string staging;
  ASSERT_TRUE(WaitFor([&] { return !(staging = Staging()).empty(); }, 10)) << Output();
  hostile::WriteText(staging + "/1", "in the way");
  for (const char* name : {"a.tif", "b.tif"}) {
    wf::WritePhotoTIFF(env.root + "/" + name, 12, 8, 16);
    ASSERT_EQ(g_rename((env.root + "/" + name).c_str(), (dir + "/" + name).c_str()), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return Done().size() == 2 && Failed().size() == 2; }, 20)) << Output();
  Stop(child);
  const std::string failed = Failed()[0];
  EXPECT_EQ(wf::ReadLines(dir + "/failed/" + failed + ".log"),
            Names{"Error: Can't create a folder in " + staging + ": File exists"});
  EXPECT_EQ(GamutRuns(), 1);
}

// What a SIGKILL leaves: staging folders and the outputs' temporary files
// in the output folders, private temporary directories in $TMPDIR. Those
// over an hour old and the user's own go with the next run; younger ones,
// another user's, links and other names stay, and so do the folders a live
// run holds, however old.
TEST_F(HotFolderTest, LeftoversOfKilledRunsAreSweptAndNothingElse) {
  const bool root = geteuid() == 0;
  const std::string done = dir + "/done", out = env / "out", victim = env.root + "/victim";
  for (const auto& folder : {done, out, victim}) g_mkdir(folder.c_str(), 0755);
  hostile::WriteText(victim + "/keep", "keep");
  struct Leftover {
    std::string path;
    bool folder;
    bool old;
    bool swept;
    bool theirs = false;
  };
  std::vector<Leftover> leftovers = {
      {done + "/.vellumine-Old111", true, true, true},
      {done + "/.vellumine-New222", true, false, false},
      {done + "/.a-targetted.tif.Old555", false, true, true},
      {done + "/.a-targetted.tif.New666", false, false, false},
      {done + "/.vellumine-Old1", true, true, false},
      {done + "/.notes.txt.Old888", false, true, false},
      {out + "/.photo-targetted.tif.Old999", false, true, true},
      {out + "/.photo-targetted.tif.New000", false, false, false},
      {env.tmp + "/vlmnOld111", true, true, true},
      {env.tmp + "/vlmnNew222", true, false, false},
      {env.tmp + "/vlmnOld33", true, true, false},
  };
  if (root) {
    leftovers.push_back({done + "/.vellumine-Oth333", true, true, false, true});
    leftovers.push_back({done + "/.a-targetted.tif.Oth777", false, true, false, true});
    leftovers.push_back({env.tmp + "/vlmnOth333", true, true, false, true});
  }
  for (const auto& leftover : leftovers) {
    if (leftover.folder) {
      g_mkdir(leftover.path.c_str(), 0700);
      g_mkdir((leftover.path + "/1").c_str(), 0700);
      hostile::WriteText(leftover.path + "/1/.a-targetted.tif.Abc123", "partial");
      if (leftover.old) MakeOld(leftover.path + "/1", 7200);
    } else {
      hostile::WriteText(leftover.path, "partial");
    }
    if (leftover.theirs) GiveToOtherUser(leftover.path);
    if (leftover.old) MakeOld(leftover.path, 7200);
  }
  for (const auto& name : {done + "/.vellumine-Lnk444", env.tmp + "/vlmnLnk444"}) {
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    MakeOld(name, 7200);
  }
  const auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    for (const auto& leftover : leftovers)
      EXPECT_EQ(Exists(leftover.path), !leftover.swept) << leftover.path;
    EXPECT_EQ(hostile::ListTree(victim), Names{"keep"});
  };

  // The watcher sweeps its done/ at start, and, as every batch run does,
  // $TMPDIR; a plain batch run sweeps the folders of its outputs.
  const auto added = [&](const Names& before) {
    for (const auto& name : wf::DirectoryNames(done))
      if (std::find(before.begin(), before.end(), name) == before.end()) return done + "/" + name;
    return std::string();
  };
  const Names before = wf::DirectoryNames(done);
  hostile::Child child = Watch({});
  std::string staging;
  ASSERT_TRUE(WaitFor([&] { return !(staging = added(before)).empty(); }, 10)) << Output();
  for (auto& leftover : leftovers)
    if (leftover.path.rfind(out, 0) == 0) leftover.swept = false;
  check("the watcher's start");
  for (auto& leftover : leftovers)
    if (leftover.path.rfind(out, 0) == 0) leftover.swept = leftover.old;
  // The running watcher's own folders, made to look as old.
  std::string temp;
  for (const auto& name : wf::DirectoryNames(env.tmp)) {
    const std::string path = env.tmp + "/" + name;
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK) && !Exists(path + "/1")) temp = path;
  }
  ASSERT_FALSE(temp.empty());
  MakeOld(staging, 7200);
  MakeOld(temp, 7200);
  wf::WritePhotoTIFF(env / "photo.tif", 12, 8, 16);
  const wf::ProgramResult batch =
      wf::RunVellumine({"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile, "--no-cache",
                        "-O", out, env / "photo.tif"});
  EXPECT_EQ(batch.status, 0) << batch.err;
  // Its staging folder is made once it has swept the output folder.
  g_mkdir((env / "in2").c_str(), 0700);
  const Names now = wf::DirectoryNames(done);
  hostile::Child second = Watch({"-O", done}, env / "in2");
  ASSERT_TRUE(WaitFor([&] { return !added(now).empty(); }, 10)) << Output();
  Stop(second);
  check("a batch run and a second watcher");
  EXPECT_TRUE(Exists(staging));
  EXPECT_TRUE(Exists(temp));
  EXPECT_TRUE(Exists(out + "/photo-targetted.tif"));
  Stop(child);
}
