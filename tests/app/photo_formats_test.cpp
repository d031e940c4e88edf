// Photographs as people have them (16-bit and palette PNG, Photoshop CMYK
// JPEG, HEIC and AVIF from phones, WebP) through batch mode with stand-in
// Argyll tools: the file's own profile is the one the tools get, 16 bits
// reach the analysis copy where the file has them, and the output is the
// printer's 16-bit CMYK.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiff.h>

#include "support/cms_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/tiff_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

// Both profiles the tests embed, a98.icc and default_cmyk.icc, are read from this directory, so
// the tests need it on the machine.
constexpr const char* kGS = "/usr/share/color/icc/ghostscript";


std::vector<std::uint8_t> CMYKDeviceLink() {
  const std::string path = std::string(kGS) + "/default_cmyk.icc";
  cmsHPROFILE in = cmsOpenProfileFromFile(path.c_str(), "r");
  cmsHPROFILE out = cmsOpenProfileFromFile(path.c_str(), "r");
  cmsHTRANSFORM transform = cmsCreateTransform(in, TYPE_CMYK_16, out, TYPE_CMYK_16, INTENT_PERCEPTUAL, 0);
  // The transform keeps what it needs of both profiles, so they can be closed at once; the
  // transform itself must live until the link has been made from it.
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  cmsHPROFILE link = cmsTransform2DeviceLink(transform, 4.3, 0);
  cmsDeleteTransform(transform);
  return cms_fixtures::SaveProfile(link, 4.3);
}

// What Convert checks after a run. An empty `profile` switches from comparing bytes to searching
// the description, and an empty `copy` skips the sample check. The tests fill it by position, so
// the order of the fields matters.
struct Expected {
  std::vector<std::uint8_t> profile;  // the bytes the tools get; empty: see `description`
  std::string description;            // of a profile the loader built
  int width, height;
  std::vector<std::uint16_t> copy;    // the analysis copy's samples, when checked
};

class PhotoFormatsTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* kind : {"rgb", "cmyk"}) {
      const std::string link = env_.root + "/" + kind + "_link.icc";
      cms_fixtures::WriteBytes(link, std::string(kind) == "rgb" ? cms_fixtures::RGBToCMYKDeviceLink()
                                                                 : CMYKDeviceLink());
      // The source profile is the third argument from the end.
      wf::WriteRecordingTool(env_.root + "/collink_" + kind, record,
                             "n=$#; i=0; for a in \"$@\"; do i=$((i+1)); [ $i -eq $((n-2)) ] && src=$a; "
                             "done\ncp \"$src\" '" + env_.root + "/seen_src.icc'\n" +
                                 wf::FakeCollinkTail(link));
    }
    // The loop leaves the last argument in `last`: the analysis copy, saved as seen.tif.
    wf::WriteRecordingTool(gamuttool, record,
                           "for a in \"$@\"; do last=$a; done\ncp \"$last\" '" + env_.root +
                               "/seen.tif'\n" + wf::FakeTIFFGamutTail());
  }

  // The image must already be written under `name`, and `link` must be "rgb" or "cmyk" to match
  // its colour space, since it selects one of the two collinks made in SetUp.
  void Convert(const std::string& name, const char* link, const Expected& expected) {
    SCOPED_TRACE(name);
    const std::string image = env_ / name;
    wf::ProgramResult result = wf::RunVellumine({"-t", gamuttool, "-l", env_.root + "/collink_" + link,
                                                 "-o", wf::kPrinterProfile, image});
    ASSERT_EQ(result.status, 0) << result.err;
    // A fallback need not change the exit status, so its message is looked for separately.
    EXPECT_EQ(result.err.find("falling back"), std::string::npos) << result.err;
    EXPECT_TRUE(env_.TempEntries().empty());

    const std::vector<std::uint8_t> seen = wf::ReadBytes(env_.root + "/seen_src.icc");
    if (!expected.profile.empty()) {
      EXPECT_EQ(seen, expected.profile);
    } else {
      // A profile built by the loader has no reference bytes here, so it is recognised by part of
      // its description.
      cmsHPROFILE profile = cmsOpenProfileFromMem(seen.data(), cmsUInt32Number(seen.size()));
      ASSERT_NE(profile, nullptr);
      // Starts empty, so that a profile without a description fails the search below instead of
      // exposing unset bytes.
      char text[256] = "";
      cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
      EXPECT_NE(std::string(text).find(expected.description), std::string::npos) << text;
      cmsCloseProfile(profile);
    }

    wf::TIFFImage copy = wf::ReadTIFF(env_.root + "/seen.tif");
    // Holds for 8-bit sources too: the copy is 16-bit whatever the file's depth.
    EXPECT_EQ(copy.bitspersample, 16);
    if (!expected.copy.empty()) {
      EXPECT_EQ(copy.samples, expected.copy);
    }

    const std::string stem = name.substr(0, name.rfind('.'));
    wf::TIFFImage output = wf::ReadTIFF(env_ / (stem + "-targetted.tif"));
    EXPECT_EQ(output.width, expected.width);
    EXPECT_EQ(output.height, expected.height);
    EXPECT_EQ(output.bitspersample, 16);
    EXPECT_EQ(output.samplesperpixel, 4);
    EXPECT_EQ(output.icc, wf::ReadBytes(wf::kPrinterProfile));
  }

  // Must stay the first member: the initialisers of the two below read its root.
  wf::WorkflowEnv env_;
  std::string record = env_.root + "/record";
  std::string gamuttool = env_.root + "/tiffgamut";
};

// Serves both as the profile embedded in the fixtures and as the one expected back from the tools.
const std::vector<std::uint8_t> kAdobeRGB = wf::ReadBytes(std::string(kGS) + "/a98.icc");

TEST_F(PhotoFormatsTest, SixteenBitPNGKeepsItsProfileAndPrecision) {
  photofix::PNGFixture png;
  png.width = 12;
  png.height = 8;
  png.bitdepth = 16;
  png.icc = kAdobeRGB;
  photofix::write_png(env_ / "scan.png", png);
  Convert("scan.png", "rgb", {kAdobeRGB, "", 12, 8, photofix::png_fixture_samples(png)});
}

// A phone's portrait cut-out: alpha and orientation reach the output, the
// rows unturned and every pixel's alpha unchanged.
TEST_F(PhotoFormatsTest, AlphaAndOrientationOfAPNGReachTheOutput) {
  photofix::PNGFixture png;
  png.width = 12;
  png.height = 8;
  // Colour type 6 is RGB with alpha, four samples a pixel.
  png.colourtype = 6;
  png.bitdepth = 16;
  png.icc = kAdobeRGB;
  png.exif = photofix::exif_block(6);
  photofix::write_png(env_ / "cutout.png", png);
  const std::vector<std::uint16_t> samples = photofix::png_fixture_samples(png);
  // Convert is not used here because it expects four samples a pixel, while this output has CMYK
  // plus alpha.
  wf::ProgramResult result = wf::RunVellumine(
      {"-t", gamuttool, "-l", env_.root + "/collink_rgb", "-o", wf::kPrinterProfile, env_ / "cutout.png"});
  ASSERT_EQ(result.status, 0) << result.err;

  const TIFFContents tags = read_tiff_fixture(env_ / "cutout-targetted.tif");
  EXPECT_EQ(tags.extrasamples, std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA});
  EXPECT_EQ(tags.orientation, 6);
  const wf::TIFFImage output = wf::ReadTIFF(env_ / "cutout-targetted.tif");
  ASSERT_EQ(output.samplesperpixel, 5);
  ASSERT_EQ(output.samples.size(), 12u * 8 * 5);
  // Alpha comes last in each pixel: for pixel 1, output sample 9 is compared with PNG sample 7.
  for (std::size_t p = 0; p < 12 * 8; ++p) ASSERT_EQ(output.samples[p * 5 + 4], samples[p * 4 + 3]) << p;
  // The tools measured the flattened picture.
  EXPECT_EQ(wf::ReadTIFF(env_.root + "/seen.tif").samplesperpixel, 3);
}

TEST_F(PhotoFormatsTest, PalettePNGs) {
  photofix::PNGFixture palette;
  palette.colourtype = 3;
  palette.bitdepth = 8;
  // Forty RGB entries; the largest value is 119 * 2 = 238, so none wraps.
  for (int i = 0; i < 3 * 40; ++i) palette.palette.push_back(std::uint8_t(i * 2));
  palette.icc = kAdobeRGB;
  photofix::write_png(env_ / "palette.png", palette);
  Convert("palette.png", "rgb", {kAdobeRGB, "", 5, 3, {}});

  // Interlaced, at 4 bits, with an sRGB chunk: the built-in sRGB goes.
  palette.bitdepth = 4;
  // A 4-bit index reaches only 16 entries.
  palette.palette.resize(3 * 16);
  palette.interlaced = true;
  palette.icc.clear();
  palette.srgb = true;
  photofix::write_png(env_ / "small.png", palette);
  Convert("small.png", "rgb", {{}, "sRGB", 5, 3, {}});
}

TEST_F(PhotoFormatsTest, PhotoshopCMYKJPEGConvertsAsCMYK) {
  jpegfix::JPEGFixture cmyk;
  cmyk.components = 4;
  cmyk.width = 16;
  cmyk.height = 8;
  for (int i = 0; i < 16 * 8 * 4; ++i) cmyk.pixels.push_back(std::uint8_t(255 - (i * 37) % 200));
  const std::vector<std::uint8_t> profile = wf::ReadBytes(std::string(kGS) + "/default_cmyk.icc");
  // One APP2 marker holds at most 65519 profile bytes after its 14-byte ICC header, so the count
  // rounds up: 65520 bytes need two markers.
  const int count = int((profile.size() + 65518) / 65519);
  for (int i = 0; i < count; ++i) {
    const auto from = profile.begin() + long(i) * 65519;
    // The last piece ends with the profile, since a full step could run past its end.
    const auto to = i + 1 == count ? profile.end() : from + 65519;
    cmyk.app2.push_back(jpegfix::icc_marker(i + 1, count, {from, to}));
  }
  jpegfix::write_jpeg(env_ / "press.jpg", cmyk);
  std::vector<std::uint16_t> inks;
  // JPEG is lossy, so the expected inks come from decoding the written file. Its values are
  // inverted, 255 meaning no ink, and 257 widens 8 bits to 16: a stored 55 becomes 200 * 257 =
  // 51400.
  for (std::uint8_t v : jpegfix::read_jpeg(env_ / "press.jpg").pixels) inks.push_back(std::uint16_t((255 - v) * 257));
  Convert("press.jpg", "cmyk", {profile, "", 16, 8, inks});
}

TEST_F(PhotoFormatsTest, PhoneHEICAndAVIF) {
  photofix::HEIFFixture heic;
  heic.bits = 10;
  heic.icc = kAdobeRGB;
  photofix::write_heif(env_ / "phone.heic", heic);
  const photofix::Decoded decoded = photofix::read_heif(env_ / "phone.heic");
  std::vector<std::uint16_t> widened;
  // Scales 10 bits to 16, rounding to nearest: 1023 gives 65535 and 512 gives 32800. As with the
  // JPEG, the samples are read back because the encoding may change them.
  for (std::uint16_t v : decoded.samples) widened.push_back(std::uint16_t((v * 65535u + 511) / 1023));
  Convert("phone.heic", "rgb", {kAdobeRGB, "", 16, 12, widened});

  photofix::HEIFFixture avif;
  avif.avif = true;
  avif.nclx = true;  // Display P3, sRGB curve
  photofix::write_heif(env_ / "web.avif", avif);
  Convert("web.avif", "rgb", {{}, "Display P3", 16, 12, {}});
}

TEST_F(PhotoFormatsTest, WebPWithICCP) {
  photofix::WebPFixture webp;
  // Lossy coding alters the pixels, so only the profile, size and format are checked.
  webp.lossless = false;
  webp.icc = kAdobeRGB;
  photofix::write_webp(env_ / "web.webp", webp);
  Convert("web.webp", "rgb", {kAdobeRGB, "", 9, 7, {}});
}

}  // namespace
