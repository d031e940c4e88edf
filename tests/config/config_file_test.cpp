#include "config/config_file.h"

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config_db.h"
#include "config/settings_fixture.h"
#include "support/base_scratch.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const ConfigTemplate kUITable[] = {
    {"Win_X", CONFIG_INTEGER, nullptr, 10, 0.0},
    {"LastDir", CONFIG_STRING, "", 0, 0.0},
    {nullptr, CONFIG_NULL, nullptr, 0, 0.0},
};

struct Settings {
  ConfigFile file;
  ConfigDB vl{kSettingsTable};
  ConfigDB ui{kUITable};
  Settings() {
    file.AddHandler<ConfigDBHandler>("[VLSettings]", &vl);
    file.AddHandler<ConfigDBHandler>("[UISettings]", &ui);
  }
};

// Records the handler protocol as it is driven by the reader.
class RecordingHandler : public ConfigSectionHandler {
public:
  RecordingHandler(const char* name, std::vector<std::string>* log)
      : ConfigSectionHandler(name), log(log) {}
  void BeginSection() override { log->push_back("begin " + GetName()); }
  void EndSection() override { log->push_back("end " + GetName()); }
  void ParseLine(const char* line) override { log->push_back(line); }
  void SaveSection(FILE* file) override { fprintf(file, "line of %s\n", GetName().c_str()); }

private:
  std::vector<std::string>* log;
};

}  // namespace

TEST(ConfigFile, SavesSectionsInRegistrationOrder) {
  ScratchDir dir;
  Settings settings;
  ASSERT_TRUE(settings.file.SaveConfigFile((dir / "rc").c_str()));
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
  first.ui.SetString("LastDir", "/home/x/with = sign ");
  ASSERT_TRUE(first.file.SaveConfigFile((dir / "one").c_str()));

  Settings second;
  ASSERT_TRUE(second.file.ParseConfigFile((dir / "one").c_str()));
  ASSERT_TRUE(second.file.SaveConfigFile((dir / "two").c_str()));
  EXPECT_EQ(ReadWholeFile(dir / "one"), ReadWholeFile(dir / "two"));
  EXPECT_STREQ(second.ui.GetString("LastDir"), "/home/x/with = sign ");
  EXPECT_DOUBLE_EQ(second.vl.GetFloat("BlurRadius"), 7.25);
}

TEST(ConfigFile, EmptyTextIsSavedAsCommentAndReadsBackAsDefault) {
  ScratchDir dir;
  Settings first;
  first.vl.SetString("SourceVC", "");
  ASSERT_TRUE(first.file.SaveConfigFile((dir / "rc").c_str()));
  EXPECT_NE(ReadWholeFile(dir / "rc").find("\n# SourceVC=\n"), std::string::npos);
  Settings second;
  ASSERT_TRUE(second.file.ParseConfigFile((dir / "rc").c_str()));
  EXPECT_STREQ(second.vl.GetString("SourceVC"), "md");
}

TEST(ConfigFile, ReadingRules) {
  struct Case {
    const char* what;
    std::string content;
    const char* option;  // in [VLSettings]
    std::string expected;
    const char* err;
  };
  const std::string longvalue(5000, 'a');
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
      // The buffer holds 4095 characters: the value is cut and the rest of the
      // line, without "=", is dropped.
      {"long line in pieces", "[VLSettings]\nGamutMode=" + longvalue + "\n", "GamutMode",
       std::string(4095 - 10, 'a'), ""},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(dir / "rc", c.content);
    Settings settings;
    CaptureStderr();
    ASSERT_TRUE(settings.file.ParseConfigFile((dir / "rc").c_str()));
    std::string err = GetCapturedStderr();
    std::string value;
    switch (settings.vl.GetOptionType(c.option)) {
      case CONFIG_STRING: value = settings.vl.GetString(c.option); break;
      case CONFIG_INTEGER: value = std::to_string(settings.vl.GetInt(c.option)); break;
      case CONFIG_FLOAT: value = std::to_string(settings.vl.GetFloat(c.option)); break;
    }
    EXPECT_EQ(value, c.expected);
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
  WriteWholeFile(dir / "rc", "junk before\n[A]\nfirst\n[B]x\nsecond\n[C]\nlost\n[A]\nthird\n");
  ASSERT_TRUE(file.ParseConfigFile((dir / "rc").c_str()));
  EXPECT_EQ(log, (std::vector<std::string>{"begin [A]", "first", "end [A]", "begin [B]", "second",
                                           "end [B]", "begin [A]", "third", "end [A]"}));
  EXPECT_EQ(file.FindHandler("[B]"), &b);
  EXPECT_EQ(file.FindHandler("[b]"), nullptr);
  EXPECT_EQ(file.FindHandler("[A"), nullptr);

  ASSERT_TRUE(file.SaveConfigFile((dir / "out").c_str()));
  EXPECT_EQ(ReadWholeFile(dir / "out"), "\n[A]\nline of [A]\n\n[B]\nline of [B]\n");
}

TEST(ConfigFile, UnopenableFilesReturnFalse) {
  ScratchDir dir;
  Settings settings;
  EXPECT_FALSE(settings.file.ParseConfigFile((dir / "missing").c_str()));
  EXPECT_FALSE(settings.file.SaveConfigFile((dir / "no/such/dir").c_str()));
  // A write that fails after opening (a full disk) is not reported as saved.
  if (PathExists("/dev/full")) {
    EXPECT_FALSE(settings.file.SaveConfigFile("/dev/full"));
  }
  EXPECT_EQ(settings.vl.GetInt("GamutReducePercent"), 90);
}

// Only a regular file up to 1 MiB is read: a link to a device or a FIFO
// would block the start, and a huge file is no settings file.
TEST(ConfigFile, OnlyRegularFilesUpToOneMiBAreRead) {
  ScratchDir dir;
  const std::string fifo = dir / "fifo", zero = dir / "zero", big = dir / "big";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  const std::string line = "[VLSettings]\nBlur=1\n";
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
    EXPECT_EQ(settings.vl.GetInt("Blur"), c.problem ? 0 : 1);
    EXPECT_EQ(err, c.problem ? "Warning: settings file " + c.path + " " + c.problem +
                                   "; using the defaults\n"
                             : "");
  }
}
