/*
 * Drives the JPEG image source over files written on the spot and compares what it delivers with
 * known values or with a separate decoding of the same file. A fixture describes the image, Write
 * encodes it into the test's scratch directory, and damaged input is made by editing the encoded
 * bytes and writing them back. Rows can only be asked for in ascending order, so tests that need a
 * whole image loop up from row 0. A failure shows twice, as a VL_Error and as text on stderr,
 * which is why failing calls sit between the start and end of a stderr capture.
 */
#include "formats/jpeg/jpeg_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "base/error.h"
#include "cms/profile.h"
#include "support/base_scratch.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"

using jpegfix::Bytes;
using jpegfix::JPEGFixture;
using jpegfix::contains;

namespace {

// Seeded, so that the same length and seed give the same bytes on each run, which keeps the size
// and content of the files built from it repeatable. Each 32-bit draw is cut to its low eight
// bits.
Bytes noise(std::size_t n, unsigned seed)
{
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (auto& b : bytes)
    b = static_cast<std::uint8_t>(random());
  return bytes;
}

// A grey image whose row r is the flat value 8 x r, and a noisy block of
// pixels after it so that the file is long enough to cut mid-image.
JPEGFixture striped_grey(int width, int height)
{
  JPEGFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.components = 1;
  // Pixels are pushed row by row. Row 31 holds 8 x 31 = 248, the last stripe that fits a byte, so
  // the noise begins at row 32 and an image of 32 rows or fewer has none.
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x)
      fixture.pixels.push_back(static_cast<std::uint8_t>(r < 32 ? 8 * r : std::rand()));
  return fixture;
}

// googletest builds a new object for each test, so `dir` belongs to one test alone. Loops that
// pass the same name to Write again rely on the earlier file being replaced.
class JPEGLoaderTest : public testing::Test {
protected:
  std::string Write(const std::string& name, const JPEGFixture& fixture)
  {
    const std::string path = dir / name;
    jpegfix::write_jpeg(path, fixture);
    return path;
  }
  ScratchDir dir;
};

TEST_F(JPEGLoaderTest, RowsComeInAscendingOrderAndRepeatsAreCached)
{
  const std::string path = Write("rows.jpg", striped_grey(16, 32));
  ImageSource_JPEG jpeg(path.c_str());
  EXPECT_EQ(jpeg.type, IS_TYPE_GREY);
  EXPECT_EQ(jpeg.samplesperpixel, 1);
  EXPECT_FALSE(jpeg.randomaccess);

  // The second 0 asks for the row just served; the step from 1 to 5 shows that rows may be skipped
  // as long as the order goes up.
  for (int row : {0, 0, 1, 5}) {
    // Row 5 stores 8 x 5 = 40 and so reads as about 65535 - 10280 = 55255. The tolerance of 3 x
    // 257 allows three byte steps for JPEG's lossy coding.
    const ISSample* samples = jpeg.GetRow(row);
    // Grey rows are ink: a stored byte v reads as 65535 - 257 v.
    EXPECT_NEAR(samples[3], 65535 - 257 * 8 * row, 3 * 257) << "row " << row;
  }
  testing::internal::CaptureStderr();
  try {
    jpeg.GetRow(3);
    ADD_FAILURE() << "row 3 after row 5 was served";
  } catch (const VL_Error& e) {
    EXPECT_STREQ(e.what(), "Random access not supported for JPEG files");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "JPEG error - can't support random access.  Row 3 requested after row 5\n");
  // The refusal does not disturb reading on.
  EXPECT_NEAR(jpeg.GetRow(6)[0], 65535 - 257 * 48, 3 * 257);
}

TEST_F(JPEGLoaderTest, SamplesAreWidenedWithGreyAsInk)
{
  // 255 x 257 is exactly 65535, so the factor 257 stretches the byte range over the whole 16-bit
  // range. Grey is turned round as well: 100 becomes 65535 - 25700 = 39835, while 200 in an RGB
  // file simply becomes 51400.
  struct Case {
    int components;
    std::uint8_t fill;
    ISSample expected;
  } cases[] = {
    {1, 0, 65535}, {1, 255, 0}, {1, 100, 65535 - 100 * 257}, {3, 200, 200 * 257}, {3, 18, 18 * 257},
  };
  for (const Case& c : cases) {
    JPEGFixture fixture;
    fixture.components = c.components;
    fixture.fill = c.fill;
    const std::string path = Write("flat.jpg", fixture);
    ImageSource_JPEG jpeg(path.c_str());
    const ISSample* row = jpeg.GetRow(7);
    // The image is flat, so each sample of the row has the same expected value, within one byte
    // step of coding loss.
    for (int i = 0; i < 8 * c.components; ++i)
      ASSERT_NEAR(row[i], c.expected, 257) << c.components << " components, byte " << int(c.fill);
  }
}

TEST_F(JPEGLoaderTest, ResolutionFollowsTheJFIFDensity)
{
  // Unit 1 counts dots per inch, unit 2 dots per centimetre, and unit 0 gives only a pixel aspect
  // ratio, so 300 x 300 without a unit still ends as the default of 72. Each axis falls back on
  // its own: 0 and 118 per centimetre give 72 and 300. The comparison is exact, so the converted
  // values have to be whole numbers.
  struct Case {
    int unit, x, y;
    double xres, yres;
  } cases[] = {
    {1, 300, 150, 300, 150},
    {2, 118, 100, 300, 254},  // 118 x 2.54 = 299.72, rounded
    {0, 300, 300, 72, 72},
    {1, 0, 0, 72, 72},       // a density of 0 says nothing, unit or not
    {2, 0, 118, 72, 300},
  };
  for (const Case& c : cases) {
    JPEGFixture fixture;
    fixture.densityunit = c.unit;
    fixture.xdensity = c.x;
    fixture.ydensity = c.y;
    const std::string path = Write("density.jpg", fixture);
    ImageSource_JPEG jpeg(path.c_str());
    EXPECT_EQ(jpeg.xres, c.xres) << "unit " << c.unit;
    EXPECT_EQ(jpeg.yres, c.yres) << "unit " << c.unit;
  }
}

TEST_F(JPEGLoaderTest, DestructionDecodesTheRestOfTheImage)
{
  JPEGFixture fixture = striped_grey(256, 256);
  const std::string whole = Write("whole.jpg", fixture);
  Bytes bytes = jpegfix::read_bytes(whole);
  // The noise below row 32 makes up most of the file, so half of the bytes ends inside the image
  // data and well after the headers.
  bytes.resize(bytes.size() / 2);
  const std::string cut = dir / "cut.jpg";
  jpegfix::write_bytes(cut, bytes);

  // Row 0 needs only the first buffer of the file; the missing half is only
  // met when the destructor drains the image.
  for (const std::string& path : {whole, cut}) {
    // Held by pointer so that the destructor can be run at a chosen moment, inside the stderr
    // capture.
    auto jpeg = std::make_unique<ImageSource_JPEG>(path.c_str());
    jpeg->GetRow(0);
    testing::internal::CaptureStderr();
    jpeg.reset();
    const std::string err = testing::internal::GetCapturedStderr();
    if (path == whole) {
      EXPECT_EQ(err, "");
    } else {
      // Nothing is caught here: a shortfall met during destruction is reported as text only and
      // must not leave the destructor as an exception.
      EXPECT_TRUE(contains(err, "Premature end of JPEG file"));
    }
  }
}

TEST_F(JPEGLoaderTest, TruncatedDataFailsTheRowInsteadOfReadingGrey)
{
  const std::string whole = Write("whole.jpg", striped_grey(256, 256));
  const Bytes bytes = jpegfix::read_bytes(whole);
  Bytes cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
  // The same data ended by an end-of-image marker: the scan stops short at a
  // marker instead of at the end of the file.
  Bytes stopped = cut;
  stopped.insert(stopped.end(), {0xFF, 0xD9});
  const struct {
    const char* name;
    Bytes data;
    const char* libjpegtext;
  } cases[] = {{"cut.jpg", cut, "Premature end of JPEG file"},
               {"stopped.jpg", stopped, "premature end of data segment"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    jpegfix::write_bytes(path, c.data);
    ImageSource_JPEG jpeg(path.c_str());
    testing::internal::CaptureStderr();
    // -1 means that no row has failed yet. The loop ends at the first failure, so the value is the
    // first row that could not be served.
    int failedat = -1;
    for (int row = 0; row < jpeg.height && failedat < 0; ++row) {
      try {
        jpeg.GetRow(row);
      } catch (const VL_Error& e) {
        EXPECT_STREQ(e.what(), "Error reading JPEG file");
        failedat = row;
      }
    }
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), c.libjpegtext));
    // Above 0 says that row 0 still came out of the intact half. The same check catches a loop
    // that never failed, as -1 is not above 0.
    EXPECT_GT(failedat, 0);
    EXPECT_LT(failedat, jpeg.height);
    // The released decoder is never touched again.
    EXPECT_THROW(jpeg.GetRow(jpeg.height - 1), VL_Error);
  }
}

TEST_F(JPEGLoaderTest, ConstructorRefusals)
{
  const std::string good = Write("good.jpg", JPEGFixture{});
  const Bytes goodbytes = jpegfix::read_bytes(good);

  Bytes header = goodbytes;
  // 100 bytes hold the start of the file but not all of its tables, so the header cannot be read
  // to its end.
  header.resize(100);
  jpegfix::write_bytes(dir / "header.jpg", header);

  // A quantisation table segment whose length runs past its end.
  Bytes badmarker = goodbytes;
  // The search starts at 2 to step over the start-of-image marker. After FF DB come two length
  // bytes, so i + 4 is the byte with the precision in its high four bits and the table number in
  // its low four. 0x7F asks for table 15 where JPEG has only 0 to 3, which libjpeg reports as a
  // bogus index.
  for (std::size_t i = 2; i + 3 < badmarker.size(); ++i)
    if (badmarker[i] == 0xFF && badmarker[i + 1] == 0xDB) {
      badmarker[i + 4] = 0x7F;
      break;
    }
  jpegfix::write_bytes(dir / "badmarker.jpg", badmarker);

  // Dimensions patched to 65500 x 65500: over a gigapixel.
  Bytes huge = goodbytes;
  // In a baseline frame header FF C0 is followed by two length bytes and one for the precision,
  // then the height at i + 5 and the width at i + 7, high byte first. 0xFFDC is 65500, the largest
  // side libjpeg itself accepts, so the refusal has to come from the loader's own size limit.
  for (std::size_t i = 2; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 7] = 0xFF;
      huge[i + 6] = huge[i + 8] = 0xDC;
      break;
    }
  jpegfix::write_bytes(dir / "huge.jpg", huge);

  jpegfix::write_png(dir / "png.jpg", 2, 2, false, Bytes(12, 0));

  struct Case {
    std::string path;
    std::string message;
    std::string diagnostic;
  } cases[] = {
    {dir / "missing.jpg", "Unable to open file " + dir / "missing.jpg" + ": No such file or directory", ""},
    {dir / "header.jpg", "Error reading JPEG file", "Premature end of JPEG file"},
    {dir / "badmarker.jpg", "Error reading JPEG file", "Bogus"},
    {dir / "png.jpg", "Error reading JPEG file", "Not a JPEG file"},
    {dir / "huge.jpg", "Image size 65500 x 65500 is not supported", ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    try {
      // The refusals happen during construction, so the capture is already running and the object
      // never comes to exist.
      ImageSource_JPEG jpeg(c.path.c_str());
      ADD_FAILURE() << c.path << " loaded";
    } catch (const VL_Error& e) {
      EXPECT_TRUE(contains(e.what(), c.message)) << c.path;
    }
    const std::string diagnostic = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(diagnostic, c.diagnostic)) << c.path;
    // libjpeg's own text would go on with the file's first bytes
    // (": starts with 0x89 0x50"), which a log must not show.
    if (c.path == dir / "png.jpg") {
      EXPECT_EQ(diagnostic, "Not a JPEG file\n");
    }
  }
}

TEST_F(JPEGLoaderTest, DecodingBombsEndWithAMessage)
{
  JPEGFixture scans;
  scans.components = 1;
  scans.width = scans.height = 16;
  scans.pixels = noise(256, 1);
  // 127 scans exceed the limit of 100 named in the expected diagnostic, though the image is only
  // 16 x 16.
  scans.progressivescans = 127;
  const std::string manyscans = Write("scans.jpg", scans);
  // Decoded without the loader first, so that a refusal below comes from the limit on scans and
  // not from a broken file.
  ASSERT_GT(jpegfix::read_jpeg(manyscans).width, 0) << "the fixture is a valid file";

  // A stray byte before each of 400 restart markers: a warning for about
  // every third of them.
  JPEGFixture restarts;
  restarts.components = 1;
  restarts.width = 8;
  // One block wide and 400 blocks high: with a restart after each row of blocks, a third of the
  // markers gives about 133 warnings, enough to pass the limit of 100.
  restarts.height = 8 * 400;
  restarts.pixels = noise(8 * 8 * 400, 2);
  restarts.restartrows = 1;
  const std::string clean = Write("restarts.jpg", restarts);
  Bytes bytes = jpegfix::read_bytes(clean);
  Bytes junk;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Within the scan a data byte FF is stored as FF 00, so FF followed by D0 to D7 can only be a
    // restart marker there.
    if (i + 1 < bytes.size() && bytes[i] == 0xFF && bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7)
      junk.push_back(0x55);
    junk.push_back(bytes[i]);
  }
  jpegfix::write_bytes(dir / "warnings.jpg", junk);

  struct Case {
    std::string path;
    std::string diagnostic;
  } cases[] = {
    {manyscans, "JPEG file has more than 100 scans"},
    {dir / "warnings.jpg", "Too many warnings (100) in JPEG data"},
  };
  for (const Case& c : cases) {
    // Built outside the try block: the headers of both files are in order, so the limits must
    // strike while rows are read.
    ImageSource_JPEG jpeg(c.path.c_str());
    testing::internal::CaptureStderr();
    try {
      for (int row = 0; row < jpeg.height; ++row)
        jpeg.GetRow(row);
      ADD_FAILURE() << c.path << " decoded";
    } catch (const VL_Error& e) {
      EXPECT_STREQ(e.what(), "Error reading JPEG file");
    }
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), c.diagnostic));
  }
}

TEST_F(JPEGLoaderTest, ICCMarkersAreReassembledOnlyWhenComplete)
{
  const Bytes profile = jpegfix::srgb_profile();
  const std::size_t half = profile.size() / 2;
  const Bytes first(profile.begin(), profile.begin() + half);
  const Bytes second(profile.begin() + half, profile.end());
  using jpegfix::icc_marker;
  // Its numbering says 1 of 1, which would clash with the two-part set around it if the changed
  // signature were not noticed.
  Bytes other = icc_marker(1, 1, first);
  other[0] = 'X';  // not an ICC marker: ignored

  // A profile is accepted only if the parts carry one common count, their numbers run from 1 to
  // that count with none repeated or absent, and there is data in them. Otherwise the image still
  // loads, but without a profile.
  struct Case {
    const char* what;
    std::vector<Bytes> markers;
    bool found;
  } cases[] = {
    {"in order", {icc_marker(1, 2, first), icc_marker(2, 2, second)}, true},
    {"out of order", {icc_marker(2, 2, second), other, icc_marker(1, 2, first)}, true},
    {"single", {icc_marker(1, 1, profile)}, true},
    {"duplicate", {icc_marker(1, 2, first), icc_marker(1, 2, second)}, false},
    {"number 0", {icc_marker(0, 2, first), icc_marker(2, 2, second)}, false},
    {"above count", {icc_marker(1, 2, first), icc_marker(3, 2, second)}, false},
    {"missing", {icc_marker(1, 3, first), icc_marker(2, 3, second)}, false},
    {"counts differ", {icc_marker(1, 2, first), icc_marker(2, 3, second)}, false},
    {"empty", {icc_marker(1, 1, {})}, false},
    {"none", {}, false},
  };
  for (const Case& c : cases) {
    JPEGFixture fixture;
    fixture.app2 = c.markers;
    const std::string path = Write("icc.jpg", fixture);
    testing::internal::CaptureStderr();
    ImageSource_JPEG jpeg(path.c_str());
    testing::internal::GetCapturedStderr();
    CMSProfile* embedded = jpeg.GetEmbeddedProfile();
    ASSERT_EQ(embedded != nullptr, c.found) << c.what;
    if (embedded) {
      // Comparing whole profiles shows that the parts are joined by their numbers: in the second
      // case they stand in the file the wrong way round.
      EXPECT_EQ(embedded->GetBytes(), profile) << c.what;
    }
  }
}

TEST_F(JPEGLoaderTest, CMYKInksAreLibjpegsWithTheAdobeInversion)
{
  // Photoshop's way: an Adobe marker and inverted values (255 is no ink).
  JPEGFixture fixture;
  fixture.components = 4;
  fixture.width = 16;
  fixture.height = 8;
  // 16 pixels of 4 samples make 64 per row, so i / 64 is the row and shifts the pattern by 7 each
  // time. Sample 0 is 255; sample 64 gives (1856 + 7) % 256 = 71 and so 184.
  for (int i = 0; i < 16 * 8 * 4; ++i)
    fixture.pixels.push_back(static_cast<std::uint8_t>(255 - (i * 29 + i / 64 * 7) % 256));
  fixture.quality = 90;
  fixture.app2 = {jpegfix::icc_marker(1, 1, jpegfix::read_bytes("/usr/share/color/icc/ghostscript/ps_cmyk.icc"))};
  struct Case {
    const char* what;
    bool ycck, adobe;
  } cases[] = {{"CMYK", false, true}, {"YCCK", true, true}, {"CMYK without Adobe marker", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture.ycck = c.ycck;
    fixture.adobe = c.adobe;
    const std::string path = Write("cmyk.jpg", fixture);
    // This second decoding of the same file already contains the coding loss, which is why the
    // inks below can be compared exactly.
    const jpegfix::DecodedJPEG decoded = jpegfix::read_jpeg(path);
    ASSERT_EQ(decoded.adobe, c.adobe);
    testing::internal::CaptureStderr();
    ImageSource_JPEG jpeg(path.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(jpeg.type, IS_TYPE_CMYK);
    EXPECT_EQ(jpeg.samplesperpixel, 4);
    ASSERT_NE(jpeg.GetEmbeddedProfile(), nullptr);
    EXPECT_EQ(jpeg.GetEmbeddedProfile()->GetColourSpace(), IS_TYPE_CMYK);
    std::vector<ISSample> inks, expected;
    for (int row = 0; row < jpeg.height; ++row) {
      const ISSample* s = jpeg.GetRow(row);
      inks.insert(inks.end(), s, s + 16 * 4);
    }
    // With the marker a stored 255 becomes 0 and a stored 0 becomes 65535; without it the values
    // are only widened, so 255 stands for full ink.
    for (std::uint8_t v : decoded.pixels)
      expected.push_back(static_cast<ISSample>((c.adobe ? 255 - v : v) * 257));
    EXPECT_EQ(inks, expected);
  }
}

TEST_F(JPEGLoaderTest, OrientationComesFromTheEXIFMarker)
{
  Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', 0};
  Bytes notexif = photofix::exif_app1(6);
  // The orientation 6 is still in the data, so a result of 1 shows that the identifier in front is
  // checked.
  notexif[0] = 'X';
  const Bytes whole = photofix::exif_app1(6);
  // The identifier takes 6 bytes, the TIFF header 8, the entry count 2 and the first entry 12.
  // That is 28, so 20 bytes cannot hold a complete orientation entry.
  const Bytes cut(whole.begin(), whole.begin() + 20);
  // EXIF orientations run from 1 to 8. Whatever gives no value in that range, 0 included, leaves
  // the image at 1, upright.
  struct Case {
    const char* what;
    std::vector<Bytes> app1;
    int orientation;
  } cases[] = {
    {"none", {}, 1},
    {"big-endian 6", {photofix::exif_app1(6)}, 6},
    {"little-endian 8 after XMP", {xmp, photofix::exif_app1(8, false)}, 8},
    {"out of range", {photofix::exif_app1(0)}, 1},
    {"not EXIF", {notexif}, 1},
    {"cut short", {cut}, 1},
  };
  for (const Case& c : cases) {
    JPEGFixture fixture;
    fixture.app1 = c.app1;
    ImageSource_JPEG jpeg(Write("exif.jpg", fixture).c_str());
    EXPECT_EQ(jpeg.orientation, c.orientation) << c.what;
  }
}

}  // namespace
