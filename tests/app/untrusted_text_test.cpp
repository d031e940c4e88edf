// Text from outside the program on stderr: file names and the descriptions
// embedded profiles carry reach it with their control characters escaped and
// long descriptions cut, so that a name can neither drive the terminal nor
// break the "IMAGE: " prefix of the lines of a -j run.

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "support/cms_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

// The terminal title is set, then 1 MB more.
const std::string kDescription = "\x1b]0;owned\x07" + std::string(1 << 20, 'd');

// sRGB described by kDescription.
cms_fixtures::Bytes DescribedSRGB() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", kDescription.c_str());
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  return cms_fixtures::SaveProfile(profile, 2.1);
}

std::string BuildOutput(const std::string& image) {
  return image.substr(0, image.rfind('.')) + "-targetted.tif";
}

// The lines of `text`, a carriage return (after the spinner) ending one too.
std::vector<std::string> Lines(std::string text) {
  std::replace(text.begin(), text.end(), '\r', '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Bytes below 0x20 other than the line ends and the spinner's carriage
// returns, DEL and the lone C1 bytes, as "\xHH" for the failure message.
std::string ControlBytes(const std::string& text) {
  std::string found;
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7f || c == 0x9b) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      found += hex;
    }
  return found;
}

}  // namespace

TEST(UntrustedText, NamesAndDescriptionsAreEscapedAndCut) {
  wf::WorkflowEnv env;
  const std::string record = env.root + "/record", link = env.root + "/link.icc";
  const std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
  wf::WriteRecordingTool(gamuttool, record, wf::FakeTIFFGamutTail());
  wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(link));

  // A line break and a screen clear in the name, the description's title
  // sequence in its profile.
  const std::string hostile = env / "a\nIMAGE: b\x1b[2J.tif";
  const std::string shownhostile = env.work + "/a\\nIMAGE: b\\x1b[2J.tif";
  wf::WritePhotoTIFF(hostile, 12, 8, 8, DescribedSRGB());
  const std::string plain = env / "plain.tif";
  wf::WritePhotoTIFF(plain, 12, 8, 8);
  const std::string folder = env / "dir\x1b[31m";
  g_mkdir(folder.c_str(), 0700);

  const std::string usingline = "Using profile \\x1b]0;owned\\x07" + std::string(190, 'd') + "...";
  struct Case {
    const char* what;
    std::vector<std::string> words;  // options and images
    std::string error;               // the closing "Error: " line, "" none
  };
  const Case cases[] = {
      {"one at a time", {hostile}, ""},
      {"two at once", {"-j", "2", hostile, plain}, ""},
      {"a directory's name in the error", {folder},
       "Error: " + env.work + "/dir\\x1b[31m is a directory, not an image file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hostile::Launch launch;
    launch.argv = {VELLUMINE_BINARY, "-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile, "--verbose"};
    launch.argv.insert(launch.argv.end(), c.words.begin(), c.words.end());
    hostile::Child child = hostile::Start(launch);
    hostile::Ended ended = hostile::Wait(child, 60);
    const std::string& out = ended.output;
    EXPECT_EQ(ControlBytes(out), "") << out.substr(0, 4000);
    const std::vector<std::string> lines = Lines(out);
    if (!c.error.empty()) {
      EXPECT_EQ(ended.status, 1) << out;
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.error);
      continue;
    }
    ASSERT_EQ(ended.status, 0) << out.substr(0, 4000);
    EXPECT_TRUE(g_file_test(BuildOutput(hostile).c_str(), G_FILE_TEST_IS_REGULAR));
    const bool parallel = c.words[0] == "-j";
    const std::string prefix = parallel ? shownhostile + ": " : "";
    int using_lines = 0, loading_lines = 0;
    for (const auto& line : lines) {
      EXPECT_NE(line.rfind("IMAGE: ", 0), 0u) << "a name broke a line";
      if (parallel && line.find("Loading filename: ") != std::string::npos) {
        EXPECT_TRUE(line.rfind(prefix, 0) == 0 || line.rfind(plain + ": ", 0) == 0)
            << "a line of no image: " << line.substr(0, 300);
      }
      using_lines += line == prefix + usingline;
      loading_lines += line == prefix + "Loading filename: " + shownhostile;
    }
    EXPECT_EQ(using_lines, 1) << out.substr(0, 4000);
    EXPECT_EQ(loading_lines, 2) << out.substr(0, 4000);
    EXPECT_LT(out.size(), 100'000u) << "the description was shown whole";
    g_remove(BuildOutput(hostile).c_str());
    g_remove(BuildOutput(plain).c_str());
  }
}
