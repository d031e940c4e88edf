// What batch mode writes and where: the TIFF compression, the photo's EXIF,
// XMP and IPTC carried into the output, and -O's folder.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include "support/cms_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/tiff_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

class OutputOptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    wf::WriteRecordingTool(gamuttool, record, wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(link));
  }
  wf::ProgramResult Run(std::vector<std::string> extra, const std::vector<std::string>& images) {
    std::vector<std::string> args = {"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), images.begin(), images.end());
    return wf::RunVellumine(args);
  }
  bool ToolsRan() const { return g_file_test(record.c_str(), G_FILE_TEST_EXISTS); }

  wf::WorkflowEnv env;
  std::string record = env.root + "/record";
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string link = env.root + "/link.icc";
};

struct TIFFLayout {
  std::uint16_t compression = 0, predictor = 0, orientation = 0;
  float xres = 0;
};
TIFFLayout ReadLayout(const std::string& path) {
  TIFFLayout layout;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return layout;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression);
  // libtiff knows the tag only where a codec uses it.
  if (layout.compression != COMPRESSION_NONE)
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &layout.predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &layout.orientation);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &layout.xres);
  TIFFClose(tif);
  return layout;
}

off_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

}  // namespace

// Every compression decodes to the very samples of the uncompressed output,
// with the horizontal predictor, also with more strips than are encoded at
// once and a short last strip, and photographic content comes out smaller
// (little here: the fixture's low bytes are noise; the benchmark measures a
// photograph).
TEST_F(OutputOptionsTest, EveryCompressionReadsBackSampleForSample) {
  wf::WritePhotoTIFF(env / "photo.tif", 90, 64 * 40 + 7, 16);
  ASSERT_EQ(Run({}, {env / "photo.tif"}).status, 0);
  const std::string output = env / "photo-targetted.tif";
  const wf::TIFFImage plain = wf::ReadTIFF(output);
  const off_t plainsize = FileSize(output);
  EXPECT_EQ(ReadLayout(output).compression, COMPRESSION_NONE);

  struct Case {
    const char* name;
    int code;
  };
  for (const Case& c : {Case{"none", COMPRESSION_NONE}, Case{"lzw", COMPRESSION_LZW},
                        Case{"deflate", COMPRESSION_ADOBE_DEFLATE}, Case{"zstd", COMPRESSION_ZSTD}}) {
    SCOPED_TRACE(c.name);
    const wf::ProgramResult result = Run({"--compression", c.name}, {env / "photo.tif"});
    ASSERT_EQ(result.status, 0) << result.err;
    const TIFFLayout layout = ReadLayout(output);
    EXPECT_EQ(layout.compression, c.code);
    if (c.code != COMPRESSION_NONE) {
      EXPECT_EQ(layout.predictor, PREDICTOR_HORIZONTAL);
    }
    const wf::TIFFImage decoded = wf::ReadTIFF(output);
    EXPECT_EQ(decoded.samplesperpixel, 4);
    EXPECT_EQ(decoded.icc, plain.icc);
    EXPECT_TRUE(decoded.samples == plain.samples);
    if (c.code == COMPRESSION_NONE)
      EXPECT_EQ(FileSize(output), plainsize);
    else
      EXPECT_LT(FileSize(output), plainsize);
  }
}

// The setting is the default of the option; a name neither knows is
// refused before any tool runs, on the command line as a usage error.
TEST_F(OutputOptionsTest, CompressionSettingAndUnknownNames) {
  wf::WritePhotoTIFF(env / "photo.tif", 40, 30, 16);
  const std::string settings = "[VLSettings]\nTIFFCompression=deflate\n";
  wf::WriteBytes(env.home + "/.velluminerc", std::vector<std::uint8_t>(settings.begin(), settings.end()));
  ASSERT_EQ(Run({}, {env / "photo.tif"}).status, 0);
  EXPECT_EQ(ReadLayout(env / "photo-targetted.tif").compression, COMPRESSION_ADOBE_DEFLATE);
  ASSERT_EQ(Run({"--compression", "none"}, {env / "photo.tif"}).status, 0);
  EXPECT_EQ(ReadLayout(env / "photo-targetted.tif").compression, COMPRESSION_NONE);
  g_remove(record.c_str());

  wf::ProgramResult result = Run({"--compression", "jpeg"}, {env / "photo.tif"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("Unknown TIFF compression 'jpeg': one of none, lzw, deflate, zstd\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("--compression\tOutput TIFF compression"), std::string::npos);

  const std::string wrong = "[VLSettings]\nTIFFCompression=packbits\n";
  wf::WriteBytes(env.home + "/.velluminerc", std::vector<std::uint8_t>(wrong.begin(), wrong.end()));
  result = Run({}, {env / "photo.tif"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error: Unknown TIFF compression 'packbits'"), std::string::npos) << result.err;
  EXPECT_FALSE(ToolsRan());
}

namespace {

// Gives `path` EXIF, XMP and IPTC through Exiv2, with an orientation and a
// resolution of its own that the output must not take over blindly.
void AddMetadata(const std::string& path) {
  Exiv2::XmpParser::initialize();
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  exif["Exif.Image.Make"] = "Vellum Camera Works";
  exif["Exif.Image.Orientation"] = std::uint16_t(6);
  exif["Exif.Image.XResolution"] = Exiv2::URational(1234, 1);
  exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 06:12:00";
  exif["Exif.Photo.ColorSpace"] = std::uint16_t(1);
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  image->xmpData()["Xmp.dc.creator"] = "Ana Lima";
  image->xmpData()["Xmp.tiff.Orientation"] = "6";
  image->iptcData()["Iptc.Application2.Caption"] = "Harbour at dawn";
  image->writeMetadata();
}

// Checks what Exiv2 reads back from `path` against what AddMetadata gave:
// the photo's own fields carried over, the colour space no longer sRGB, and
// orientation and resolution those of the file's own header.
void ExpectCarried(const std::string& path, int orientation, float xres) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  const Exiv2::ExifData& exif = image->exifData();
  auto text = [&exif](const char* key) {
    auto at = exif.findKey(Exiv2::ExifKey(key));
    return at == exif.end() ? std::string("(none)") : at->toString();
  };
  EXPECT_EQ(text("Exif.Image.Make"), "Vellum Camera Works");
  EXPECT_EQ(text("Exif.Photo.DateTimeOriginal"), "2024:05:01 06:12:00");
  EXPECT_EQ(text("Exif.GPSInfo.GPSLatitudeRef"), "N");
  EXPECT_EQ(text("Exif.Photo.ColorSpace"), "65535");
  EXPECT_EQ(text("Exif.Image.Orientation"), orientation == 1 ? "(none)" : std::to_string(orientation));
  if (xres > 0) {
    auto at = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
    ASSERT_NE(at, exif.end());
    EXPECT_FLOAT_EQ(at->toFloat(), xres);
  } else {
    EXPECT_EQ(text("Exif.Image.XResolution"), "(none)");
  }
  const Exiv2::XmpData& xmp = image->xmpData();
  auto creator = xmp.findKey(Exiv2::XmpKey("Xmp.dc.creator"));
  ASSERT_NE(creator, xmp.end());
  EXPECT_EQ(creator->toString(), "Ana Lima");
  EXPECT_EQ(xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")), xmp.end());
  auto caption = image->iptcData().findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
  ASSERT_NE(caption, image->iptcData().end());
  EXPECT_EQ(caption->toString(), "Harbour at dawn");
}

}  // namespace

// JPEG, TIFF and PNG photographs keep their metadata in the output; its
// Orientation and resolution stay what the output's own tags say: the
// orientation the loader found (PNG's eXIf is what counts for PNG, and
// Exiv2 writes EXIF to PNG as text), the resolution as without metadata.
TEST_F(OutputOptionsTest, MetadataReachesTheOutputWithoutContradictingIt) {
  photofix::write_plain_photos(env / "a.jpg", env / "b.tif", env / "c.png");
  struct Case {
    const char* image;
    const char* output;
    int orientation;
  };
  for (const Case& c : {Case{"a.jpg", "a-targetted.tif", 6}, Case{"b.tif", "b-targetted.tif", 6},
                        Case{"c.png", "c-targetted.tif", 1}}) {
    SCOPED_TRACE(c.image);
    ASSERT_EQ(Run({}, {env / c.image}).status, 0);
    const TIFFLayout before = ReadLayout(env / c.output);
    AddMetadata(env / c.image);
    const wf::ProgramResult result = Run({"--compression", "zstd"}, {env / c.image});
    ASSERT_EQ(result.status, 0) << result.err;
    const TIFFLayout after = ReadLayout(env / c.output);
    EXPECT_EQ(after.orientation, c.orientation);
    // A TIFF's resolution is read from the TIFF itself, which Exiv2 changed.
    if (std::string(c.image) != "b.tif") {
      EXPECT_FLOAT_EQ(after.xres, before.xres);
    }
    EXPECT_EQ(after.compression, COMPRESSION_ZSTD);
    ExpectCarried(env / c.output, c.orientation, after.xres);
    EXPECT_EQ(wf::ReadTIFF(env / c.output).icc, wf::ReadBytes(wf::kPrinterProfile));
  }
}

// -O writes NAME-targetted.tif into the folder, made with its parents when
// missing; two images of one name into one folder are refused before any
// tool runs, and before the folder is made; -j's runs write there too.
TEST_F(OutputOptionsTest, OutputFolder) {
  ASSERT_EQ(g_mkdir_with_parents((env / "a").c_str(), 0755), 0);
  ASSERT_EQ(g_mkdir_with_parents((env / "b").c_str(), 0755), 0);
  wf::WritePhotoTIFF(env / "a/photo.tif", 24, 16, 16);
  wf::WritePhotoTIFF(env / "b/photo.tif", 24, 16, 16);
  wf::WritePhotoTIFF(env / "b/other.tif", 24, 16, 16);

  const std::string clash = env / "out/clash";
  wf::ProgramResult result = Run({"-O", clash}, {env / "a/photo.tif", env / "b/photo.tif"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error: " + env / "a/photo.tif" + " and " + env / "b/photo.tif" +
                            " would both be written to " + clash + "/photo-targetted.tif"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(ToolsRan());
  EXPECT_FALSE(g_file_test(clash.c_str(), G_FILE_TEST_EXISTS));

  const mode_t mask = umask(027);
  const std::string out = env / "out/new/deep";
  result = Run({"--output-dir", out}, {env / "a/photo.tif"});
  umask(mask);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(wf::DirectoryNames(out), std::vector<std::string>{"photo-targetted.tif"});
  EXPECT_EQ(wf::DirectoryNames(env / "a"), std::vector<std::string>{"photo.tif"});
  struct stat info {};
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);

  result = Run({"-O", out, "-j", "2"}, {env / "b/photo.tif", env / "b/other.tif"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(wf::DirectoryNames(out), (std::vector<std::string>{"other-targetted.tif", "photo-targetted.tif"}));
  EXPECT_EQ(wf::DirectoryNames(env / "b"), (std::vector<std::string>{"other.tif", "photo.tif"}));

  // A file in the folder's place is no folder.
  wf::WriteBytes(env / "out/file", {'x'});
  result = Run({"-O", env / "out/file"}, {env / "a/photo.tif"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error: Can't create the output folder " + env / "out/file" + ": "),
            std::string::npos)
      << result.err;
}

// --save-link keeps each image's devicelink beside its output, described as
// the window's saved ones are, and converting the photo through it gives
// the output; alike with -j and -O. A file of its name is replaced, as an
// output's is.
TEST_F(OutputOptionsTest, SavedDeviceLinkMakesTheOutput) {
  const struct {
    int width, height;
    const char* name;
  } images[] = {{24, 16, "photo"}, {20, 10, "other"}};
  std::vector<std::string> paths;
  for (const auto& image : images) {
    paths.push_back(env / (std::string(image.name) + ".tif"));
    wf::WritePhotoTIFF(paths.back(), image.width, image.height, 16);
  }
  wf::WriteBytes(env / "photo-targetted.icc", {'o', 'l', 'd'});
  cmsHPROFILE printer = cmsOpenProfileFromFile(wf::kPrinterProfile, "r");
  ASSERT_TRUE(printer);
  char printername[256] = "";
  cmsGetProfileInfoASCII(printer, cmsInfoDescription, "en", "US", printername, sizeof printername);
  cmsCloseProfile(printer);

  const struct {
    std::vector<std::string> options;
    std::string folder;
  } cases[] = {
      {{"--save-link"}, env / ""},
      {{"--save-link", "-j", "2", "-O", env / "out"}, env / "out/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const wf::ProgramResult result = Run(c.options, paths);
    ASSERT_EQ(result.status, 0) << result.err;
    for (const auto& image : images) {
      SCOPED_TRACE(image.name);
      const std::string stem = c.folder + image.name + "-targetted";
      cmsHPROFILE link = cmsOpenProfileFromFile((stem + ".icc").c_str(), "r");
      ASSERT_TRUE(link);
      EXPECT_EQ(cmsGetDeviceClass(link), cmsSigLinkClass);
      char description[512] = "";
      cmsGetProfileInfoASCII(link, cmsInfoDescription, "en", "US", description, sizeof description);
      const std::string described = description;
      EXPECT_EQ(described.rfind(std::string(image.name) + ".tif: ", 0), 0u) << described;
      EXPECT_NE(described.find(std::string(" to ") + printername + " (collink "), std::string::npos)
          << described;

      cmsHTRANSFORM transform = cmsCreateTransform(link, TYPE_RGB_16, nullptr, TYPE_CMYK_16,
                                                   INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
      cmsCloseProfile(link);
      ASSERT_TRUE(transform);
      const std::vector<std::uint16_t> input = wf::PhotoSamples(image.width, image.height);
      std::vector<std::uint16_t> expected(std::size_t(image.width) * image.height * 4);
      cmsDoTransform(transform, input.data(), expected.data(), cmsUInt32Number(image.width * image.height));
      cmsDeleteTransform(transform);
      const wf::TIFFImage output = wf::ReadTIFF(stem + ".tif");
      ASSERT_EQ(output.samples.size(), expected.size());
      int largest = 0;
      for (std::size_t i = 0; i < expected.size(); ++i)
        largest = std::max(largest, std::abs(int(output.samples[i]) - int(expected[i])));
      EXPECT_LE(largest, 1);
    }
  }
  // A saved link is no output of a later run without --save-link.
  ASSERT_EQ(Run({"-O", env / "plain"}, paths).status, 0);
  EXPECT_EQ(wf::DirectoryNames(env / "plain"),
            (std::vector<std::string>{"other-targetted.tif", "photo-targetted.tif"}));
}

// --rotate writes the pixels as a viewer turns them for the photo's
// orientation, tagged upright; without it the pixels stay as stored and the
// orientation is the output's tag.
TEST_F(OutputOptionsTest, RotateTurnsThePixelsForEveryOrientation) {
  // Stored as A B C / D E F; how each orientation shows them.
  const struct {
    std::uint16_t orientation;
    std::vector<std::string> shown;
  } cases[] = {
      {1, {"ABC", "DEF"}},     {2, {"CBA", "FED"}},     {3, {"FED", "CBA"}},     {4, {"DEF", "ABC"}},
      {5, {"AD", "BE", "CF"}}, {6, {"DA", "EB", "FC"}}, {7, {"FC", "EB", "DA"}}, {8, {"CF", "BE", "AD"}},
  };
  std::vector<std::uint16_t> samples;
  for (int i = 0; i < 6; ++i)
    samples.insert(samples.end(), {std::uint16_t(4000 + i * 11000), std::uint16_t(60000 - i * 9000),
                                   std::uint16_t((20000 + i * 23456) % 65536)});
  const std::string photo = env / "turned.tif", output = env / "turned-targetted.tif";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    TIFFFixture fixture;
    fixture.width = 3;
    fixture.height = 2;
    fixture.photometric = PHOTOMETRIC_RGB;
    fixture.samplesperpixel = 3;
    fixture.bitspersample = 16;
    fixture.orientation = c.orientation;
    fixture.data = tiff_fixture_bytes(samples);
    write_tiff_fixture(photo, fixture);

    ASSERT_EQ(Run({}, {photo}).status, 0);
    const wf::TIFFImage stored = wf::ReadTIFF(output);
    EXPECT_EQ(read_tiff_fixture(output).orientation, c.orientation == 1 ? 0 : c.orientation);
    ASSERT_EQ(stored.samplesperpixel, 4);
    ASSERT_EQ(stored.samples.size(), 6u * 4);
    std::set<std::vector<std::uint16_t>> pixels;
    for (int i = 0; i < 6; ++i) pixels.emplace(stored.samples.begin() + i * 4, stored.samples.begin() + i * 4 + 4);
    ASSERT_EQ(pixels.size(), 6u);  // each a pixel of its own

    const wf::ProgramResult result = Run({"--rotate"}, {photo});
    ASSERT_EQ(result.status, 0) << result.err;
    const wf::TIFFImage turned = wf::ReadTIFF(output);
    const std::uint16_t tag = read_tiff_fixture(output).orientation;
    EXPECT_TRUE(tag == 0 || tag == 1) << tag;
    ASSERT_EQ(turned.height, int(c.shown.size()));
    ASSERT_EQ(turned.width, int(c.shown[0].size()));
    std::vector<std::uint16_t> expected;
    for (const std::string& row : c.shown)
      for (char letter : row) {
        const auto pixel = stored.samples.begin() + (letter - 'A') * 4;
        expected.insert(expected.end(), pixel, pixel + 4);
      }
    EXPECT_EQ(turned.samples, expected);
  }
}
