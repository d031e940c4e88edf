// Quiet and machine-readable batch runs through the built program: -q
// leaves only warnings, errors and the report; the spinner only on a
// terminal; --report=json as one parsable object per image and line, with
// the text report's very figures, also for hostile names and with -j.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>
#include <lcms2.h>
#include <unistd.h>

#include "support/cms_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

class QuietReportTest : public ::testing::Test {
protected:
  void SetUp() override {
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    Tools(wf::FakeCollinkTail(link));
    wf::WritePhotoTIFF(image, 24, 16, 16);
  }
  void Tools(const std::string& collinktail) {
    wf::WriteRecordingTool(gamuttool, record, wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, record, collinktail);
  }
  std::vector<std::string> Args(const std::vector<std::string>& more,
                                const std::vector<std::string>& images) const {
    std::vector<std::string> args = {"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), images.begin(), images.end());
    return args;
  }
  wf::ProgramResult Run(const std::vector<std::string>& more, const std::vector<std::string>& images) {
    return wf::RunVellumine(Args(more, images));
  }
  wf::ProgramResult Run(const std::vector<std::string>& more) { return Run(more, {image}); }

  wf::WorkflowEnv env;
  std::string record = env.root + "/record";
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string link = env.root + "/link.icc";
  std::string image = env / "photo.tif";
};

// Lines every batch run writes when it may: what is loaded, the tools'
// command lines, the progress messages.
const char* const kInformation[] = {"Loading filename: ", "Calling command:", "Allocating ",
                                    "Building custom devicelink", "Applying DeviceLink",
                                    "Comparing with the normal conversion"};

bool HasInformation(const std::string& text) {
  for (const char* line : kInformation)
    if (text.find(line) != std::string::npos) return true;
  return false;
}

// The spinner returns to the start of its line after each report ("- 42%\r").
bool HasSpinner(const std::string& text) { return text.find('\r') != std::string::npos; }

// One parsed report line; fails the test when it is no JSON object.
struct Parsed {
  explicit Parsed(const std::string& line) {
    GError* error = nullptr;
    if (!json_parser_load_from_data(parser, line.c_str(), gssize(line.size()), &error)) {
      ADD_FAILURE() << "not JSON: " << (error ? error->message : "?") << "\n" << line;
      g_clear_error(&error);
      return;
    }
    JsonNode* root = json_parser_get_root(parser);
    if (root && JSON_NODE_HOLDS_OBJECT(root)) object = json_node_get_object(root);
    else ADD_FAILURE() << "not an object: " << line;
  }
  ~Parsed() { g_object_unref(parser); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  JsonObject* Member(const char* name) const {
    return object && json_object_has_member(object, name) ? json_object_get_object_member(object, name)
                                                          : nullptr;
  }
  bool IsNull(const char* name) const {
    return object && json_object_has_member(object, name) && json_object_get_null_member(object, name);
  }
  std::string String(JsonObject* in, const char* name) const {
    return in && json_object_has_member(in, name) ? json_object_get_string_member(in, name) : "(none)";
  }
  std::string String(const char* name) const { return String(object, name); }
  double Number(JsonObject* in, const char* name) const {
    return in && json_object_has_member(in, name) ? json_object_get_double_member(in, name) : -1;
  }

  JsonParser* parser = json_parser_new();
  JsonObject* object = nullptr;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

// With -q a good run writes nothing but its warning, and a failing one its
// warning and its error; without it the same runs explain themselves, and
// neither writes a spinner into a pipe. On a terminal the spinner is there,
// unless -q.
TEST_F(QuietReportTest, QuietKeepsWarningsAndErrorsAndTheSpinnerNeedsATerminal) {
  hostile::WriteText(env.home + "/.velluminerc", "[VLSettings]\nToolTimeout_Ghostscript=0\n");
  const std::string warning =
      "Warning: ToolTimeout_Ghostscript=0 is not a time limit; using the default of 120 seconds\n";

  wf::ProgramResult result = Run({});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(HasInformation(result.err)) << result.err;
  EXPECT_NE(result.err.find(warning), std::string::npos);
  EXPECT_FALSE(HasSpinner(result.err)) << result.err;

  result = Run({"-q"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, warning);
  EXPECT_EQ(result.out, "");

  result = Run({"--quiet", "--report"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, warning);
  EXPECT_EQ(Lines(result.out).size(), 1u) << result.out;

  Tools("exit 1");
  result = Run({"-q", "--no-cache"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find(warning), 0u) << result.err;
  EXPECT_NE(result.err.find("Error: DeviceLink generation failed"), std::string::npos) << result.err;
  EXPECT_FALSE(HasInformation(result.err)) << result.err;
  Tools(wf::FakeCollinkTail(link));
  g_remove((env.home + "/.velluminerc").c_str());

  std::vector<std::string> argv = Args({"--no-cache"}, {image});
  argv.insert(argv.begin(), VELLUMINE_BINARY);
  result = wf::RunOnTerminal(argv);
  ASSERT_EQ(result.status, 0) << result.out;
  // The terminal ends lines with "\r\n": the spinner's own is after its figure.
  EXPECT_NE(result.out.find("%\r"), std::string::npos) << result.out;

  // With -q nothing, also not the line of how far a -j run is.
  argv.insert(argv.begin() + 1, "-q");
  result = wf::RunOnTerminal(argv);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "");
  const std::string second = env / "second.tif";
  wf::WritePhotoTIFF(second, 8, 6, 16);
  argv.insert(argv.end() - 1, {"-j", "2", second});
  result = wf::RunOnTerminal(argv);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "");
}

// Ghostscript's banner and the lines of a loader that fails before
// GdkPixbuf reads the file are information too: -q leaves none of them, in a
// batch and in a hot folder's log of an image that failed.
TEST_F(QuietReportTest, QuietSilencesGhostscriptAndTheLoadersFallback) {
  const std::string page = env / "page.ps", misnamed = env / "misnamed.bmp";
  jpegfix::write_ps(page, 7.2, 7.2);
  jpegfix::write_png(misnamed, 2, 2, false, jpegfix::Bytes(12, 90));
  struct Case {
    std::string image;
    std::string noise;  // a line the image brings without -q
  };
  for (const Case& c : {Case{page, "GPL Ghostscript"}, Case{misnamed, "- falling back to GdkPixbuf loader\n"}}) {
    SCOPED_TRACE(c.image);
    wf::ProgramResult result = Run({"--no-cache"}, {c.image});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(c.noise), std::string::npos) << result.err;
    result = Run({"-q", "--no-cache"}, {c.image});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }

  Tools("exit 1");
  const std::string folder = env / "in";
  g_mkdir(folder.c_str(), 0700);
  jpegfix::write_ps(folder + "/page.ps", 7.2, 7.2);
  hostile::Launch launch;
  launch.argv = Args({"-q", "--no-cache", "--watch", folder}, {});
  launch.argv.insert(launch.argv.begin(), VELLUMINE_BINARY);
  launch.outputfile = env.root + "/output";
  hostile::Child child = hostile::Start(launch);
  const std::string log = folder + "/failed/page.ps.log";
  for (int i = 0; i < 1000 && !g_file_test(log.c_str(), G_FILE_TEST_EXISTS); ++i) usleep(20'000);
  kill(child.pid, SIGTERM);
  hostile::Ended ended = hostile::Wait(child, 30);
  EXPECT_EQ(hostile::ReadText(log),
            "Error: DeviceLink generation failed: " + linktool + " ended with exit status 1\n")
      << ended.output;
}

// Every key of the JSON report, its figures those of the text report, the
// cache key that of the devicelink's entry and the tools' use as it was: run,
// then from the cache, then without it; a target that is not CMYK has no
// ink maxima.
TEST_F(QuietReportTest, JSONReportHoldsTheTextReportsFiguresAndHowTheLinkWasMade) {
  const wf::ProgramResult text = Run({"--no-cache", "--report"});
  ASSERT_EQ(text.status, 0) << text.err;
  double mean = 0, p95 = 0, max = 0, above = 0;
  int normal = 0, devicelink = 0;
  ASSERT_EQ(std::sscanf(text.out.c_str() + image.size(),
                        ": mean %lf p95 %lf max %lf above 2: %lf%% ink max: normal %d %%, devicelink %d %%",
                        &mean, &p95, &max, &above, &normal, &devicelink),
            6)
      << text.out;

  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* tiffgamut;
    const char* collink;
    bool cachekey;
  };
  const Case cases[] = {
      {"first run", {"--report=json"}, "ran", "ran", true},
      {"from the cache", {"--report=json"}, "skipped", "cached", true},
      {"without the cache", {"--no-cache", "--report=json"}, "ran", "ran", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const wf::ProgramResult result = Run(c.options);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(Lines(result.out).size(), 1u) << result.out;
    const Parsed report(result.out);
    EXPECT_EQ(report.String("name"), image);
    EXPECT_EQ(report.String("output"), env / "photo-targetted.tif");
    JsonObject* difference = report.Member("difference");
    EXPECT_EQ(report.Number(difference, "mean"), mean);
    EXPECT_EQ(report.Number(difference, "p95"), p95);
    EXPECT_EQ(report.Number(difference, "max"), max);
    EXPECT_EQ(report.Number(difference, "percent_above_2"), above);
    // Written as the text line writes them, not to 17 digits.
    char figure[32];
    std::snprintf(figure, sizeof figure, "\"mean\":%g,", mean);
    EXPECT_NE(result.out.find(figure), std::string::npos) << figure << " in " << result.out;
    JsonObject* ink = report.Member("ink_max");
    EXPECT_EQ(report.Number(ink, "normal"), normal);
    EXPECT_EQ(report.Number(ink, "devicelink"), devicelink);
    JsonObject* tools = report.Member("tools");
    EXPECT_EQ(report.String(tools, "tiffgamut"), c.tiffgamut);
    EXPECT_EQ(report.String(tools, "collink"), c.collink);
    if (c.cachekey) {
      const std::string key = report.String("cache_key");
      EXPECT_TRUE(g_file_test((env.home + "/.cache/vellumine/" + key + ".link").c_str(),
                              G_FILE_TEST_IS_REGULAR))
          << key;
    } else {
      EXPECT_TRUE(report.IsNull("cache_key"));
    }
    JsonObject* seconds = report.Member("seconds");
    for (const char* step : {"stage", "digest", "tiffgamut", "collink", "convert", "report"})
      EXPECT_GE(report.Number(seconds, step), 0) << step;
    // No key, no digest.
    if (!c.cachekey) {
      EXPECT_EQ(report.Number(seconds, "digest"), 0);
    }
    if (std::string(c.collink) == "cached") {
      EXPECT_EQ(report.Number(seconds, "tiffgamut"), 0);
      EXPECT_EQ(report.Number(seconds, "collink"), 0);
    }
  }

  cms_fixtures::WriteBytes(link, cms_fixtures::DeviceLink(cmsCreate_sRGBProfile(), TYPE_RGB_16,
                                                         cmsCreate_sRGBProfile(), TYPE_RGB_16));
  const wf::ProgramResult rgb = Run({"-o", wf::kSRGBv2Profile, "--report=json"});
  ASSERT_EQ(rgb.status, 0) << rgb.err;
  EXPECT_TRUE(Parsed(rgb.out).IsNull("ink_max")) << rgb.out;
}

// Names with a quote, a newline, a backslash, an escape character or a byte
// that is no UTF-8 give one valid line each, naming the image as stderr does.
TEST_F(QuietReportTest, HostileNamesGiveValidJSONLines) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"say \"cheese\"\nnow.tif", "say \"cheese\"\\nnow.tif"},
      {"back\\slash.tif", "back\\slash.tif"},
      {"esc\033[31m.tif", "esc\\x1b[31m.tif"},
      {"latin\xe9.tif", "latin\\xe9.tif"},
  };
  std::vector<std::string> images;
  for (const Case& c : cases) {
    images.push_back(env / c.name);
    wf::WritePhotoTIFF(images.back(), 8, 6, 16);
  }
  const wf::ProgramResult result = Run({"-q", "--report=json"}, images);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(g_utf8_validate(result.out.data(), gssize(result.out.size()), nullptr));
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), std::size(cases)) << result.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].shown);
    const Parsed report(lines[i]);
    EXPECT_EQ(report.String("name"), env / cases[i].shown);
  }
}

// With -j each image's line comes out whole, and -q reaches the images' own
// processes: nothing at all on stderr.
TEST_F(QuietReportTest, ParallelRunsGiveOneWholeLinePerImage) {
  const std::string second = env / "second.tif";
  wf::WritePhotoTIFF(second, 20, 10, 16);
  const wf::ProgramResult result = Run({"-q", "-j", "2", "--report=json"}, {image, second});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  std::vector<std::string> names;
  for (const std::string& line : lines) names.push_back(Parsed(line).String("name"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{image, second}));
}

// A log of the run holds an object for every image, the failed one with its
// error and no output, each saying what the conversion was asked to be:
// the target, collink's intent and viewing conditions, the ink controls;
// alike in one process and with -j.
TEST_F(QuietReportTest, JSONReportHasFailuresAndTheConversionAskedFor) {
  const std::string broken = env / "broken.tif";
  wf::WriteBytes(broken, std::vector<std::uint8_t>(64, 'x'));
  cmsHPROFILE printer = cmsOpenProfileFromFile(wf::kPrinterProfile, "r");
  ASSERT_TRUE(printer);
  char description[256] = "";
  cmsGetProfileInfoASCII(printer, cmsInfoDescription, "en", "US", description, sizeof description);
  cmsCloseProfile(printer);
  ASSERT_STRNE(description, "");

  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const wf::ProgramResult result = Run({"-q", "-j", jobs, "--report=json", "-s", "pe", "-d", "pp",
                                          "--ink-limit", "300", "--black", "z"},
                                         {image, broken});
    EXPECT_EQ(result.status, 1) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    int failures = 0;
    for (const std::string& line : lines) {
      const Parsed report(line);
      const bool failed = report.String("name") == broken;
      SCOPED_TRACE(report.String("name"));
      if (failed) {
        ++failures;
        const std::string error = report.String("error");
        EXPECT_NE(error, "(none)");
        EXPECT_NE(result.err.find(error), std::string::npos) << error << " in " << result.err;
        EXPECT_TRUE(report.IsNull("output"));
        EXPECT_TRUE(report.IsNull("difference"));
        EXPECT_FALSE(json_object_has_member(report.object, "seconds"));
      } else {
        EXPECT_EQ(report.String("name"), image);
        EXPECT_FALSE(json_object_has_member(report.object, "error"));
        EXPECT_EQ(report.String("output"), env / "photo-targetted.tif");
        EXPECT_NE(report.Member("difference"), nullptr);
      }
      JsonObject* target = report.Member("target");
      EXPECT_EQ(report.String(target, "description"), description);
      EXPECT_EQ(report.String(target, "path"), wf::kPrinterProfile);
      EXPECT_EQ(report.String("intent"), "p");
      JsonObject* conditions = report.Member("viewing_conditions");
      EXPECT_EQ(report.String(conditions, "source"), "pe");
      EXPECT_EQ(report.String(conditions, "dest"), "pp");
      EXPECT_EQ(json_object_get_int_member(report.object, "ink_limit"), 300);
      EXPECT_EQ(report.String("black_generation"), "z");
    }
    EXPECT_EQ(failures, 1);
  }

  // Ink controls given for a target that is not CMYK are dropped: null.
  cms_fixtures::WriteBytes(link, cms_fixtures::DeviceLink(cmsCreate_sRGBProfile(), TYPE_RGB_16,
                                                         cmsCreate_sRGBProfile(), TYPE_RGB_16));
  const wf::ProgramResult rgb =
      Run({"-q", "--report=json", "-o", wf::kSRGBv2Profile, "--ink-limit", "300", "--black", "z"});
  ASSERT_EQ(rgb.status, 0) << rgb.err;
  const Parsed report(rgb.out);
  EXPECT_EQ(report.String(report.Member("target"), "path"), wf::kSRGBv2Profile);
  EXPECT_TRUE(report.IsNull("ink_limit")) << rgb.out;
  EXPECT_TRUE(report.IsNull("black_generation")) << rgb.out;
}
