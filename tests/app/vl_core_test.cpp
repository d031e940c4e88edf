// The application object and the command-line options, in process, with a
// private HOME.

#include "workflow/vl_core.h"

#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "app/options.h"
#include "formats/ghostscript/gs_loader.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

// -v's line, with the version the build gives the program.
const std::string kVersionLine = std::string("vellumine ") + VELLUMINE_VERSION + "\n";

// The byte vector is built from the string's own range, so the text goes to the writer as it
// stands, with no newline or terminating null added; a test that quotes a file's length relies on
// this.
void WriteText(const std::string& path, const std::string& text) {
  wf::WriteBytes(path, {text.begin(), text.end()});
}

std::string ReadText(const std::string& path) {
  auto bytes = wf::ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// getopt_long wants writable words.
struct Argv {
  // The parameter hides the member of the same name and has been moved from by the time the body
  // runs, hence `this->words`. The pointers lead into the member's strings, and a null closes the
  // list as it does for main's argv. A copy of an Argv would still point into the original's
  // words, so use it in place and don't touch `words` afterwards.
  explicit Argv(std::vector<std::string> words) : words(std::move(words)) {
    for (auto& word : this->words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
  }
  // Counts the words only; `pointers` is one longer for the closing null.
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> words;
  std::vector<char*> pointers;
};

class CoreTest : public ::testing::Test {
protected:
  // Must be declared before `rc`, whose initialiser reads env.home. GoogleTest builds a new
  // fixture for each test, so no settings file carries over from one to the next.
  wf::WorkflowEnv env;
  std::string rc = env.home + "/.velluminerc";
};

}  // namespace

TEST_F(CoreTest, SavingAfterAFreshStartWritesTheSectionsInOrder) {
  VL_Core core;
  core.LoadSettings();
  EXPECT_EQ(core.GetSettingsFile(), rc);
  ASSERT_NO_THROW(core.SaveSettings());
  std::string text = ReadText(rc);
  size_t colour = text.find("[ColourMangement]\n");
  size_t vl = text.find("[VLSettings]\n");
  // These two stop the test when a section is missing, since `substr` below would throw if given
  // npos.
  ASSERT_NE(colour, std::string::npos);
  ASSERT_NE(vl, std::string::npos);
  EXPECT_LT(colour, vl);
  // Compares from the section's heading to the end of the file, so a setting added, moved or given
  // another default has to be changed here too, and nothing may follow this section.
  EXPECT_EQ(text.substr(vl),
            "[VLSettings]\n"
            "ArgyllPath_TIFFGamut=/usr/bin/tiffgamut\n"
            "ArgyllPath_ICCLink=/usr/bin/collink\n"
            "SourceVC=md\n"
            "DestVC=pp\n"
            "GamutMode=-qm -G\n"
            "SrcProfile=<Built-in sRGB profile>\n"
            "# DstProfile=\n"
            "Blur=0\n"
            "BlurRadius=15.000000\n"
            "Downsample=0\n"
            "DownsamplePercent=50.000000\n"
            "GamutReduce=0\n"
            "GamutReducePercent=90\n"
            "ToolTimeout_Argyll=600\n"
            "ToolTimeout_Ghostscript=120\n"
            "DeviceLinkCacheSize=1024\n"
            "TIFFCompression=none\n"
            "JPEGQuality=95\n"
            "JPEGSubsampling=4:2:0\n"
            "InkLimit=0\n"
            "# BlackGeneration=\n"
            "SaveLink=0\n"
            "Rotate=0\n");
}

TEST_F(CoreTest, ProfileNamesAreSeededFromColourManagementAtEveryStart) {
  // Both profile names are in the file twice with different values, so the result shows which
  // section wins. SourceVC is only in the second section, and its "mb" shows that this section was
  // read and not just skipped.
  WriteText(rc,
            "[ColourMangement]\nDefaultRGBProfile=ghostscript/a98.icc\n"
            "PrinterProfile=ghostscript/default_cmyk.icc\n"
            "[VLSettings]\nSrcProfile=stale.icc\nDstProfile=stale.icc\nSourceVC=mb\n");
  VL_Core core;
  core.LoadSettings();
  EXPECT_STREQ(core.settings.GetString("SrcProfile"), "ghostscript/a98.icc");
  EXPECT_STREQ(core.settings.GetString("DstProfile"), "ghostscript/default_cmyk.icc");
  EXPECT_STREQ(core.settings.GetString("SourceVC"), "mb");
}

// A time limit of 0 or below would be none at all: it is the default
// instead, with a warning naming the option, and that is the limit the
// Ghostscript loader gets.
TEST_F(CoreTest, TimeLimitsOfZeroOrBelowAreTheDefault) {
  // The first two are the values as written in the file, the next two the seconds expected after
  // loading; `err` is the whole of stderr, so a warning too many fails as well.
  struct Case {
    const char* argyll;
    const char* ghostscript;
    int argyllseconds, ghostscriptseconds;
    std::string err;
  };
  // Each option is judged by itself: with "-5" and "30" the first falls back to 600 and warns,
  // while the second stays 30 without a word.
  const Case cases[] = {
      {"0", "0", 600, 120,
       "Warning: ToolTimeout_Argyll=0 is not a time limit; using the default of 600 seconds\n"
       "Warning: ToolTimeout_Ghostscript=0 is not a time limit; using the default of 120 seconds\n"},
      {"-5", "30", 600, 30,
       "Warning: ToolTimeout_Argyll=-5 is not a time limit; using the default of 600 seconds\n"},
      {"1", "-5", 1, 120,
       "Warning: ToolTimeout_Ghostscript=-5 is not a time limit; using the default of 120 seconds\n"},
      {"45", "7", 45, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.argyll) + " " + c.ghostscript);
    WriteText(rc, std::string("[VLSettings]\nToolTimeout_Argyll=") + c.argyll +
                      "\nToolTimeout_Ghostscript=" + c.ghostscript + "\n");
    // A new object for each case, so a limit can't be left over from the case before.
    VL_Core core;
    wf::CapturedStderr capture;
    core.LoadSettings();
    EXPECT_EQ(capture.Text(), c.err);
    EXPECT_EQ(core.settings.GetInt("ToolTimeout_Argyll"), c.argyllseconds);
    EXPECT_EQ(core.settings.GetInt("ToolTimeout_Ghostscript"), c.ghostscriptseconds);
    // Asked of the class, not of `core`, so the value outlives a case. The expected limits run
    // 120, 30, 120, 7: neighbours differ, and a load that failed to pass its limit on would show
    // from the second case on.
    EXPECT_EQ(ImageSource_GS::DefaultTimeLimit(), c.ghostscriptseconds);
  }
}

TEST_F(CoreTest, ArgyllPathsMustBothBeReadable) {
  std::string readable = env.root + "/readable";
  WriteText(readable, "anything");
  struct Case {
    std::string gamut, link;
    bool ok;
  };
  // One path is missing on each side in turn, so a check that looked at only one of them would
  // fail a case.
  const std::vector<Case> cases = {
      {readable, readable, true},
      {readable, env.root + "/missing", false},
      {env.root + "/missing", readable, false},
  };
  // One object serves all cases because each sets both paths before the check.
  VL_Core core;
  for (const auto& c : cases) {
    core.settings.SetString("ArgyllPath_TIFFGamut", c.gamut.c_str());
    core.settings.SetString("ArgyllPath_ICCLink", c.link.c_str());
    EXPECT_EQ(core.CheckArgyllPaths(), c.ok) << c.gamut << " " << c.link;
  }
}

TEST_F(CoreTest, OptionsOverrideSettingsForTheRunOnly) {
  WriteText(rc, "[ColourMangement]\nPrinterProfile=ghostscript/default_cmyk.icc\n"
                "ProfilePath=/usr/share/color/icc\n");
  const std::string before = ReadText(rc);
  VL_Core core;
  // Loaded before the options are parsed, so that the options have settings to override and the
  // printer profile is there to fall back on.
  core.LoadSettings();
  // Images stand before and after the options, and values come both as a separate word and after
  // "=", to cover the ways a command line may be written.
  Argv args({"vellumine", "one.tif", "-t", "/opt/tg", "--icclink-path=/opt/cl", "-s", "mb",
             "--destvc", "pe", "-p", "ghostscript/a98.icc", "two.tif"});
  wf::CapturedStderr capture;
  // The index of the first image once parsing has moved the images behind the options: with 12
  // words and two images it is 10. The assertion on it guards the indexing of argv that follows.
  int first = ParseOptions(core, args.argc(), args.argv()).first;
  EXPECT_EQ(capture.Text(), "");
  ASSERT_EQ(first, args.argc() - 2);
  EXPECT_STREQ(args.argv()[first], "one.tif");
  EXPECT_STREQ(args.argv()[first + 1], "two.tif");
  EXPECT_STREQ(core.settings.GetString("ArgyllPath_TIFFGamut"), "/opt/tg");
  EXPECT_STREQ(core.settings.GetString("ArgyllPath_ICCLink"), "/opt/cl");
  EXPECT_STREQ(core.settings.GetString("SourceVC"), "mb");
  EXPECT_STREQ(core.settings.GetString("DestVC"), "pe");
  // Stored as given, not as the path it was found at.
  EXPECT_STREQ(core.settings.GetString("SrcProfile"), "ghostscript/a98.icc");
  // No -o: the settings' printer profile.
  EXPECT_STREQ(core.settings.GetString("DstProfile"), "ghostscript/default_cmyk.icc");
  EXPECT_EQ(ReadText(rc), before);
}

TEST_F(CoreTest, OptionsThatEndTheRun) {
  std::string notprofile = env.root + "/not-a-profile.icc";
  WriteText(notprofile, "this is no ICC profile");
  struct Case {
    std::vector<std::string> words;
    int status;  // -1: a VL_Error
    std::string err;
  };
  // The version ends the run with status 0 even with an image named; an unknown option and an
  // option lacking its value both end it with 2. The last case fails through VL_Error instead, as
  // the file exists but is too short for a profile.
  const std::vector<Case> cases = {
      {{"vl", "-v", "image.tif"}, 0, kVersionLine},
      {{"vl", "--version"}, 0, kVersionLine},
      {{"vl", "--no-such-option", "image.tif"}, 2, "Usage: vellumine [options] image ...\n"},
      {{"vl", "-o"}, 2, "Usage: vellumine [options] image ...\n"},
      {{"vl", "-p", notprofile, "image.tif"}, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1]);
    VL_Core core;
    Argv args(c.words);
    // No case expects -2, so a ParseOptions that simply returns fails the comparison below.
    int status = -2;
    std::string err;
    {
      wf::CapturedStderr capture;
      try {
        ParseOptions(core, args.argc(), args.argv());
      } catch (const VL_Exit& exit) {
        status = exit.status;
      } catch (const VL_Error& error) {
        status = -1;
        // 22 is the length of the text written to the file above; change one and the other must
        // follow.
        EXPECT_EQ(error.what(), "Can't open profile " + notprofile + ": it is only 22 bytes long");
      }
      err = capture.Text();
    }
    EXPECT_EQ(status, c.status);
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
}

// The mode is read before anything starts: the window only for a command
// line that would reach it, with GTK's own options out of the way first,
// taken as GTK takes them.
TEST(CommandLineMode, WindowOnlyWithoutImagesWatchOrAnEarlyEnd) {
  const struct {
    std::vector<std::string> words;
    bool window;
  } cases[] = {
      {{"vl"}, true},
      {{"vl", "-s", "mb", "-o", "printer.icc", "-q"}, true},
      {{"vl", "image.tif"}, false},
      {{"vl", "-o", "printer.icc", "image.tif", "-j", "2"}, false},
      {{"vl", "--watch", "/tmp/in"}, false},
      {{"vl", "--watch=/tmp/in", "--watch="}, true},  // the last one counts, and is none
      {{"vl", "-o", "image.tif"}, true},              // the profile's name
      {{"vl", "--", "-image.tif"}, false},
      {{"vl", "-v"}, false},
      {{"vl", "--help"}, false},
      {{"vl", "--frobnicate"}, false},
      {{"vl", "-o"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // The call gets pointers to this copy, and `c.words` stays as the reference for the check that
    // argv is unchanged. Order counts there: a parser that moves images to the end would turn
    // "image.tif -j 2" into "-j 2 image.tif".
    Argv args(c.words);
    EXPECT_EQ(WindowRequested(args.argc(), args.argv()), c.window);
    EXPECT_EQ(std::vector<std::string>(args.argv(), args.argv() + args.argc()), c.words) << "argv changed";
  }
}

TEST(CommandLineMode, ToolkitOptionsAreTakenOutAsGTKTakesThem) {
  // `left` is what remains for the program's own parser, `fatal` the expected return value, true
  // only where --g-fatal-warnings is given. In the first case 12 words shrink to 5: options taking
  // a value lose it too, whether joined by "=" or in the next word. Unknown options and whatever
  // follows "--" stay.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> left;
    bool fatal;
  } cases[] = {
      {{"vl", "--display", ":3", "-s", "mb", "--class=Vl", "a.tif", "--name", "n", "--gtk-module=m1",
        "--gtk-module", "m2"},
       {"vl", "-s", "mb", "a.tif"},
       false},
      {{"vl", "--g-fatal-warnings", "-q", "--display=:1"}, {"vl", "-q"}, true},
      {{"vl", "-o", "p.icc", "--frobnicate", "--", "-a.tif"}, {"vl", "-o", "p.icc", "--frobnicate", "--", "-a.tif"},
       false},
      {{"vl"}, {"vl"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Argv args(c.words);
    // Variables of their own, because the call shortens the list through them; `args.argc()` would
    // still give the old count.
    int argc = args.argc();
    char** argv = args.argv();
    EXPECT_EQ(TakeToolkitOptions(argc, argv), c.fatal);
    // Reads the list by the new `argc`, so this has to come after the call above.
    EXPECT_EQ(std::vector<std::string>(argv, argv + argc), c.left);
  }
}
