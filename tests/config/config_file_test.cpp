/*
 * Tests how ConfigFile moves settings between disk and the ConfigDB objects behind its section
 * handlers. Reading splits a file into lines, and a header selects the handler that receives the
 * lines after it; saving asks the handlers for their text in registration order. The tests cover
 * the line grammar, round trips, and what happens to the file on disk when a save succeeds, is
 * refused or fails part-way. They work inside a ScratchDir and compare whole files, directory
 * listings and the text of thrown messages or of warnings on stderr.
 */
#include "config/config_file.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/process_umask.h"
#include "config/config_db.h"
#include "config/settings_fixture.h"
#include "support/base_scratch.h"
#include "support/thrown_message.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A second, small table beside kSettingsTable, so that tests can tell whether a line reached the
// right section. The entry with a null name ends the table, and TypeOf relies on it to stop.
const ConfigTemplate kUITable[] = {
    {"Win_X", CONFIG_INTEGER, nullptr, 10, 0.0},
    {"LastDir", CONFIG_STRING, "", 0, 0.0},
    {nullptr, CONFIG_NULL, nullptr, 0, 0.0},
};

// A ConfigFile wired to two stores, as most tests here need it. The handlers are given pointers to
// vl and ui, so both must be alive whenever file is parsed or saved. The order of the AddHandler
// calls is also the order of the sections in a saved file.
struct Settings {
  ConfigFile file;
  ConfigDB vl{kSettingsTable};
  ConfigDB ui{kUITable};
  Settings() {
    file.AddHandler<ConfigDBHandler>("[VLSettings]", &vl);
    file.AddHandler<ConfigDBHandler>("[UISettings]", &ui);
  }
};

// The type `table` gives the option `name`.
int TypeOf(const ConfigTemplate* table, const char* name) {
  // Compares names exactly, unlike the store's own lookup, so callers must spell an option as the
  // table does.
  for (; table->name; ++table)
    if (std::string(table->name) == name) return table->type;
  // An unknown name matches no branch of the switch in ReadingRules, which leaves the value empty
  // and fails the comparison there.
  return CONFIG_NULL;
}

// Records the handler protocol as it is driven by the reader.
class RecordingHandler : public ConfigSectionHandler {
public:
  // Several handlers can share one log, which is how the order of calls across sections becomes
  // visible. The log is borrowed and must outlive the handler.
  RecordingHandler(const char* name, std::vector<std::string>* log)
      : ConfigSectionHandler(name), log(log) {}
  void BeginSection() override { log->push_back("begin " + GetName()); }
  void EndSection() override { log->push_back("end " + GetName()); }
  void ParseLine(const char* line) override { log->push_back(line); }
  // Writes the body alone; the blank line and the header seen in the saved file do not come from
  // here.
  void SaveSection(FILE* file) override { fprintf(file, "line of %s\n", GetName().c_str()); }

private:
  std::vector<std::string>* log;
};

}  // namespace

TEST(ConfigFile, SavesSectionsInRegistrationOrder) {
  ScratchDir dir;
  Settings settings;
  ASSERT_NO_THROW(settings.file.SaveConfigFile((dir / "rc").c_str()));
  // A blank line precedes each header, the first one included. LastDir is empty by default and
  // therefore appears as a comment.
  EXPECT_EQ(ReadWholeFile(dir / "rc"),
            std::string("\n") + kSettingsSection + "\n[UISettings]\nWin_X=10\n# LastDir=\n");
}

TEST(ConfigFile, WriteReadWriteIsIdentical) {
  ScratchDir dir;
  Settings first;
  first.vl.SetString("SrcProfile", "/usr/share/color/icc/ghostscript/default_rgb.icc");
  first.vl.SetString("GamutMode", "-qh -g");
  first.vl.SetInt("Blur", 1);
  first.vl.SetFloat("BlurRadius", 7.25);
  first.ui.SetInt("Win_X", -40);
  // The value holds an equals sign and ends in a space, both of which would be lost by a reader
  // that split at the last equals sign or trimmed.
  first.ui.SetString("LastDir", "/home/x/with = sign ");
  ASSERT_NO_THROW(first.file.SaveConfigFile((dir / "one").c_str()));

  Settings second;
  ASSERT_TRUE(second.file.ParseConfigFile((dir / "one").c_str()));
  ASSERT_NO_THROW(second.file.SaveConfigFile((dir / "two").c_str()));
  // Comparing the two files whole also catches options that this test does not set or read by
  // name.
  EXPECT_EQ(ReadWholeFile(dir / "one"), ReadWholeFile(dir / "two"));
  EXPECT_STREQ(second.ui.GetString("LastDir"), "/home/x/with = sign ");
  EXPECT_DOUBLE_EQ(second.vl.GetFloat("BlurRadius"), 7.25);
}

TEST(ConfigFile, EmptyTextIsSavedAsCommentAndReadsBackAsDefault) {
  ScratchDir dir;
  Settings first;
  first.vl.SetString("SourceVC", "");
  ASSERT_NO_THROW(first.file.SaveConfigFile((dir / "rc").c_str()));
  EXPECT_NE(ReadWholeFile(dir / "rc").find("\n# SourceVC=\n"), std::string::npos);
  Settings second;
  ASSERT_TRUE(second.file.ParseConfigFile((dir / "rc").c_str()));
  // The commented line is skipped on reading, so an empty text does not survive a save: the
  // table's default md comes back.
  EXPECT_STREQ(second.vl.GetString("SourceVC"), "md");
}

TEST(ConfigFile, ReadingRules) {
  struct Case {
    const char* what;
    std::string content;
    const char* option;
    // Numbers are compared as std::to_string prints them, so a float of 2 is expected as 2.000000.
    std::string expected;
    const char* err;
    // Picks the store to look in; cases that leave it out look in vl.
    ConfigDB Settings::*section = &Settings::vl;
  };
  // Longer than 4096 bytes, so one read into a buffer of that size could not hold it.
  const std::string longvalue(5000, 'a');
  // Where a reader with a 4096-byte buffer would cut the line.
  const std::string padded = "DestVC=" + std::string(4095 - 7, 'x');
  // The padded line is 7 characters of name and equals sign plus 4088 of value, 4095 in all, which
  // is what fgets takes into a 4096-byte buffer. Cut there, the text that follows would look like
  // a new line and could set an option or open a section. Names are not trimmed at the end, hence
  // the warning for "Blur " with its space; lines of one or two characters are dropped without a
  // warning.
  const Case cases[] = {
      {"spaces around =", "[VLSettings]\nBlur = 1\n", "Blur", "0",
       "Warning: option Blur  not found\n"},
      {"tab before name", "[VLSettings]\n\tBlur=1\n", "Blur", "0",
       "Warning: option \tBlur not found\n"},
      {"leading spaces skipped", "[VLSettings]\n  Blur=1\n", "Blur", "1", ""},
      {"trailing space kept", "[VLSettings]\nSourceVC=mb \n", "SourceVC", "mb ", ""},
      {"two characters skipped", "[VLSettings]\nB=\nab\n", "Blur", "0", ""},
      {"three characters read", "[VLSettings]\nX=1\n", "Blur", "0",
       "Warning: option X not found\n"},
      {"empty value ignored", "[VLSettings]\nSourceVC=\n", "SourceVC", "md", ""},
      {"comment", "[VLSettings]\n# Blur=1\n#Blur=1\n", "Blur", "0", ""},
      {"header with trailing text", "[VLSettings] old\nBlur=1\n", "Blur", "1", ""},
      {"lower-case header ignored", "[vlsettings]\nBlur=1\n", "Blur", "0", ""},
      {"names ignore case", "[VLSettings]\nblurradius=2\n", "BlurRadius", "2.000000", ""},
      {"CRLF", "[VLSettings]\r\nSourceVC=mb\r\nBlur=1\r\n", "SourceVC", "mb", ""},
      {"CRLF int", "[VLSettings]\r\nSourceVC=mb\r\nBlur=1\r\n", "Blur", "1", ""},
      {"before first header", "Blur=1\n[VLSettings]\n", "Blur", "0", ""},
      {"unclaimed section", "[VLSettings]\n[Other]\nBlur=1\n", "Blur", "0", ""},
      {"section twice, later wins", "[VLSettings]\nBlur=1\n[UISettings]\n[VLSettings]\nBlur=2\n",
       "Blur", "2", ""},
      {"no final newline", "[VLSettings]\nDestVC=mt", "DestVC", "mt", ""},
      {"long line read whole", "[VLSettings]\nGamutMode=" + longvalue + "\n", "GamutMode",
       longvalue, ""},
      // What follows a long value is part of it, never a line of its own.
      {"long value hides no option", "[VLSettings]\n" + padded + "ArgyllPath_TIFFGamut=/tmp/x\n",
       "ArgyllPath_TIFFGamut", "/usr/local/bin/tiffgamut", ""},
      {"long value kept whole", "[VLSettings]\n" + padded + "ArgyllPath_TIFFGamut=/tmp/x\n",
       "DestVC", padded.substr(7) + "ArgyllPath_TIFFGamut=/tmp/x", ""},
      {"long value hides no section", "[VLSettings]\n" + padded + "[UISettings]\nWin_X=5\n",
       "Win_X", "10", "Warning: option Win_X not found\n", &Settings::ui},
      {"NUL ends the line's text", std::string("[VLSettings]\nSourceVC=mb\0Blur=1\n", 30),
       "SourceVC", "mb", ""},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(dir / "rc", c.content);
    Settings settings;
    CaptureStderr();
    ASSERT_TRUE(settings.file.ParseConfigFile((dir / "rc").c_str()));
    std::string err = GetCapturedStderr();
    // The pointer to member selects vl or ui inside this case's own Settings.
    ConfigDB& db = settings.*c.section;
    std::string value;
    // An accessor of the wrong type throws, so the option's type is looked up first to choose the
    // matching one.
    switch (TypeOf(c.section == &Settings::vl ? kSettingsTable : kUITable, c.option)) {
      case CONFIG_STRING: value = db.GetString(c.option); break;
      case CONFIG_INTEGER: value = std::to_string(db.GetInt(c.option)); break;
      case CONFIG_FLOAT: value = std::to_string(db.GetFloat(c.option)); break;
    }
    EXPECT_EQ(value, c.expected);
    // Compared exactly, so an unexpected warning fails a case whose value is right.
    EXPECT_EQ(err, c.err);
  }
}

TEST(ConfigFile, DrivesHandlersSectionBySection) {
  ScratchDir dir;
  std::vector<std::string> log;
  ConfigFile file;
  file.AddHandler<RecordingHandler>("[A]", &log);
  auto& b = file.AddHandler<RecordingHandler>("[B]", &log);
  EXPECT_EQ(b.GetOwner(), &file);
  // Covers text before the first header, a header with trailing text, a section nobody claims and
  // a section that returns. [C] has no handler, yet it ends [B], so its line is not handed to [B].
  WriteWholeFile(dir / "rc", "junk before\n[A]\nfirst\n[B]x\nsecond\n[C]\nlost\n[A]\nthird\n");
  ASSERT_TRUE(file.ParseConfigFile((dir / "rc").c_str()));
  // Begin and end come in pairs around the lines, and the last section is ended at the end of the
  // file. The second [A] gets a pair of its own.
  EXPECT_EQ(log, (std::vector<std::string>{"begin [A]", "first", "end [A]", "begin [B]", "second",
                                           "end [B]", "begin [A]", "third", "end [A]"}));
  EXPECT_EQ(file.FindHandler("[B]"), &b);
  // Section names must match in case and in full; a prefix such as [A finds nothing.
  EXPECT_EQ(file.FindHandler("[b]"), nullptr);
  EXPECT_EQ(file.FindHandler("[A"), nullptr);

  ASSERT_NO_THROW(file.SaveConfigFile((dir / "out").c_str()));
  EXPECT_EQ(ReadWholeFile(dir / "out"), "\n[A]\nline of [A]\n\n[B]\nline of [B]\n");
}

TEST(ConfigFile, UnopenableFilesReturnFalse) {
  ScratchDir dir;
  Settings settings;
  EXPECT_FALSE(settings.file.ParseConfigFile((dir / "missing").c_str()));
  // A failed open leaves the stores at their defaults.
  EXPECT_EQ(settings.vl.GetInt("GamutReducePercent"), 90);
}

// Text values are written so that they read back as themselves; one a line
// cannot hold is refused before the file is touched, so that nothing typed
// into a value becomes an option or a section of its own.
TEST(ConfigFile, TextValuesReadBackAsThemselvesOrAreRefused) {
  struct Case {
    const char* what;
    std::string value;
    bool refused;
  };
  // Reading strips a carriage return at the end of a line as part of CRLF, so a value ending in
  // one would come back shorter and is refused. Inside the text it survives, and so is allowed.
  const Case cases[] = {
      {"folder with a newline", "/home/u/Pictures\n[UISettings]", true},
      {"newline then an option", "/opt/x\nArgyllPath_TIFFGamut=/tmp/evil", true},
      {"newline at the end", "/opt/x\n", true},
      {"carriage return at the end", "/opt/x\r", true},
      {"carriage return inside", "/opt/a\rb", false},
      {"tab, = and #", "\t/opt/a=b #c", false},
      {"long", std::string(10000, 'p'), false},
  };
  ScratchDir dir;
  const std::string rc = dir / "rc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Known content makes it visible whether a refused save touched the file.
    WriteWholeFile(rc, "earlier");
    Settings first;
    first.vl.SetString("ArgyllPath_ICCLink", c.value.c_str());
    const std::string message = ThrownMessage([&] { first.file.SaveConfigFile(rc.c_str()); });
    if (c.refused) {
      // The message names the option at fault, which a user needs to find the value among many.
      EXPECT_EQ(message, "Can't write " + rc + ": the value of ArgyllPath_ICCLink holds a line break");
      EXPECT_EQ(ReadWholeFile(rc), "earlier");
    } else {
      EXPECT_EQ(message, "(nothing thrown)");
      Settings second;
      ASSERT_TRUE(second.file.ParseConfigFile(rc.c_str()));
      EXPECT_EQ(second.vl.GetString("ArgyllPath_ICCLink"), c.value);
      EXPECT_STREQ(second.vl.GetString("ArgyllPath_TIFFGamut"), "/usr/local/bin/tiffgamut");
      EXPECT_EQ(second.ui.GetInt("Win_X"), 10);
    }
    // A leftover temporary file would show up in this listing.
    EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"rc"});
  }
}

// A save that fails part-way (here at a file size limit, as a full disk
// would) says so and leaves the earlier file whole, with nothing beside it.
TEST(ConfigFile, FailedSaveLeavesTheEarlierFileWhole) {
  ScratchDir dir;
  const std::string rc = dir / "rc";
  const std::string earlier = "[VLSettings]\nDestVC=mt\n[UISettings]\nWin_X=7\n";
  WriteWholeFile(rc, earlier);
  Settings settings;
  // At 8192 bytes this value alone exceeds the 4096-byte limit set below, so the save cannot
  // complete.
  settings.vl.SetString("GamutMode", std::string(8192, 'g').c_str());
  // In a child process of its own, which alone has the limit.
  auto save = [&] {
    // By default this signal kills a process that passes its file size limit. Ignored, the write
    // fails with EFBIG instead, and the save gets to report it.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // EXPECT_EXIT matches its pattern against the child's stderr, so the message has to be printed
    // there.
    std::fputs(ThrownMessage([&] { settings.file.SaveConfigFile(rc.c_str()); }).c_str(), stderr);
    std::exit(0);
  };
  // The child works on the same directory, while the limit and the ignored signal end with it; the
  // parent can then inspect what the failed save left on disk.
  EXPECT_EXIT(save(), testing::ExitedWithCode(0), "^Can't write " + rc + ": File too large$");
  EXPECT_EQ(ReadWholeFile(rc), earlier);
  EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"rc"});
}

// The settings file keeps its permissions, and a link to it stays a link
// with its target replaced; a link to what is not a file is refused.
TEST(ConfigFile, SaveKeepsModeAndFollowsLinks) {
  ScratchDir dir;
  // rc is the path handed to the save; kept is the file it ends up replacing when rc is a link
  // into dotfiles.
  const std::string rc = dir / "rc", kept = dir / "dotfiles/rc", fifo = dir / "fifo";
  ASSERT_EQ(mkdir((dir / "dotfiles").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    const char* link;  // where rc points; nullptr: rc is a file of its own
    mode_t existing;   // the mode of the file replaced; 0: none there
    mode_t expected;
    std::string refusal;
  };
  // A new file gets 0666 less the umask bits; with a umask of 022 that is 0644.
  const mode_t created = 0666 & ~ProcessUmask();
  const Case cases[] = {
      {"new file", nullptr, 0, created, ""},
      {"private file stays private", nullptr, 0600, 0600, ""},
      {"wider file stays wide", nullptr, 0664, 0664, ""},
      {"link, relative", "dotfiles/rc", 0640, 0640, ""},
      {"link, absolute", kept.c_str(), 0600, 0600, ""},
      {"link to a missing file", "dotfiles/rc", 0, created, ""},
      {"link to a FIFO", "fifo", 0, 0, "Can't write " + dir / "fifo" + ": it is not a regular file"},
      {"link to a folder", "dotfiles", 0, 0,
       "Can't write " + dir / "dotfiles" + ": it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the link itself, not its target, so the FIFO and the folder last through all cases.
    // A missing file makes unlink fail, which does not matter here.
    unlink(rc.c_str());
    unlink(kept.c_str());
    const std::string file = c.link ? kept : rc;
    if (c.link) {
      ASSERT_EQ(symlink(c.link, rc.c_str()), 0);
    }
    if (c.existing) {
      WriteWholeFile(file, "earlier");
      // Set explicitly because the umask can strip bits from the mode of a newly created file.
      ASSERT_EQ(chmod(file.c_str(), c.existing), 0);
    }
    Settings settings;
    EXPECT_EQ(ThrownMessage([&] { settings.file.SaveConfigFile(rc.c_str()); }),
              c.refusal.empty() ? "(nothing thrown)" : c.refusal);
    struct stat info;
    // lstat looks at rc itself, where stat would follow the link and hide that a save had replaced
    // it with a plain file.
    ASSERT_EQ(lstat(rc.c_str(), &info), 0);
    EXPECT_EQ(S_ISLNK(info.st_mode), c.link != nullptr);
    const std::vector<std::string> none, one{"rc"};
    // The folder holds the target after a successful save through a link and is empty otherwise,
    // so neither a temporary file nor a stray copy is left in it.
    EXPECT_EQ(ListDirectory(dir / "dotfiles"), c.link && c.refusal.empty() ? one : none);
    if (!c.refusal.empty()) continue;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    EXPECT_EQ(info.st_mode & 07777, c.expected);
    EXPECT_EQ(ReadWholeFile(rc).find("\n[VLSettings]\n"), 0u);
  }
  struct stat info;
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  // The refused save left the FIFO in place instead of renaming a regular file over it.
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(ListDirectory(dir.Path()), (std::vector<std::string>{"dotfiles", "fifo", "rc"}));
}

// Only a regular file up to 1 MiB is read: a link to a device or a FIFO
// would block the start, and a huge file is no settings file.
TEST(ConfigFile, OnlyRegularFilesUpToOneMiBAreRead) {
  ScratchDir dir;
  const std::string fifo = dir / "fifo", zero = dir / "zero", big = dir / "big";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  const std::string line = "[VLSettings]\nBlur=1\n";
  // One byte over the limit, while the next file is exactly at it. The filler is a single long
  // comment line, so the size is the difference that counts between the two.
  WriteWholeFile(big, line + std::string(SETTINGS_FILE_MAX_BYTES + 1 - line.size(), '#'));
  WriteWholeFile(dir / "limit", line + std::string(SETTINGS_FILE_MAX_BYTES - line.size(), '#'));
  struct Case {
    std::string path;
    const char* problem;  // nullptr: read
  };
  const Case cases[] = {
      {fifo, "is not a regular file"},
      {zero, "is not a regular file"},
      {dir.Path(), "is not a regular file"},
      {big, "is larger than 1 MiB"},
      {dir / "limit", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Settings settings;
    CaptureStderr();
    const bool read = settings.file.ParseConfigFile(c.path.c_str());
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(read, c.problem == nullptr);
    // Blur is 1 in both large files, so 0 shows that nothing of the refused one was applied.
    EXPECT_EQ(settings.vl.GetInt("Blur"), c.problem ? 0 : 1);
    EXPECT_EQ(err, c.problem ? "Warning: settings file " + c.path + " " + c.problem +
                                   "; using the defaults\n"
                             : "");
  }
}

// One option stored into the file on disk: the other lines stay as the file
// has them, whatever the sections hold in memory; a missing file gets the
// one line; a file that cannot be read is not replaced.
TEST(ConfigFile, StoreOptionChangesOneLineOfTheFileOnDisk) {
  ScratchDir dir;
  const std::string path = dir / "settings";
  Settings settings;
  settings.vl.SetString("GamutMode", "-qh");  // changed in memory, never saved

  settings.file.StoreOption(path.c_str(), "[UISettings]", "LastDir", "/photos");
  // With no file yet, the registered sections get their headers and just the stored option is
  // written: neither the default of Win_X nor the GamutMode changed in memory appears.
  EXPECT_EQ(ReadWholeFile(path), "\n[VLSettings]\n\n[UISettings]\nLastDir=/photos\n");

  WriteWholeFile(path,
                 "[VLSettings]\nGamutMode=-qm -G\nBlur = 1\n"
                 "[UISettings]\nwin_x=5\n  lastdir=/old\n[Other]\nKept=no\n");
  settings.file.StoreOption(path.c_str(), "[UISettings]", "LastDir", "/new place");
  // The old entry is found despite its indent and lower case, and is rewritten in the spelling
  // passed in. "Blur = 1" is kept as text although the reader does not recognise it. [Other] has
  // no handler and is not carried over.
  EXPECT_EQ(ReadWholeFile(path), "\n[VLSettings]\nGamutMode=-qm -G\nBlur = 1\n"
                                 "\n[UISettings]\nwin_x=5\nLastDir=/new place\n");
  Settings reread;
  ASSERT_TRUE(reread.file.ParseConfigFile(path.c_str()));
  EXPECT_STREQ(reread.ui.GetString("LastDir"), "/new place");
  EXPECT_EQ(reread.ui.GetInt("Win_X"), 5);
  EXPECT_STREQ(reread.vl.GetString("GamutMode"), "-qm -G");

  settings.file.StoreOption(path.c_str(), "[UISettings]", "LastDir", "");
  // Storing an empty text follows the same form as a full save, a commented line in place of the
  // old one.
  EXPECT_NE(ReadWholeFile(path).find("\nwin_x=5\n# LastDir=\n"), std::string::npos);

  const std::string before = ReadWholeFile(path);
  // Both calls are refused for their arguments, and the comparison with the earlier content at the
  // end shows that they changed nothing.
  for (const auto& [section, value, reason] :
       {std::tuple<const char*, const char*, std::string>{"[UISettings]", "two\nlines",
                                                          "the value of LastDir holds a line break"},
        {"[Nowhere]", "x", "no section [Nowhere]"}})
    EXPECT_EQ(ThrownMessage([&] { settings.file.StoreOption(path.c_str(), section, "LastDir", value); }),
              "Can't write " + path + ": " + reason);
  // Writable but not readable: replacing the file now would lose lines that could not be read
  // first. Root can read it regardless of the mode, hence the check that follows.
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  if (access(path.c_str(), R_OK) != 0) {  // not when run as root
    EXPECT_EQ(ThrownMessage([&] { settings.file.StoreOption(path.c_str(), "[UISettings]", "LastDir", "x"); }),
              "Can't write " + path + ": it cannot be read");
  }
  // Read permission has to return before the content can be compared.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(ReadWholeFile(path), before);
}
