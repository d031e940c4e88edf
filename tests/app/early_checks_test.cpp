// Mistakes a batch run must name before the Argyll tools spend their time on
// them: outputs that would replace one another or whose names the folder
// cannot hold, a destination profile that
// is missing or cannot be used, a source profile that does not fit the
// image, ink controls collink would not take, a directory named as an
// image, a settings file that is no settings file. Stand-in tools record whether they ran.

#include <string>
#include <vector>

#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "support/cms_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

// The Lab and the grey profile of the table are read from this directory.
const std::string kGS = cms_fixtures::kGhostscriptDir;
// This list and the two below are the ends of the program's messages, word for word. A value added
// to the program, or put in another order, has to be changed here as well.
const std::string kConditions = "pc, pp, pe, pm, mb, mt, md, jm, jd, tv, pcd, ob, cx, none";
const std::string kBlack =
    "t, e, z, h, x, r, p:STLE:STPO:ENPO:ENLE:SHAPE or q: with ten numbers, optionally after locus:";
// The rows put the letter and the count in front, "p takes 5 " or "q takes 10 ", as both curves
// share this wording.
const std::string kCurve =
    "numbers (start level, start point, end point, end level from 0 to 1, shape from 0 to 2)";

// `text` with $W (the images' directory), $R (the scratch root) and $P (the
// printer profile) filled in.
std::string Fill(std::string text, const wf::WorkflowEnv& env) {
  // The first pair spells out its type so that the others can be bare braces. Each search starts
  // again at the beginning of the text until the key is gone, so a value that held its own key
  // would never let the loop end. $H is not among the keys: the test fills it in itself, for
  // warnings alone.
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"$W", env.work},
                                   {"$R", env.root}, {"$P", wf::kPrinterProfile}})
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  return text;
}

// sRGB with another device class in its header.
hostile::Bytes WithClass(const char* signature) {
  // Starting from a real profile keeps all but the class valid, so a refusal comes from the class
  // and not from a damaged file.
  hostile::Bytes bytes = hostile::ReadFile(wf::kSRGBv2Profile);
  // Bytes 12 to 15 of an ICC header hold the device class. Exactly four characters are copied,
  // without the terminating zero, so `signature` must have at least four.
  std::copy(signature, signature + 4, bytes.begin() + 12);
  // The ID is a checksum over the profile and would no longer match the changed class; zeros mean
  // that none was computed.
  std::fill(bytes.begin() + 84, bytes.begin() + 100, 0);  // the profile ID
  return bytes;
}

// The rows fill these fields by position, and three neighbouring ones are plain strings, so a
// field added or moved here shifts the meaning of every row.
struct Case {
  const char* what;
  // In $W, which also holds a directory "sub": "name/" is a directory named
  // as an image, "name?" a name of no file, "name!" a file of text, a name
  // with ".." one more name of another image, anything else an untagged
  // photo.
  std::vector<std::string> images;
  // Passed before the images, each filled in by Fill() and kept as one argument.
  std::vector<std::string> options;
  // A text starting with "@" makes the settings file a symbolic link to the path after it, as in
  // "@/dev/zero".
  std::string settings;  // the settings file's text ("" none)
  // When empty, the run must print no warning at all.
  std::string warning;   // a line stderr must hold
  // Without the line's newline, which the test adds; it must be the last line of the output.
  std::string error;     // after "Error: "; "" the run succeeds
  // Runs of both tools together: 2 in the row that succeeds, 0 in the rows that end in an error.
  int toolruns;
};

}  // namespace

// Each row builds its own environment, starts the program once with two tools that record their
// runs, and then checks the message, the status, the number of tool runs and the files left.
// Nothing carries over from one row to the next.
TEST(EarlyChecks, MistakesAreNamedBeforeAnyToolRuns) {
  // The '#' characters alone make 1 MiB, so the lines around them push the file just over it. It
  // names a usable printer profile on purpose: the row then expects the complaint about a missing
  // destination profile, which shows that nothing of the file was taken over.
  const std::string big = "[ColourMangement]\nPrinterProfile=$P\nPrinterProfileActive=1\n" +
                          std::string(1 << 20, '#') + "\n";
  // The images' folder is made below /tmp. "-targetted.tif" has 14 bytes.
  const long namemax = pathconf("/tmp", _PC_NAME_MAX);
  // With a limit of 255, `shorter` has 236 bytes: its output name has 250 and fits, but 258 with
  // the temporary name's 8 more, which is the limit plus 3. `longer` has 250 bytes: its output
  // name is already 264, and 272 with the 8, the limit plus 17. Both images can still be made, as
  // ".tif" brings them to 240 and 254.
  const std::string shorter(std::size_t(namemax) - 19, 'n'), longer(std::size_t(namemax) - 5, 'n');
  // Where one image of several is bad, a good one stands before it: no tool run then shows that
  // the whole list is checked before work on the first image starts. Rows that give a missing
  // profile as an option and a usable one in the settings show that the program does not fall back
  // on the settings. Most rows pass "-o $P", since otherwise the missing destination profile could
  // be the error reported.
  const std::vector<Case> cases = {
      {"two images, one output", {"photo.tif", "photo.tiff"}, {"-o", "$P"}, "", "",
       "$W/photo.tif and $W/photo.tiff would both be written to $W/photo-targetted.tif", 0},
      {"an image named twice", {"photo.tif", "photo.tif"}, {"-o", "$P"}, "", "",
       "$W/photo.tif is named twice: both would be written to $W/photo-targetted.tif", 0},
      {"one directory by two names", {"photo.tif", "sub/../photo.tif"}, {"-o", "$P"}, "",
       "", "$W/photo.tif and $W/sub/../photo.tif would both be written to "
           "$W/sub/../photo-targetted.tif", 0},
      {"an image without an extension and its TIFF", {"scan", "scan.tif"}, {"-o", "$P"}, "", "",
       "$W/scan and $W/scan.tif would both be written to $W/scan-targetted.tif", 0},
      {"an output over another image", {"photo.tif", "photo-targetted.tif"}, {"-o", "$P"}, "", "",
       "$W/photo.tif would be written over $W/photo-targetted.tif, another image of this run", 0},
      // An output name the folder takes, with a hidden temporary name
      // beside it (8 bytes more) that it does not.
      {"a temporary name too long", {shorter + ".tif"}, {"-o", "$P"}, "", "",
       "Can't create a file beside $W/" + shorter + "-targetted.tif: File name too long (" +
           std::to_string(namemax + 3) + " bytes with the temporary name's, the folder allows " +
           std::to_string(namemax) + ")", 0},
      {"an output name too long", {longer + ".tif"}, {"-o", "$P"}, "", "",
       "Can't create a file beside $W/" + longer + "-targetted.tif: File name too long (" +
           std::to_string(namemax + 17) + " bytes with the temporary name's, the folder allows " +
           std::to_string(namemax) + ")", 0},
      {"no destination profile", {"photo.tif"}, {}, "", "",
       "Please choose a destination profile!", 0},
      {"an unknown source viewing condition", {"photo.tif"}, {"-s", "xx", "-o", "$P"}, "", "",
       "Unknown viewing condition 'xx': one of " + kConditions, 0},
      {"a destination viewing condition with a blank", {"photo.tif"}, {"-o", "$P"},
       "[VLSettings]\nDestVC=pp \n", "", "Unknown viewing condition 'pp ': one of " + kConditions,
       0},
      {"an ink limit above 400", {"photo.tif"}, {"-o", "$P", "--ink-limit", "401"}, "", "",
       "Invalid ink limit '401': a total ink from 1 to 400 %, or 0 for none", 0},
      {"an ink limit that is no number", {"photo.tif"}, {"-o", "$P", "--ink-limit", "24o"}, "", "",
       "Invalid ink limit '24o': a total ink from 1 to 400 %, or 0 for none", 0},
      {"a negative ink limit in the settings", {"photo.tif"}, {"-o", "$P"}, "[VLSettings]\nInkLimit=-5\n",
       "", "Invalid ink limit '-5': a total ink from 1 to 400 %, or 0 for none", 0},
      {"an unknown black generation", {"photo.tif"}, {"-o", "$P", "--black", "w"}, "", "",
       "Unknown black generation 'w': one of " + kBlack, 0},
      {"a black generation after locus: with words to spare", {"photo.tif"}, {"-o", "$P"},
       "[VLSettings]\nBlackGeneration=locus:x:1\n", "",
       "Unknown black generation 'locus:x:1': one of " + kBlack, 0},
      {"a black curve short of a number", {"photo.tif"}, {"-o", "$P", "--black", "p:0:0:1:1"}, "", "",
       "Black generation 'p:0:0:1:1': p takes 5 " + kCurve, 0},
      {"a black curve shape beyond 2", {"photo.tif"}, {"-o", "$P", "--black", "p:0:0:1:1:2.5"}, "", "",
       "Black generation 'p:0:0:1:1:2.5': p takes 5 " + kCurve, 0},
      {"a dual curve level beyond 1", {"photo.tif"}, {"-o", "$P", "--black", "locus:q:0:0:1:1:1:0:0:1:1.2:1"},
       "", "", "Black generation 'locus:q:0:0:1:1:1:0:0:1:1.2:1': q takes 10 " + kCurve, 0},
      {"a black ink choice for an RGB target is still checked", {"photo.tif"},
       {"-o", wf::kSRGBv2Profile, "--black", "k"}, "", "", "Unknown black generation 'k': one of " + kBlack, 0},
      {"-o names no profile", {"photo.tif"}, {"-o", "$R/missing.icc"}, "", "",
       "Can't open profile $R/missing.icc: No such file or directory", 0},
      {"-o names no profile, the settings one", {"photo.tif"}, {"-o", "missing.icc"},
       "[ColourMangement]\nPrinterProfile=$P\n", "", "Can't open profile missing.icc: No such file or directory", 0},
      {"-p names no profile", {"photo.tif"}, {"-p", "missing.icc", "-o", "$P"}, "", "",
       "Can't open profile missing.icc: No such file or directory", 0},
      {"-p names no profile, the settings one", {"photo.tif"}, {"-p", "missing.icc", "-o", "$P"},
       "[ColourMangement]\nDefaultRGBProfile=" + std::string(wf::kSRGBv2Profile) + "\n", "",
       "Can't open profile missing.icc: No such file or directory", 0},
      {"a devicelink as -o", {"photo.tif"}, {"-o", "$R/link.icc"}, "", "",
       "Can't use $R/link.icc as the output profile: it is a devicelink profile", 0},
      {"an abstract profile as -o", {"photo.tif"}, {"-o", "$R/abstract.icc"}, "", "",
       "Can't use $R/abstract.icc as the output profile: it is an abstract profile", 0},
      {"a named-colour profile as -o", {"photo.tif"}, {"-o", "$R/named.icc"}, "", "",
       "Can't use $R/named.icc as the output profile: it is a named-colour profile", 0},
      {"a Lab profile as -o", {"photo.tif"}, {"-o", kGS + "/lab.icc"}, "", "",
       "Can't use " + kGS + "/lab.icc as the output profile: it is a Lab profile, not RGB or CMYK",
       0},
      {"a grey profile as -o", {"photo.tif"}, {"-o", kGS + "/sgray.icc"}, "", "",
       "Can't use " + kGS + "/sgray.icc as the output profile: it is a grey profile, and collink "
       "cannot gamut-map to grey", 0},
      {"a CMYK -p for an RGB image", {"photo.tif"}, {"-p", "$P", "-o", "$P"}, "", "",
       "Can't use $P as the source profile: it is a CMYK profile and the image is RGB", 0},
      {"a devicelink as -p", {"photo.tif"}, {"-p", "$R/link.icc", "-o", "$P"}, "", "",
       "Can't use $R/link.icc as the source profile: it is a devicelink profile", 0},
      {"a directory as an image", {"photo.tif", "folder/"}, {"-o", "$P"}, "", "",
       "$W/folder is a directory, not an image file", 0},
      {"a missing image after a good one", {"good.jpg", "missing.jpg?"}, {"-o", "$P"}, "", "",
       "Unable to open file $W/missing.jpg: No such file or directory", 0},
      {"a missing image with -j", {"good.tif", "missing.tif?", "other.tif"}, {"-o", "$P", "-j", "2"}, "", "",
       "Unable to open file $W/missing.tif: No such file or directory", 0},
      {"text no loader knows", {"photo.tif", "notes.txt!"}, {"-o", "$P"}, "", "",
       "$W/notes.txt: Unrecognized image file format", 0},
      {"text named as a TIFF gets as far as its loader", {"notes.tif!"}, {"-o", "$P"}, "", "",
       "Can't open file...", 0},
      {"a device as an image", {"photo.tif", "/dev/null"}, {"-o", "$P"}, "", "",
       "/dev/null is not a regular file", 0},
      {"settings file that is a device", {"photo.tif"}, {"-o", "$P"}, "@/dev/zero",
       "Warning: settings file $H/.velluminerc is not a regular file; using the defaults\n", "", 2},
      {"settings file over 1 MiB", {"photo.tif"}, {}, big,
       "Warning: settings file $H/.velluminerc is larger than 1 MiB; using the defaults\n",
       "Please choose a destination profile!", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wf::WorkflowEnv env;
    // Both tools write to this one file, so its lines count their runs together.
    const std::string record = env.root + "/record";
    // The tools and profiles lie outside the images' directory, whose listing is compared below.
    const std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
    // Used twice: as the devicelink that some rows wrongly give as -o or -p, and as the file
    // handed to the recording collink.
    cms_fixtures::WriteBytes(env.root + "/link.icc", cms_fixtures::RGBToCMYKDeviceLink());
    hostile::WriteFile(env.root + "/abstract.icc", WithClass("abst"));
    hostile::WriteFile(env.root + "/named.icc", WithClass("nmcl"));
    wf::WriteRecordingTool(gamuttool, record, wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(env.root + "/link.icc"));
    const std::string rc = env.home + "/.velluminerc";
    // rfind() from position 0 looks at the start alone, so an "@" further on in a settings text
    // has no effect. With an empty text no settings file is made.
    if (c.settings.rfind("@", 0) == 0)
      ASSERT_EQ(symlink(c.settings.c_str() + 1, rc.c_str()), 0);
    else if (!c.settings.empty())
      hostile::WriteText(rc, Fill(c.settings, env));

    hostile::Launch launch;
    launch.argv = {VELLUMINE_BINARY, "-t", gamuttool, "-l", linktool};
    for (const auto& option : c.options) launch.argv.push_back(Fill(option, env));
    // The path "sub/../photo.tif" can be opened only if "sub" exists.
    g_mkdir((env / "sub").c_str(), 0700);
    for (const auto& name : c.images) {
      std::string path = env / name;
      // The last character is tested before the first: "folder/" is a directory to make, while
      // "/dev/null" falls through to the absolute paths. The marks are taken off the path, so the
      // program never sees them.
      if (name.back() == '/') {
        path.pop_back();
        g_mkdir(path.c_str(), 0700);
      } else if (name.back() == '?') {
        path.pop_back();
      } else if (name.back() == '!') {
        path.pop_back();
        // The .txt and the .tif row get the same bytes, so their different errors come from the
        // name alone.
        hostile::WriteText(path, "eeee, not an image\n");
      } else if (name[0] == '/') {
        // Taken as it is, and above all not written to: the photo branch below must not be reached
        // with a device.
        path = name;
      } else if (name.find("..") == std::string::npos) {
        // The content is a TIFF whatever the name says, for "good.jpg" and "scan" too. A name with
        // ".." is left out because its file was already written under the plain name.
        wf::WritePhotoTIFF(path, 12, 8, 8);
      }
      // Missing files are passed as well; they are the mistake under test.
      launch.argv.push_back(path);
    }
    // Listed after the images and "sub" are made and before the program starts, so any difference
    // later is the program's doing.
    const std::vector<std::string> files = wf::DirectoryNames(env.work);
    hostile::Child child = hostile::Start(launch);
    hostile::Ended ended = hostile::Wait(child, 30);
    const std::string& err = ended.output;

    // A failure here leaves the whole test, not just this row, since the output of a killed run
    // says little about the checks below.
    ASSERT_FALSE(ended.killed) << err;
    std::string warning = c.warning;
    for (std::size_t at; (at = warning.find("$H")) != std::string::npos;)
      warning.replace(at, 2, env.home);
    // An empty warning is found at position 0, so this passes for rows without one; the count that
    // follows is what catches a warning nobody expected.
    EXPECT_NE(err.find(Fill(warning, env)), std::string::npos) << err;
    EXPECT_EQ(wf::Count(err, "Warning: "), c.warning.empty() ? 0u : 1u) << err;
    if (c.error.empty()) {
      EXPECT_EQ(ended.status, 0) << err;
    } else {
      EXPECT_EQ(ended.status, 1) << err;
      EXPECT_EQ(wf::Count(err, "Error: "), 1u) << err;
      const std::string last = "Error: " + Fill(c.error, env) + "\n";
      // The smaller of the two sizes keeps the start from going below zero: for an output of 10
      // bytes and an expected line of 40 it is 10 - 10 = 0, and the comparison fails with the
      // whole output shown instead of substr() throwing.
      EXPECT_EQ(err.substr(err.size() - std::min(err.size(), last.size())), last) << err;
    }
    const std::vector<std::string> recorded = wf::ReadLines(record);
    // The record holds other lines too; just those that are exactly "--" are counted, one for each
    // run.
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "--"), c.toolruns);
    // The row in which the tools run is left out, as its output is a new file in this directory.
    if (c.toolruns == 0) {
      EXPECT_EQ(wf::DirectoryNames(env.work), files) << "an output was written";
    }
    // Holds for successful and failed runs alike: no temporary file may stay behind.
    EXPECT_TRUE(env.TempEntries().empty());
  }
}
