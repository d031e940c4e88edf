// Every way a batch run can fail: the exact message after "Error: ", exit
// status 1, nothing left in the temporary directory, no output written and an
// earlier output of the same name untouched.

#include <algorithm>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "support/cms_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

enum class Collink { Devicelink, Exit1, PrinterProfile, NoFile };
enum class Image { WithProfile, WithoutProfile, Garbage };

// One way to fail: what is withheld or spoilt, the message it must give and how far the run may
// get before it stops.
struct Case {
  const char* what;
  bool gamuttoolmissing;
  Collink collink;
  Image image;
  bool destination;
  std::string settings;
  // After "Error: ", with $G and $L for the tools' paths; empty: any loader
  // message. Without a closing "\n" it only has to begin the line.
  std::string message;
  // 0 means the run must stop before either tool has run, 2 that tiffgamut and collink both ran
  // and the failure came from collink's result.
  int toolruns;         // how many tool runs the record must show
};

}  // namespace

// Each case breaks one thing in an otherwise complete run, then checks the same aftermath for all
// of them: status, message, tool runs, temporary files and the earlier output.
TEST(WorkflowFailure, EndsTheRunWithItsMessageAndLeavesNothingBehind) {
  const std::vector<Case> cases = {
      {"missing tiffgamut", true, Collink::Devicelink, Image::WithProfile, true, "",
       "Gamut generation failed: $G could not be run: No such file or directory\n", 0},
      {"collink exits 1", false, Collink::Exit1, Image::WithProfile, true, "",
       "DeviceLink generation failed: $L ended with exit status 1\n", 2},
      {"collink exits 0 without a file", false, Collink::NoFile, Image::WithProfile, true, "",
       "DeviceLink generation failed: $L wrote no /", 2},
      {"collink writes a printer profile", false, Collink::PrinterProfile, Image::WithProfile,
       true, "", "The profile we just created doesn't seem to be a device link.\n", 2},
      {"no destination profile", false, Collink::Devicelink, Image::WithProfile, false, "",
       "Please choose a destination profile!\n", 0},
      {"no embedded profile and no source profile", false, Collink::Devicelink,
       Image::WithoutProfile, true, "[ColourMangement]\nDefaultRGBProfile=nothing-here.icc\n",
       "Can't open source profile\n", 0},
      {"unreadable image", false, Collink::Devicelink, Image::Garbage, true, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wf::WorkflowEnv env;
    if (!c.settings.empty())
      wf::WriteBytes(env.home + "/.velluminerc", {c.settings.begin(), c.settings.end()});
    std::string record = env.root + "/record";
    // The missing tool gets a path at which nothing is ever created. The same path is put in place
    // of $G in the expected message.
    std::string gamuttool = env.root + (c.gamuttoolmissing ? "/no-such-tiffgamut" : "/tiffgamut");
    std::string linktool = env.root + "/collink";
    if (!c.gamuttoolmissing) wf::WriteRecordingTool(gamuttool, record, wf::FakeTIFFGamutTail());
    std::string produced = env.root + "/produced.icc";
    switch (c.collink) {
      case Collink::Devicelink:
        cms_fixtures::WriteBytes(produced, cms_fixtures::RGBToCMYKDeviceLink());
        wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(produced));
        break;
      case Collink::PrinterProfile:
        wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(wf::kPrinterProfile));
        break;
      case Collink::Exit1:
        wf::WriteRecordingTool(linktool, record, "exit 1");
        break;
      case Collink::NoFile:
        wf::WriteRecordingTool(linktool, record, "exit 0");
        break;
    }
    std::string image = env / "photo.tif";
    // The first four bytes are a valid little-endian TIFF header, but the directory offset that
    // follows, 0x09090909, lies far beyond the 11 bytes of the file. The loader therefore fails
    // after the format has been recognised.
    if (c.image == Image::Garbage)
      wf::WriteBytes(image, {'I', 'I', 42, 0, 9, 9, 9, 9, 1, 2, 3});
    else
      wf::WritePhotoTIFF(image, 16, 12, 16,
                         c.image == Image::WithProfile ? wf::ReadBytes(wf::kSRGBv2Profile)
                                                       : std::vector<std::uint8_t>{});
    // Put where the program would write its result. The bytes are no TIFF, so even a partly
    // written output would show as a difference.
    const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    wf::WriteBytes(env / "photo-targetted.tif", earlier);

    std::vector<std::string> args = {"-t", gamuttool, "-l", linktool};
    if (c.destination) args.insert(args.end(), {"-o", wf::kPrinterProfile});
    args.push_back(image);
    wf::ProgramResult result = wf::RunVellumine(args);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(wf::Count(result.err, "Error: "), 1u) << result.err;
    // A tool's failure is told by that line alone.
    EXPECT_LE(wf::Count(result.err, "generation failed"), 1u) << result.err;
    if (!c.message.empty()) {
      std::string message = c.message;
      // Both marks are two characters long, hence the 2. Only the first occurrence of each is
      // replaced, and a message without marks stays as it is.
      for (const auto& [mark, path] : {std::pair{"$G", gamuttool}, std::pair{"$L", linktool}})
        if (std::size_t at = message.find(mark); at != std::string::npos) message.replace(at, 2, path);
      EXPECT_NE(result.err.find("Error: " + message), std::string::npos) << result.err;
    }
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> recorded = wf::ReadLines(record);
    // Counts the closing lines instead of splitting the record, as only the number of runs matters
    // here.
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "--"), c.toolruns);
    EXPECT_TRUE(env.TempEntries().empty());
    EXPECT_EQ(wf::ReadBytes(env / "photo-targetted.tif"), earlier);
    // Looks at the whole working directory, so that a partial output left under another name is
    // noticed too.
    EXPECT_EQ(wf::DirectoryNames(env.work), (std::vector<std::string>{"photo-targetted.tif", "photo.tif"}));
  }
}
