// The argument lists handed to tiffgamut and collink, recorded by stand-in
// tools given with -t and -l, and the "Allocating" lines computed from them.

#include <algorithm>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "workflow/ink_controls.h"
#include "support/cms_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

// Splits the record both tools write to into one argument list per run, in the order the runs
// ended. A line "--" closes a run, so the lines "-ia", "-pj", "--", "-qm", "--" give {"-ia",
// "-pj"} and {"-qm"}. An argument that was itself "--" would split its run in two.
std::vector<std::vector<std::string>> Runs(const std::string& record) {
  std::vector<std::vector<std::string>> runs(1);
  for (const auto& line : wf::ReadLines(record)) {
    if (line == "--")
      runs.emplace_back();
    else
      runs.back().push_back(line);
  }
  // Each "--" opens a new list, so the last one never belongs to a finished run. Dropping it also
  // makes an empty record give no runs at all instead of one empty run.
  runs.pop_back();
  return runs;
}

// compare() clamps the length to what `text` has, so a text shorter than `start` compares unequal
// and needs no check of its own.
bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The size check has to come first: the unsigned subtraction would wrap for a shorter text, and
// compare() would throw for a position past the end.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Copies the tool's second-to-last argument (the profile it is given) to `seen`.
std::string KeepProfileTail(const std::string& seen) {
  // The path goes into a shell script, so it is quoted for the shell. GLib allocates the quoted
  // copy, which is freed once the script text holds it.
  gchar* q = g_shell_quote(seen.c_str());
  // `before` trails `last` by one argument: for "-ia -pj a.icc b.tif" the loop ends with
  // last=b.tif and before=a.icc. The copy is made while the tool runs, because the staged profiles
  // are gone from the temporary directory when the test looks.
  std::string tail = "for a in \"$@\"; do before=$last; last=$a; done\ncp \"$before\" " +
                     std::string(q) + "\n";
  g_free(q);
  return tail;
}

// One run of the program and what both tools should be handed. `gamutmode` and `modewords` are the
// same setting twice: the raw text, whose length enters the traced byte count, and the words it
// must be split into.
struct Case {
  const char* what;
  std::string settings;            // [VLSettings] lines
  std::vector<std::string> options;
  std::string tmpdirname;          // "" : the environment's own
  std::vector<std::string> filter; // tiffgamut words between -pj and -c
  std::string sourcevc, destvc;
  std::string gamutmode;           // as written in the settings, counted in N
  std::vector<std::string> modewords;
};

}  // namespace

// Runs the whole program once per case with two recording scripts as its tools, then compares the
// recorded words with lists built from the case. Paths with unpredictable names are taken from the
// record and checked by their directory and ending.
TEST(ToolArguments, EachValueReachesTheToolAsOneArgument) {
  const std::vector<Case> cases = {
      {"defaults", "", {}, "", {}, "md", "pp", "-qm -G", {"-qm", "-G"}},
      {"gamut reduction 75", "GamutReduce=1\nGamutReducePercent=75\n", {}, "", {"-f", "75"},
       "md", "pp", "-qm -G", {"-qm", "-G"}},
      {"several mode words and a trailing blank", "GamutMode=-qh -r 9  -ni -G \n",
       {"-s", "mb", "-d", "pe"}, "", {}, "mb", "pe", "-qh -r 9  -ni -G ",
       {"-qh", "-r", "9", "-ni", "-G"}},
      {"temporary directory with a space", "", {}, "tmp dir", {}, "md", "pp", "-qm -G",
       {"-qm", "-G"}},
      // "none" passes no condition at all: the tools adapt nothing.
      {"no viewing conditions", "", {"-s", "none", "-d", "none"}, "", {}, "none", "none",
       "-qm -G", {"-qm", "-G"}},
      {"no source condition, parameters for the print", "SourceVC=none\n", {"-d", "s:d"}, "",
       {}, "none", "s:d", "-qm -G", {"-qm", "-G"}},
  };
  // The argument a condition gives, none for "none".
  const auto condition = [](const char* flag, const std::string& code) {
    // "md" with "-c" gives the single word "-cmd", flag and code joined. "none" gives an empty
    // list, so that both the expected words and the expected counts shrink by one.
    return code == "none" ? std::vector<std::string>{} : std::vector<std::string>{flag + code};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wf::WorkflowEnv env;
    std::string tmpdir = env.tmp;
    if (!c.tmpdirname.empty()) {
      tmpdir = env.root + "/" + c.tmpdirname;
      g_mkdir(tmpdir.c_str(), 0700);
      // Has to be set before the program is started, as it decides where the temporary files go;
      // the check on the start of `copy` below relies on it.
      g_setenv("TMPDIR", tmpdir.c_str(), TRUE);
    }
    std::string settings = "[VLSettings]\n" + c.settings;
    wf::WriteBytes(env.home + "/.velluminerc", {settings.begin(), settings.end()});
    std::string link = env.root + "/link.icc";
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    std::string record = env.root + "/record", gamuttool = env.root + "/tiffgamut";
    std::string linktool = env.root + "/collink";
    // Both tools append to one record, so the order of the runs in it is the order in which the
    // program called them: tiffgamut first, collink second.
    wf::WriteRecordingTool(gamuttool, record,
                           wf::FakeTIFFGamutTail() + "\n" + KeepProfileTail(env.root + "/src.icc"));
    wf::WriteRecordingTool(linktool, record,
                           KeepProfileTail(env.root + "/dst.icc") + wf::FakeCollinkTail(link));
    std::string image = env / "photo.tif";
    wf::WritePhotoTIFF(image, 16, 12, 16, wf::ReadBytes(wf::kSRGBv2Profile));

    // --verbose: the "Allocating" lines are traced.
    std::vector<std::string> args = {"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile, "--verbose"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(image);
    wf::ProgramResult result = wf::RunVellumine(args);
    ASSERT_EQ(result.status, 0) << result.err;

    auto runs = Runs(record);
    ASSERT_EQ(runs.size(), 2u);
    const auto& gamut = runs[0];
    const std::vector<std::string> sourcevc = condition("-c", c.sourcevc);
    const std::vector<std::string> destvc = condition("-d", c.destvc);
    // The 4 are -ia, -pj, the profile and the image copy; the defaults add -cmd and make 5, a
    // filter of "-f 75" makes 7. Stopping here on a wrong count keeps the indexing from the end
    // below within range.
    ASSERT_EQ(gamut.size(), 4 + c.filter.size() + sourcevc.size());
    std::vector<std::string> expected = {"-ia", "-pj"};
    expected.insert(expected.end(), c.filter.begin(), c.filter.end());
    // These two come from the record itself, so comparing the lists proves only their position.
    // The checks after it cover where they lie and how they end.
    const std::string srcprofile = gamut[gamut.size() - 2], copy = gamut.back();
    expected.insert(expected.end(), sourcevc.begin(), sourcevc.end());
    expected.insert(expected.end(), {srcprofile, copy});
    EXPECT_EQ(gamut, expected);
    EXPECT_TRUE(StartsWith(copy, tmpdir + "/vlmn")) << copy;
    ASSERT_TRUE(EndsWith(copy, "_src.tif"));
    ASSERT_TRUE(EndsWith(srcprofile, "_src.icc"));
    // Cuts ".tif" off, leaving a name that ends in "_src". The gamut file and the devicelink are
    // expected beside it, as "_src.gam" and "_src_dl.icc".
    const std::string stem = copy.substr(0, copy.size() - 4);

    const auto& linkargs = runs[1];
    // The 5 are the gamut file, -ip, the two profiles and the devicelink to write. With the
    // defaults that makes 2 + 5 + 1 + 1 = 9 words.
    ASSERT_EQ(linkargs.size(), c.modewords.size() + 5 + sourcevc.size() + destvc.size());
    const std::string dstprofile = linkargs[linkargs.size() - 2];
    expected = c.modewords;
    expected.insert(expected.end(), {stem + ".gam", "-ip"});
    expected.insert(expected.end(), sourcevc.begin(), sourcevc.end());
    expected.insert(expected.end(), destvc.begin(), destvc.end());
    // `srcprofile` is the path tiffgamut was given, so this also holds both tools to the same
    // staged source profile.
    expected.insert(expected.end(), {srcprofile, dstprofile, stem + "_dl.icc"});
    EXPECT_EQ(linkargs, expected);
    EXPECT_TRUE(EndsWith(dstprofile, "_dst.icc"));

    // The staged profiles: the embedded v2 sRGB and the printer profile, byte for byte.
    EXPECT_EQ(wf::ReadBytes(env.root + "/src.icc"), wf::ReadBytes(wf::kSRGBv2Profile));
    EXPECT_EQ(wf::ReadBytes(env.root + "/dst.icc"), wf::ReadBytes(wf::kPrinterProfile));

    std::string filtertext = c.filter.empty() ? "" : "-f " + c.filter[1];
    // The lengths are those of the settings as text, not of the words passed: a condition "none"
    // counts 4 characters although it gives no argument, and a filter "-f 75" counts 5.
    size_t gamutn = gamuttool.size() + filtertext.size() + c.sourcevc.size() +
                    srcprofile.size() + copy.size() + 28;
    // The gamut mode counts with all its blanks: "-qh -r 9  -ni -G " is 17 characters here, though
    // collink gets five words from it.
    size_t linkn = linktool.size() + c.gamutmode.size() + (stem + ".gam").size() +
                   c.sourcevc.size() + c.destvc.size() + srcprofile.size() + dstprofile.size() +
                   (stem + "_dl.icc").size() + 35;
    EXPECT_NE(result.err.find("Allocating " + std::to_string(gamutn) +
                              " bytes for tiffgamut command\n"),
              std::string::npos);
    EXPECT_NE(result.err.find("Allocating " + std::to_string(linkn) +
                              " bytes for icclink command\n"),
              std::string::npos);
    EXPECT_NE(result.err.find("Calling command:" + linktool + " " + c.modewords[0] + " "),
              std::string::npos);
    EXPECT_TRUE(g_file_test((env / "photo-targetted.tif").c_str(), G_FILE_TEST_IS_REGULAR));
    GDir* dir = g_dir_open(tmpdir.c_str(), 0, nullptr);
    ASSERT_NE(dir, nullptr);
    // g_dir_read_name leaves out "." and ".." and returns null at the end, so null on the first
    // call means an empty directory.
    EXPECT_EQ(g_dir_read_name(dir), nullptr) << "left in the temporary directory";
    g_dir_close(dir);
  }
}

// The ink controls reach collink after the viewing conditions, as the words
// collink reads (-l N, -k or -K and the choice's words), for a CMYK target
// only, one warning for the run saying so otherwise, also with -j; the
// command line wins over the settings file, and 0 or an empty --black gives
// none. tiffgamut never sees them.
TEST(ToolArguments, InkControlsReachCollinkForACMYKTarget) {
  const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  struct Case {
    const char* what;
    std::string settings;
    std::vector<std::string> options;
    std::vector<std::string> words;  // between -dpp and the source profile
    // Cases that name no target get the CMYK printer profile; the RGB ones give `adobe`, which the
    // loop compares against to choose the link and the expected warning.
    std::string target = wf::kPrinterProfile;
  };
  std::vector<Case> cases = {
      {"none", "", {}, {}},
      {"a limit from the settings", "InkLimit=300\n", {}, {"-l", "300"}},
      {"a limit on the command line over the settings", "InkLimit=300\n", {"--ink-limit", "240"}, {"-l", "240"}},
      {"0 on the command line: none", "InkLimit=300\nBlackGeneration=x\n", {"--ink-limit", "0", "--black", ""}, {}},
      {"a curve", "", {"--black", "p:0:0.1:0.9:1:1.5"}, {"-k", "p", "0", "0.1", "0.9", "1", "1.5"}},
      {"two curves", "", {"--black=q:0:0:1:1:1:0.1:0.2:0.8:0.9:0.5"},
       {"-k", "q", "0", "0", "1", "1", "1", "0.1", "0.2", "0.8", "0.9", "0.5"}},
      {"the locus form", "", {"--black", "locus:x"}, {"-K", "x"}},
      {"both, from the settings", "InkLimit=330\nBlackGeneration=locus:p:0:0:1:1:1\n", {},
       {"-l", "330", "-K", "p", "0", "0", "1", "1", "1"}},
      {"an RGB target", "InkLimit=330\n", {"--black", "z"}, {}, adobe},
      {"an RGB target, two images at once", "InkLimit=330\n", {"-j", "2"}, {}, adobe},
  };
  // Adds a case for each entry of the program's own table, so a new entry is tested without a
  // change here, provided its code is passed on as one word after -k.
  for (const BlackGeneration& generation : BlackGenerations())
    cases.push_back({generation.code, "", {"--black", generation.code}, {"-k", generation.code}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wf::WorkflowEnv env;
    const std::string settings = "[VLSettings]\n" + c.settings;
    wf::WriteBytes(env.home + "/.velluminerc", {settings.begin(), settings.end()});
    const std::string link = env.root + "/link.icc";
    cms_fixtures::WriteBytes(link, c.target == adobe ? cms_fixtures::DeviceLink(
                                                           cmsCreate_sRGBProfile(), TYPE_RGB_16,
                                                           cmsOpenProfileFromFile(adobe.c_str(), "r"), TYPE_RGB_16)
                                                     : cms_fixtures::RGBToCMYKDeviceLink());
    const std::string record = env.root + "/record", gamuttool = env.root + "/tiffgamut";
    const std::string linktool = env.root + "/collink";
    wf::WriteRecordingTool(gamuttool, record, wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(link));
    std::vector<std::string> args = {"-t", gamuttool, "-l", linktool, "-o", c.target};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Only a leading "-j" is recognised, and it stands for two images whatever its value. A new
    // case with several jobs must put it first.
    const std::size_t images = c.options.size() > 1 && c.options[0] == "-j" ? 2 : 1;
    // Of other sizes, so that neither takes the other's gamut from the cache.
    for (std::size_t i = 0; i < images; ++i) {
      args.push_back(env / ("photo" + std::to_string(i) + ".tif"));
      wf::WritePhotoTIFF(args.back(), 16 + 2 * int(i), 12, 16, wf::ReadBytes(wf::kSRGBv2Profile));
    }
    const wf::ProgramResult result = wf::RunVellumine(args);
    ASSERT_EQ(result.status, 0) << result.err;

    const auto runs = Runs(record);
    // One tiffgamut and one collink run per image. The count holds even when runs overlap, since
    // it depends only on the number of "--" lines.
    ASSERT_EQ(runs.size(), 2 * images);
    EXPECT_EQ(wf::Count(result.err, "apply to CMYK targets only"), c.target == adobe ? 1u : 0u) << result.err;
    if (images > 1) {
      // Tools running at once write their lines into one another's runs:
      // only what none of them holds can be told.
      const std::vector<std::string> lines = wf::ReadLines(record);
      // The "-l" looked for is collink's ink limit. The program's own -l, which names the tool, is
      // not among the tools' arguments.
      for (const char* word : {"-l", "-k", "-K", "330"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), word), 0) << word;
      continue;
    }
    for (const auto& run : runs) {
      // Only tiffgamut's list starts with -ia, which tells the two kinds of run apart without
      // relying on their order.
      if (run[0] == "-ia") {
        EXPECT_EQ(run.size(), 5u) << "tiffgamut: -ia -pj -cmd and its two files";
        continue;
      }
      // Six is the least that holds -qm, -G and the gamut file in front and the three paths at the
      // end, without one word serving as both.
      ASSERT_GE(run.size(), 6u);
      EXPECT_TRUE(EndsWith(run[2], "_src.gam")) << run[2];
      std::vector<std::string> expected = {"-qm", "-G", run[2], "-ip", "-cmd", "-dpp"};
      expected.insert(expected.end(), c.words.begin(), c.words.end());
      // The last three words are copied from the run because their names vary. A surplus or
      // misplaced word before them still shifts the list and fails the comparison.
      expected.insert(expected.end(), run.end() - 3, run.end());
      EXPECT_EQ(run, expected);
    }
  }
}
