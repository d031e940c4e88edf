// What a batch run writes where: stdout holds the report and nothing else,
// so that a print shop can keep it as its log; everything else is on stderr.

#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "support/cms_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

class OutputStreamsTest : public ::testing::Test {
protected:
  void SetUp() override {
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    wf::WriteRecordingTool(gamuttool, record, wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(link));
    for (const auto& image : images) wf::WritePhotoTIFF(image, 24, 16, 16);
  }
  wf::ProgramResult Run(const std::vector<std::string>& more) const {
    std::vector<std::string> args = {"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile, "--no-cache"};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), images.begin(), images.end());
    return wf::RunVellumine(args);
  }

  wf::WorkflowEnv env;
  std::string record = env.root + "/record";
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string link = env.root + "/link.icc";
  std::vector<std::string> images = {env / "one.tif", env / "two.tif"};
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

}  // namespace

// Also with GLib's debug messages on, which GLib would otherwise write to
// stdout.
TEST_F(OutputStreamsTest, StdoutHoldsExactlyTheReport) {
  g_setenv("G_MESSAGES_DEBUG", "all", TRUE);
  const struct {
    const char* what;
    std::vector<std::string> options;
    const char* start;  // how each report line starts after the image's name; nullptr no report
  } cases[] = {
      {"no report", {}, nullptr},
      {"no report, -j", {"-j", "2"}, nullptr},
      {"text report", {"--report"}, ": "},
      {"text report, -j", {"--report", "-j", "2"}, ": "},
      {"JSON report", {"--report=json"}, nullptr},
      {"JSON report, -j", {"--report=json", "-j", "2"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const wf::ProgramResult result = Run(c.options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err, "");
    const bool report = c.options.size() > 0 && c.options[0].rfind("--report", 0) == 0;
    if (!report) {
      EXPECT_EQ(result.out, "");
      continue;
    }
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), images.size()) << result.out;
    for (const auto& line : lines) {
      if (c.start) {
        const bool ofanimage = line.rfind(images[0] + c.start, 0) == 0 || line.rfind(images[1] + c.start, 0) == 0;
        EXPECT_TRUE(ofanimage) << line;
      } else {
        EXPECT_EQ(line.rfind("{", 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
      }
    }
  }
  g_unsetenv("G_MESSAGES_DEBUG");
}

// The developer's trace only with --verbose, which -j's image runs are given
// too; by default what a user reads: each tool's command line and the
// devicelink's patience message once an image.
TEST_F(OutputStreamsTest, TraceLinesOnlyWithVerbose) {
  const char* const trace[] = {"Saving buffer: 0x", "In TIFFStrip constructor", "Stripsize = ", "Reading strip",
                               "Allocating ", "Loading filename: ", "Extension: ", "TIFF Samples per pixel",
                               "Samples per row", "Got image with dimensions", "A total of ", "Resolution: "};
  // The message's last line; with -j every line starts with the image's name.
  const std::string patience = "Please be patient!\n";
  for (const std::vector<std::string>& jobs : {std::vector<std::string>{}, std::vector<std::string>{"-j", "2"}}) {
    for (const bool verbose : {false, true}) {
      SCOPED_TRACE(std::string(jobs.empty() ? "one at a time" : "-j 2") + (verbose ? ", --verbose" : ""));
      std::vector<std::string> options = jobs;
      if (verbose) options.push_back("--verbose");
      const wf::ProgramResult result = Run(options);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, "");
      for (const char* line : trace) EXPECT_EQ(result.err.find(line) != std::string::npos, verbose) << line;
      EXPECT_EQ(wf::Count(result.err, "Calling command:" + gamuttool), images.size()) << result.err;
      EXPECT_EQ(wf::Count(result.err, patience), images.size() * (verbose ? 2 : 1)) << result.err;
    }
  }
  // -q still has the last word.
  const wf::ProgramResult quiet = Run({"-q", "--verbose"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}
