// The built program's command line: its texts, where they go, exit statuses.

#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

// -v's line, with the version the build gives the program.
const std::string kVersionLine = std::string("vellumine ") + VELLUMINE_VERSION + "\n";

// The tests compare this text byte for byte, as the whole of stdout or as the end of stderr, so a
// changed option, tab or line break in the program's usage has to be changed here too.
const std::string kUsage = "Usage: vellumine [options] image ...\n"
                           "\t-h --help\t\tdisplay this message\n"
                           "\t-v --version\t\tdisplay version\n"
                           "\t-t --tiffgamut-path\tPath to Argyll TIFFGamut utility\n"
                           "\t-l --icclink-path\tPath to Argyll ICCLink utility\n"
                           "\t-p --default-profile\tUse the specified ICC profile\n"
                           "\t\t\t\tif no embedded profile is present\n"
                           "\t-o --output-profile\tICC profile of output device\n"
                           "\t-s --sourcevc\t\tSource viewing conditions (Argyll two-letter code)\n"
                           "\t-d --destvc\t\tDestination viewing conditions (Argyll two-letter "
                           "code)\n"
                           "\t-j --jobs\t\tNumber of images to process at once (0: one per core)\n"
                           "\t   --report\t\tPrint how far the devicelink differs from a normal conversion\n"
                           "\t   --no-cache\t\tMake every devicelink anew, without the cache\n"
                           "\t-O --output-dir\t\tFolder for the output files (made when missing)\n"
                           "\t   --compression\tOutput TIFF compression: none, lzw, deflate or zstd\n"
                           "\t   --ink-limit\t\tTotal ink limit of a CMYK target in percent (0: none)\n"
                           "\t   --black\t\tBlack generation of a CMYK target (t, e, z, h, x, r,\n"
                           "\t\t\t\tp:... or q:... curve parameters, locus:...)\n"
                           "\t   --save-link\t\tKeep each image's devicelink beside its output\n"
                           "\t\t\t\tas NAME-targetted.icc\n"
                           "\t   --rotate\t\tTurn the pixels as the image's orientation says\n"
                           "\t\t\t\tand write them as stored upright\n"
                           "\t-q --quiet\t\tPrint only warnings, errors and the report\n"
                           "\t   --report=json\tThe report as one JSON object per image and line\n"
                           "\t   --watch\t\tProcess each image put into the folder until stopped\n"
                           "\t   --verbose\t\tAlso print the developer's trace lines\n"
                           "\n"
                           "An output TIFF file will be created, transformed to the\n"
                           "output profile's colour space with a transform tailored to the\n"
                           "specified image, using Argyll's tiffgamut and icclink utilities.\n";

// The size test has to come first: the sizes are unsigned, so for a `text` of 2 bytes and an `end`
// of 3 the difference would wrap to a huge position and compare() would throw. An empty `end`
// matches every text.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Runs the program once per row, all rows in the one environment made here. A file that a row
// wrongly leaves behind is therefore still there when the later rows look for it.
TEST(CommandLine, TextsAndExitStatuses) {
  wf::WorkflowEnv env;
  std::string notprofile = env / "fake.icc";
  // Seven bytes, the number that the "not a profile" row expects in its message.
  wf::WriteBytes(notprofile, {'n', 'o', 't', ' ', 'I', 'C', 'C'});
  std::string image = env / "photo.tif";
  // A real image, so that the rows naming it are refused for their other arguments and not for the
  // image.
  wf::WritePhotoTIFF(image, 8, 6, 16);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    // Just the end is compared, which leaves room for a line before it, such as one that names the
    // bad option.
    std::string tail;  // what stderr ends with
    // Left out in most rows, which makes it false: those expect an empty stdout, the version rows
    // included, whose line goes to stderr.
    bool help = false;  // the usage asked for: all of stdout, stderr empty
  };
  // Status 2 stands for a wrong command line, status 1 for a run that could not go on. An earlier
  // usage error outweighs a later --help: the usage then goes to stderr with status 2, not to
  // stdout with 0.
  const std::vector<Case> cases = {
      {"version", {"--version"}, 0, kVersionLine},
      {"version before an image", {"-v", image}, 0, kVersionLine},
      {"help", {"-h"}, 0, kUsage, true},
      {"help after an image", {image, "--help"}, 0, kUsage, true},
      {"help after a usage error", {"--frobnicate", "--help"}, 2, kUsage},
      {"missing argument", {"-o"}, 2, kUsage},
      {"unknown option", {"--frobnicate", image}, 2, kUsage},
      // Without images the window opens, which needs a display.
      {"no image, no display", {}, 1, "Error: cannot open display: DISPLAY is not set\n"},
      {"options only, no display", {"-s", "mb"}, 1, "Error: cannot open display: DISPLAY is not set\n"},
      {"not a profile", {"-p", notprofile, image}, 1,
       "Error: Can't open profile " + notprofile + ": it is only 7 bytes long\n"},
      {"jobs not a number", {"-j", "many", image}, 2, kUsage},
      {"negative jobs", {"--jobs=-2", image}, 2, kUsage},
      {"unknown report format", {"--report=xml", image}, 2, kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wf::ProgramResult result = wf::RunVellumine(c.args);
    EXPECT_EQ(result.status, c.status);
    // These rows skip the checks below, which expect an empty stdout.
    if (c.help) {
      EXPECT_EQ(result.out, kUsage);
      EXPECT_EQ(result.err, "");
      continue;
    }
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(EndsWith(result.err, c.tail)) << result.err;
    // find() gives the first "Usage: ", so a usage printed twice would put it further forward than
    // one usage length from the end.
    if (c.tail == kUsage) {
      // The usage appears once, whole.
      EXPECT_EQ(result.err.find("Usage: "), result.err.size() - kUsage.size());
    }
    // Neither an output for photo.tif nor a settings file in the home directory may come from a
    // run that ends this way.
    EXPECT_FALSE(g_file_test((env / "photo-targetted.tif").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test((env.home + "/.velluminerc").c_str(), G_FILE_TEST_EXISTS));
  }
}
