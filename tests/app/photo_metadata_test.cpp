// A photograph's EXIF, GPS, XMP and IPTC, as cameras, Lightroom and PNG
// writers store them, carried by a batch run into its CMYK output: read back
// by exiftool, by libtiff without a warning, and beside the very pixels of
// the output the same image makes without metadata.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include "support/cms_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

class PhotoMetadataTest : public ::testing::Test {
protected:
  void SetUp() override {
    cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
    wf::WriteRecordingTool(gamuttool, record, wf::FakeTIFFGamutTail());
    wf::WriteRecordingTool(linktool, record, wf::FakeCollinkTail(link));
  }
  wf::ProgramResult Run(const std::string& image) {
    return wf::RunVellumine({"-t", gamuttool, "-l", linktool, "-o", wf::kPrinterProfile, image});
  }

  // Must stay ahead of the paths below: they are initialised from env.root, and members are
  // initialised in the order they are declared.
  wf::WorkflowEnv env;
  std::string record = env.root + "/record";
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string link = env.root + "/link.icc";
};

// Runs exiftool with `args`; its standard output.
std::string Exiftool(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"exiftool"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = -1;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, &out, &err, &status, &error);
  EXPECT_TRUE(ran) << (error ? error->message : "");
  // status holds an exit status only if the spawn worked, so ran is tested first. As an EXPECT it
  // lets the function go on to free the buffers.
  EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << (err ? err : "");
  std::string text = out ? out : "";
  g_free(out);
  g_free(err);
  if (error) g_error_free(error);
  return text;
}

// exiftool's value of each tag of `tags` in `path`, "-" for a missing one,
// numbers as numbers.
std::vector<std::string> Values(const std::string& path, const std::vector<std::string>& tags) {
  // -s3 prints bare values and -f keeps a line for a missing tag, so line n answers tag n and the
  // caller can match them by index.
  std::vector<std::string> args = {"-s3", "-f", "-n"};
  for (const std::string& tag : tags) args.push_back("-" + tag);
  args.push_back(path);
  std::vector<std::string> values;
  gchar** lines = g_strsplit(Exiftool(args).c_str(), "\n", -1);
  // The output ends in a newline, so the last piece of the split is empty and ends the loop. An
  // empty value in the middle would end it too; the shorter result then fails the caller's size
  // check.
  for (gchar** line = lines; *line && **line; ++line) values.push_back(*line);
  g_strfreev(lines);
  return values;
}

// Equal as text, or as numbers within what libtiff keeps of an EXIF
// rational (a float: 1/250 comes back as 0.00400000019).
bool SameValue(const std::string& got, const std::string& expected) {
  if (got == expected) return true;
  char* end = nullptr;
  const double e = std::strtod(expected.c_str(), &end);
  // The whole text must be a number: 2024:05:01 06:12:00 stops strtod at the first colon, so a
  // date matches only as identical text.
  if (end == expected.c_str() || *end) return false;
  const double g = std::strtod(got.c_str(), &end);
  if (end == got.c_str() || *end) return false;
  // The tolerance is relative: for an expected 0.004 it is 4e-9, and 0.00400000019 is off by about
  // 1.9e-10.
  return std::fabs(g - e) <= 1e-6 * std::fabs(e);
}

struct LibtiffRead {
  std::vector<std::string> warnings;
  std::string xmp;
  bool exif = false, gps = false;
};
// user is the LibtiffRead registered with the open options. Returning 1 tells libtiff that the
// warning is dealt with, so it does not reach the global handler as well. Text beyond 511
// characters is cut.
int CollectWarning(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, args);
  static_cast<LibtiffRead*>(user)->warnings.push_back(std::string(module ? module : "") + ": " + text);
  return 1;
}
// Reads the image directory of `path` and the EXIF and GPS directories it
// points to with libtiff, as tiffinfo does.
LibtiffRead ReadWithLibtiff(const std::string& path) {
  LibtiffRead read;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // The open file keeps the address of read for its warnings, so read must stay in place until
  // TIFFClose; the options themselves can be freed once the file is open.
  TIFFOpenOptionsSetWarningHandlerExtR(options, &CollectWarning, &read);
  TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  // A failed open leaves the flags false and the XMP empty, which the caller notices in each case:
  // by the flags for camera and exif, by the packet size for lightroom.
  if (!tif) return read;
  std::uint32_t size = 0;
  void* packet = nullptr;
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &size, &packet))
    read.xmp.assign(static_cast<const char*>(packet), size);
  // Both offsets are fetched before either directory is read, since TIFFReadEXIFDirectory replaces
  // the current directory and the GPS pointer belongs to the image directory. Zero stands for an
  // absent tag.
  std::uint64_t exif = 0, gps = 0;
  TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif);
  TIFFGetField(tif, TIFFTAG_GPSIFD, &gps);
  read.exif = exif != 0 && TIFFReadEXIFDirectory(tif, exif);
  read.gps = gps != 0 && TIFFReadGPSDirectory(tif, gps);
  TIFFClose(tif);
  return read;
}

// Develop settings enough to make an XMP packet of Lightroom's size.
std::string LightroomXMP() {
  std::string xmp =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
      " xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'"
      " xmp:Rating='3'><dc:creator><rdf:Seq><rdf:li>Ana Lima</rdf:li></rdf:Seq></dc:creator>";
  // An element is 34 characters plus its number three times, so the steps add 56,470 characters:
  // 10 of 37, 90 of 40, 900 of 43 and 300 of 46.
  for (int i = 0; i < 1300; ++i)
    xmp += "<crs:Step" + std::to_string(i) + ">develop step " + std::to_string(i) + "</crs:Step" +
           std::to_string(i) + ">";
  return xmp + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

}  // namespace

// Each photo is converted once as it comes from its writer, without
// metadata, and once with exiftool's metadata added: the second output has
// the first one's pixels and carries the metadata, the source's sRGB claims
// (ColorSpace 1, InteropIndex R98) gone, and libtiff reads it without a
// warning (a camera's ExifImageWidth is a SHORT, which libtiff reads only as
// a LONG).
TEST_F(PhotoMetadataTest, CameraLightroomAndPNGMetadataReachTheOutput) {
  photofix::write_plain_photos(env / "camera.jpg", env / "lightroom.tif", env / "exif.png");
  const std::string xmpfile = env.root + "/lightroom.xmp";
  const std::string xmp = LightroomXMP();
  wf::WriteBytes(xmpfile, std::vector<std::uint8_t>(xmp.begin(), xmp.end()));

  struct Case {
    const char* image;
    std::vector<std::string> exiftool;  // what exiftool adds
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // In the arguments, #= writes a raw number instead of a printed name, the repeated IPTC:Keywords
  // build a list that reads back joined by a comma, and -xmp<= takes the whole packet from a file.
  // An expected "-" means that the tag must be missing.
  const Case cases[] = {
      {"camera",
       {"-IFD0:Make=Vellum Camera Works", "-IFD0:Model=VC-1", "-IFD0:Orientation#=6",
        "-ExifIFD:DateTimeOriginal=2024:05:01 06:12:00", "-ExifIFD:ExposureTime=1/250", "-ExifIFD:FNumber=8",
        "-ExifIFD:ISO=200", "-ExifIFD:LensModel=Vellum 35mm F2", "-ExifIFD:ColorSpace#=1",
        "-ExifIFD:ExifImageWidth=48", "-ExifIFD:ExifImageHeight=32", "-InteropIFD:InteropIndex=R98",
        "-InteropIFD:InteropVersion=0100", "-GPS:GPSLatitude=48.8584", "-GPS:GPSLatitudeRef=N",
        "-GPS:GPSLongitude=2.2945", "-GPS:GPSLongitudeRef=E", "-GPS:GPSAltitude=35", "-XMP-dc:Creator=Ana Lima",
        "-XMP-dc:Rights=CC BY 4.0", "-XMP-xmp:Rating=4", "-IPTC:Keywords=harbour", "-IPTC:Keywords=dawn"},
       {{"IFD0:Make", "Vellum Camera Works"}, {"IFD0:Model", "VC-1"}, {"IFD0:Orientation", "6"},
        {"ExifIFD:DateTimeOriginal", "2024:05:01 06:12:00"}, {"ExifIFD:ExposureTime", "0.004"},
        {"ExifIFD:FNumber", "8"}, {"ExifIFD:ISO", "200"}, {"ExifIFD:LensModel", "Vellum 35mm F2"},
        {"ExifIFD:ColorSpace", "65535"}, {"ExifIFD:ExifImageWidth", "48"}, {"InteropIFD:InteropIndex", "-"},
        {"InteropIFD:InteropVersion", "-"}, {"GPS:GPSLatitude", "48.8584"}, {"GPS:GPSLatitudeRef", "N"},
        {"GPS:GPSLongitude", "2.2945"}, {"GPS:GPSAltitude", "35"}, {"XMP-dc:Creator", "Ana Lima"},
        {"XMP-dc:Rights", "CC BY 4.0"}, {"XMP-xmp:Rating", "4"}, {"IPTC:Keywords", "harbour, dawn"}}},
      {"lightroom",
       {"-IFD0:Artist=Ana Lima", "-IFD0:ImageDescription=Harbour at dawn", "-IFD0:PageNumber=0 1",
        "-IPTC:Keywords=harbour", "-xmp<=" + xmpfile},
       {{"IFD0:Artist", "Ana Lima"}, {"IFD0:ImageDescription", "Harbour at dawn"}, {"IFD0:PageNumber", "0 1"},
        {"XMP-dc:Creator", "Ana Lima"}, {"XMP-xmp:Rating", "3"}, {"IPTC:Keywords", "harbour"}}},
      {"exif",
       {"-IFD0:Make=Vellum Phone", "-IFD0:Model=VP-2", "-ExifIFD:DateTimeOriginal=2023:12:24 18:00:05",
        "-ExifIFD:ExposureTime=1/60", "-GPS:GPSLatitude=10.5", "-GPS:GPSLatitudeRef=S",
        "-XMP-dc:Creator=Ana Lima"},
       {{"IFD0:Make", "Vellum Phone"}, {"IFD0:Model", "VP-2"},
        {"ExifIFD:DateTimeOriginal", "2023:12:24 18:00:05"}, {"ExifIFD:ExposureTime", "0.0166666667"},
        {"GPS:GPSLatitude", "10.5"}, {"GPS:GPSLatitudeRef", "S"}, {"XMP-dc:Creator", "Ana Lima"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string extension = std::string(c.image) == "camera" ? ".jpg"
                                  : std::string(c.image) == "lightroom" ? ".tif" : ".png";
    const std::string image = env / (c.image + extension);
    const std::string output = env / (std::string(c.image) + "-targetted.tif");
    wf::ProgramResult result = Run(image);
    ASSERT_EQ(result.status, 0) << result.err;
    // Read before the second run, whose output is looked for at the same path.
    const wf::TIFFImage plain = wf::ReadTIFF(output);

    std::vector<std::string> args = {"-q", "-overwrite_original"};
    args.insert(args.end(), c.exiftool.begin(), c.exiftool.end());
    args.push_back(image);
    Exiftool(args);
    // Makes sure that the PNG really holds its EXIF in an eXIf chunk, so this case tests that way
    // of storing it.
    if (extension == ".png") {
      const std::vector<std::uint8_t> bytes = wf::ReadBytes(image);
      EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("eXIf"), std::string::npos);
    }
    result = Run(image);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("Warning"), std::string::npos) << result.err;

    const wf::TIFFImage carried = wf::ReadTIFF(output);
    EXPECT_EQ(carried.width, plain.width);
    EXPECT_EQ(carried.height, plain.height);
    EXPECT_EQ(carried.icc, plain.icc);
    EXPECT_TRUE(carried.samples == plain.samples);

    std::vector<std::string> tags;
    for (const auto& [tag, value] : c.expected) tags.push_back(tag);
    const std::vector<std::string> values = Values(output, tags);
    // An ASSERT, because the loop below indexes values by the positions of tags.
    ASSERT_EQ(values.size(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i)
      EXPECT_TRUE(SameValue(values[i], c.expected[i].second))
          << tags[i] << ": " << values[i] << ", not " << c.expected[i].second;

    const LibtiffRead read = ReadWithLibtiff(output);
    EXPECT_EQ(read.warnings, std::vector<std::string>{});
    // The lightroom case adds no ExifIFD or GPS tag, so its output must not point to a readable
    // directory of either kind.
    EXPECT_EQ(read.exif, extension != ".tif");
    EXPECT_EQ(read.gps, extension != ".tif");
    if (extension == ".tif") {
      EXPECT_GT(read.xmp.size(), 40000u);
      // Step 1299 is the last one written, so finding it shows that the end of the packet arrived
      // too, which the size check alone would not.
      EXPECT_NE(read.xmp.find("develop step 1299"), std::string::npos);
    }
  }
}
