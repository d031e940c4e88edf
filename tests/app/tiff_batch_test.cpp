// Batch runs with stand-in Argyll tools over the TIFF files people have:
// tiled 16-bit files with their own profile, alpha, orientation, padded
// profiles, and PostScript that fails after its page.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "support/cms_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/tiff_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kAdobeRGB = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// Deterministic 16-bit samples that use the whole range, not only the high bytes.
std::vector<std::uint16_t> Samples(std::size_t count) {
  std::vector<std::uint16_t> samples(count);
  unsigned state = 7;
  for (auto& s : samples) {
    state = state * 1103515245u + 12345u;
    s = static_cast<std::uint16_t>(state >> 13);
  }
  return samples;
}

std::vector<std::uint16_t> As16(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The stand-in tiffgamut keeps the profile and the image copy it was given
// (its last two arguments); the stand-in collink hands out a real
// RGB-to-CMYK devicelink.
class TIFFBatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    wf::WriteRecordingTool(gamuttool, record,
                           "for a in \"$@\"; do profile=$image; image=$a; done\n"
                           "cp \"$profile\" '" + env.root + "/seen.icc'\n"
                           "cp \"$image\" '" + env.root + "/seen.tif'\n" +
                               wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(link));
  }
  wf::ProgramResult Run(const std::string& image, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(image);
    return wf::RunVellumine(args);
  }

  wf::WorkflowEnv env;
  std::string record = env.root + "/record";
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string link = env.root + "/link.icc";
};

}  // namespace

// Tiled files were once left to the 8-bit GdkPixbuf fallback, which lost
// their profile: a 16-bit Adobe RGB file converted as 8-bit sRGB.
TEST_F(TIFFBatchTest, TiledSixteenBitFileKeepsItsProfileAndItsDepth) {
  const std::vector<std::uint16_t> samples = Samples(45 * 37 * 3);
  const TIFFFixture tiled{.width = 45, .height = 37, .photometric = PHOTOMETRIC_RGB, .samplesperpixel = 3,
                          .bitspersample = 16, .compression = COMPRESSION_ADOBE_DEFLATE, .tiled = true,
                          .tilewidth = 32, .tilelength = 16, .icc = wf::ReadBytes(kAdobeRGB),
                          .data = tiff_fixture_bytes(samples)};
  write_tiff_fixture(env / "scan.tif", tiled);

  wf::ProgramResult result = Run(env / "scan.tif");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(wf::ReadBytes(env.root + "/seen.icc"), tiled.icc);
  wf::TIFFImage seen = wf::ReadTIFF(env.root + "/seen.tif");
  EXPECT_EQ(seen.bitspersample, 16);
  EXPECT_EQ(seen.samples, samples);
  wf::TIFFImage output = wf::ReadTIFF(env / "scan-targetted.tif");
  EXPECT_EQ(output.width, 45);
  EXPECT_EQ(output.height, 37);
  EXPECT_EQ(output.bitspersample, 16);
  EXPECT_EQ(output.samplesperpixel, 4);
  EXPECT_EQ(output.icc, wf::ReadBytes(wf::kPrinterProfile));
  EXPECT_TRUE(env.TempEntries().empty());
}

// An RGBA file once failed at the very end, when the writer refused CMYK
// with alpha; a portrait photograph lost the orientation that turns it.
TEST_F(TIFFBatchTest, AlphaAndOrientationReachTheOutput) {
  const std::vector<std::uint16_t> samples = Samples(20 * 10 * 4);
  const TIFFFixture rgba{.width = 20, .height = 10, .photometric = PHOTOMETRIC_RGB, .samplesperpixel = 4,
                        .bitspersample = 16, .orientation = ORIENTATION_RIGHTTOP,
                        .data = tiff_fixture_bytes(samples)};
  write_tiff_fixture(env / "portrait.tif", rgba);

  wf::ProgramResult result = Run(env / "portrait.tif");
  ASSERT_EQ(result.status, 0) << result.err;
  TIFFContents output = read_tiff_fixture(env / "portrait-targetted.tif");
  EXPECT_EQ(output.photometric, PHOTOMETRIC_SEPARATED);
  EXPECT_EQ(output.samplesperpixel, 5);
  EXPECT_EQ(output.bitspersample, 16);
  EXPECT_EQ(output.extrasamples, std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA});
  EXPECT_EQ(output.orientation, ORIENTATION_RIGHTTOP);
  // The rows are not turned, and each pixel's alpha is carried unchanged.
  std::vector<std::uint16_t> written;
  for (const auto& strip : output.strips) {
    std::vector<std::uint16_t> part = As16(strip);
    written.insert(written.end(), part.begin(), part.end());
  }
  ASSERT_EQ(written.size(), 20u * 10 * 5);
  for (std::size_t p = 0; p < 200; ++p) ASSERT_EQ(written[p * 5 + 4], samples[p * 4 + 3]) << p;
  // The analysis copy is flattened.
  EXPECT_EQ(wf::ReadTIFF(env.root + "/seen.tif").samplesperpixel, 3);
}

// Premultiplied colours were taken for true ones: dark under low alpha in
// the analysis copy and in the output. A file with associated alpha must
// give what the same pixels stored unassociated give, and the output says
// unassociated.
TEST_F(TIFFBatchTest, AssociatedAlphaConvertsAsItsTrueColours) {
  std::vector<std::uint16_t> premultiplied = Samples(16 * 8 * 4), unassociated(premultiplied.size());
  for (std::size_t p = 0; p < premultiplied.size(); p += 4) {
    const std::uint32_t alpha = premultiplied[p + 3];
    unassociated[p + 3] = static_cast<std::uint16_t>(alpha);
    for (std::size_t c = 0; c < 3; ++c) {
      premultiplied[p + c] = static_cast<std::uint16_t>(premultiplied[p + c] * alpha / 65535);
      unassociated[p + c] = alpha == 0 ? 0
                                       : static_cast<std::uint16_t>(std::min<std::uint32_t>(
                                           65535, (premultiplied[p + c] * 65535u + alpha / 2) / alpha));
    }
  }
  TIFFFixture file{.width = 16, .height = 8, .photometric = PHOTOMETRIC_RGB, .samplesperpixel = 4,
                   .bitspersample = 16, .extrasamples = {EXTRASAMPLE_ASSOCALPHA},
                   .data = tiff_fixture_bytes(premultiplied)};
  write_tiff_fixture(env / "assoc.tif", file);
  file.extrasamples = {EXTRASAMPLE_UNASSALPHA};
  file.data = tiff_fixture_bytes(unassociated);
  write_tiff_fixture(env / "unassoc.tif", file);

  std::vector<std::vector<std::uint16_t>> seen, written;
  for (const char* name : {"assoc", "unassoc"}) {
    wf::ProgramResult result = Run(env / (std::string(name) + ".tif"));
    ASSERT_EQ(result.status, 0) << result.err;
    seen.push_back(wf::ReadTIFF(env.root + "/seen.tif").samples);
    TIFFContents output = read_tiff_fixture(env / (std::string(name) + "-targetted.tif"));
    EXPECT_EQ(output.extrasamples, std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA}) << name;
    written.emplace_back();
    for (const auto& strip : output.strips) {
      std::vector<std::uint16_t> part = As16(strip);
      written.back().insert(written.back().end(), part.begin(), part.end());
    }
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(written[0], written[1]);
}

// Some writers pad a profile to an even length. The profile is used, and
// what the tools get is the profile itself, without the padding.
TEST_F(TIFFBatchTest, PaddedProfilesAreStagedAsTheirDeclaredBytes) {
  const Bytes profile = wf::ReadBytes(kAdobeRGB);
  Bytes padded = profile;
  padded.insert(padded.end(), {0, 0});
  const std::vector<std::uint16_t> samples = Samples(8 * 4 * 3);
  TIFFFixture photo{.width = 8, .height = 4, .photometric = PHOTOMETRIC_RGB, .samplesperpixel = 3,
                    .bitspersample = 16, .data = tiff_fixture_bytes(samples)};

  // Embedded in the file.
  photo.icc = padded;
  write_tiff_fixture(env / "padded.tif", photo);
  wf::ProgramResult result = Run(env / "padded.tif");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("Warning: ignoring"), std::string::npos) << result.err;
  EXPECT_EQ(wf::ReadBytes(env.root + "/seen.icc"), profile);

  // Given with -p for an untagged file.
  photo.icc.clear();
  write_tiff_fixture(env / "untagged.tif", photo);
  wf::WriteBytes(env.root + "/padded.icc", padded);
  result = Run(env / "untagged.tif", {"-p", env.root + "/padded.icc"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(wf::ReadBytes(env.root + "/seen.icc"), profile);
  EXPECT_TRUE(env.TempEntries().empty());
}

TEST_F(TIFFBatchTest, PostScriptThatFailsAfterItsPageConverts) {
  const std::string late = "%!PS\n<< /PageSize [14.4 7.2] >> setpagedevice\n"
                           "1 0 0 setrgbcolor 0 0 14.4 7.2 rectfill\nshowpage\nstrayoperator\n";
  jpegfix::write_bytes(env / "late.ps", Bytes(late.begin(), late.end()));
  wf::ProgramResult result = Run(env / "late.ps");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Warning: Ghostscript ended with exit status 1 on " + env / "late.ps" +
                            " after rendering page 1, which is used\n"),
            std::string::npos)
      << result.err;
  wf::TIFFImage output = wf::ReadTIFF(env / "late-targetted.tif");
  EXPECT_EQ(output.width, 72);
  EXPECT_EQ(output.height, 36);
  EXPECT_EQ(output.samplesperpixel, 4);
  EXPECT_TRUE(env.TempEntries().empty());
}
