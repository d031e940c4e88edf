/*
 * Writes small image files into a scratch directory, opens them with ImageSource_GdkPixbuf, and
 * checks the samples, messages and metadata that come out. Pixels are expected as 16-bit RGB, a
 * stored byte v reading as 257 v. Loading happens in the constructor, so a refusal shows up there
 * as a VL_Error, while a dropped profile or a row past the end leads to a warning on stderr. The
 * size tests use headers that claim far more pixels than the file holds, to check that refusal
 * comes before decoding.
 */
#include "formats/gdkpixbuf/gdkpixbuf_loader.h"

#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

#include "base/error.h"
#include "support/base_scratch.h"
#include "support/hostile_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"
#include "cms/profile.h"

using jpegfix::Bytes;
using jpegfix::contains;

namespace {

TEST(GdkPixbufLoaderTest, AlphaIsCompositedOntoWhite)
{
  ScratchDir dir;
  const std::string path = dir / "rgba.png";
  // Two pixels: half-transparent red, fully transparent green.
  jpegfix::write_png(path, 2, 1, true, Bytes{255, 0, 0, 128, 0, 255, 0, 0});
  ImageSource_GdkPixbuf loader(path.c_str());
  EXPECT_EQ(loader.type, IS_TYPE_RGB);
  EXPECT_EQ(loader.samplesperpixel, 3);
  EXPECT_TRUE(loader.randomaccess);
  const ISSample* row = loader.GetRow(0);
  const std::vector<ISSample> samples(row, row + 6);
  // With alpha 128 of 255 a channel becomes (c x 128 + 255 x 127) / 255: red stays 255, and the
  // zero green and blue become 127, or 32639 as a sample. Alpha 0 leaves plain white, whatever
  // colour is stored under it.
  EXPECT_EQ(samples, (std::vector<ISSample>{255 * 257, 127 * 257, 127 * 257,
                                            65535, 65535, 65535}));
}

TEST(GdkPixbufLoaderTest, OpaqueRowsAnyOrderAndTheRowPastTheEnd)
{
  ScratchDir dir;
  const std::string path = dir / "rgb.png";
  jpegfix::write_png(path, 1, 3, false, Bytes{1, 2, 3, 10, 20, 30, 100, 150, 200});
  ImageSource_GdkPixbuf loader(path.c_str());
  ASSERT_EQ(loader.height, 3);
  EXPECT_EQ(loader.GetRow(1)[0], 10 * 257);
  EXPECT_EQ(loader.GetRow(0)[2], 3 * 257);
  const ISSample* last = loader.GetRow(2);
  EXPECT_EQ(last[1], 150 * 257);

  testing::internal::CaptureStderr();
  // Row indices count from 0, so 3 is the first one past a height of 3, and the warning prints it
  // as 4. The call must still return a usable row.
  const ISSample* past = loader.GetRow(3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ImageSource_GdkPixbuf - Warning: row 4of 3requested.\n");
  // The same pointer and the same sample show that the refused request left the last row's buffer
  // as it was.
  EXPECT_EQ(past, last);
  EXPECT_EQ(past[1], 150 * 257);
  EXPECT_EQ(loader.GetRow(2), last);  // still the current row
}

TEST(GdkPixbufLoaderTest, FailuresCarryGdkPixbufsOwnText)
{
  ScratchDir dir;
  jpegfix::write_bytes(dir / "junk.png", Bytes(64, 0x42));
  // Only a PNG header, claiming 40000 x 40000 pixels: decoding it would ask
  // for 4.8 GB, so the size must be refused from the header alone.
  const Bytes huge = hostile::PNGHeader(40000, 40000, false);
  jpegfix::write_bytes(dir / "huge.png", huge);

  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
    {dir / "missing.png", "No such file"},
    {dir / "junk.png", "junk.png"},
    {dir / "huge.png", "Image size 40000 x 40000"},
  };
  for (const Case& c : cases) {
    try {
      ImageSource_GdkPixbuf loader(c.path.c_str());
      ADD_FAILURE() << c.path << " loaded";
    } catch (const VL_Error& e) {
      EXPECT_TRUE(contains(e.what(), c.message)) << c.path;
    }
  }
}

// GdkPixbuf reports an image's size from its header ("size-prepared"); one
// over the limits is refused there, before its pixels are allocated (four
// bytes each) or decoded. A FIFO is refused without waiting for a writer.
TEST(GdkPixbufLoaderTest, RefusesOversizedImagesFromTheirHeaders)
{
  ScratchDir dir;
  // The sizes in the messages are width x height x 4 bytes, rounded up to whole MiB: 30000 x 30000
  // x 4 is 3433.2 MiB and reads 3434. The TGA has 999,950,884 pixels, just under a gigapixel, yet
  // is far over the memory limit. The .dat name gives no hint of the format, so the PNG in its
  // message has to come from the content.
  struct Case {
    std::string name;
    Bytes bytes;
    std::string message;  // "" : loads
  } cases[] = {
    {"bomb.gif", hostile::GIF(20000, 20000),
     "GIF image of 20000 x 20000 pixels needs 1526 MiB to decode, more than the 1024 MiB allowed"},
    {"bomb.tga", hostile::RLETGA(31622, 31622),
     "TGA image of 31622 x 31622 pixels needs 3815 MiB to decode, more than the 1024 MiB allowed"},
    {"interlaced.dat", hostile::PNGHeader(30000, 30000, true),
     "PNG image of 30000 x 30000 pixels needs 3434 MiB to decode, more than the 1024 MiB allowed"},
    {"small.gif", hostile::GIF(1, 1), ""},
    {"small.tga", hostile::RLETGA(300, 200), ""},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    jpegfix::write_bytes(path, c.bytes);
    // The time bound backs up the message check: a bomb that was decoded first and refused
    // afterwards could give the right text, but too late.
    const auto start = std::chrono::steady_clock::now();
    try {
      ImageSource_GdkPixbuf loader(path.c_str());
      EXPECT_EQ(c.message, "") << c.name << " loaded";
      EXPECT_EQ(loader.type, IS_TYPE_RGB);
    } catch (const VL_Error& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
  }

  const std::string fifo = dir / "fifo.gif";
  // Nobody opens the FIFO for writing, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  try {
    ImageSource_GdkPixbuf loader(fifo.c_str());
    ADD_FAILURE() << "a FIFO loaded";
  } catch (const VL_Error& e) {
    EXPECT_EQ(e.what(), fifo + " is not a regular file");
  }
}

TEST(GdkPixbufLoaderTest, KeepsTheProfileAndOrientationGdkPixbufReports)
{
  ScratchDir dir;
  photofix::PNGFixture png;
  png.icc = photofix::wide_rgb_profile();
  photofix::write_png(dir / "icc.png", png);
  ImageSource_GdkPixbuf withprofile((dir / "icc.png").c_str());
  ASSERT_NE(withprofile.GetEmbeddedProfile(), nullptr);
  // Compared byte for byte, so the profile must not be re-encoded on its way through the loader.
  EXPECT_EQ(withprofile.GetEmbeddedProfile()->GetBytes(), png.icc);

  // A profile that fails the checks is dropped with a warning.
  jpegfix::JPEGFixture jpeg;
  jpeg.app1 = {photofix::exif_app1(6)};
  // Marker 1 of 1 makes a complete set, so it is the content, 200 bytes of 0x33, that fails the
  // checks.
  jpeg.app2 = {jpegfix::icc_marker(1, 1, Bytes(200, 0x33))};
  jpegfix::write_jpeg(dir / "turned.jpg", jpeg);
  testing::internal::CaptureStderr();
  ImageSource_GdkPixbuf turned((dir / "turned.jpg").c_str());
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "Warning: ignoring the ICC profile embedded in"));
  EXPECT_EQ(turned.GetEmbeddedProfile(), nullptr);
  // Losing the profile must not cost the orientation stored in the same file.
  EXPECT_EQ(turned.orientation, 6);
  // Without an orientation in the file the value is 1, upright.
  EXPECT_EQ(withprofile.orientation, 1);
}

}  // namespace
