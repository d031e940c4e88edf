/*
 * Checks the WebP loader against files written on the spot by WebPFixture. Pixels are compared
 * with a separate decode of the same file, metadata with the blocks that were put in, and broken
 * files with the exact error text. Each loader reads its file in the constructor, so failures are
 * expected there and not in a later call.
 */
#include "formats/webp/webp_loader.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "cms/profile.h"
#include "support/base_scratch.h"
#include "support/image_rows.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/thrown_message.h"

using jpegfix::contains;
using photofix::Bytes;
using photofix::WebPFixture;

namespace {

TEST(WebPLoaderTest, PixelsAreLibwebpsWidened)
{
  ScratchDir dir;
  // Lossy and lossless data, each with and without alpha, make four files, all written in turn to
  // the same path.
  for (bool alpha : {false, true})
    for (bool lossless : {true, false}) {
      SCOPED_TRACE(std::string(alpha ? "alpha " : "") + (lossless ? "lossless" : "lossy"));
      WebPFixture fixture;
      fixture.alpha = alpha;
      fixture.lossless = lossless;
      const std::string path = dir / "image.webp";
      photofix::write_webp(path, fixture);
      const photofix::Decoded decoded = photofix::read_webp(path);
      ImageSource_WebP webp(path.c_str());
      EXPECT_EQ(webp.type, alpha ? IS_TYPE_RGBA : IS_TYPE_RGB);
      EXPECT_EQ(webp.samplesperpixel, alpha ? 4 : 3);
      EXPECT_EQ(webp.width, 9);
      EXPECT_EQ(webp.height, 7);
      // The fixture sets no resolution, so this is the value the loader falls back on.
      EXPECT_EQ(webp.xres, 72);
      EXPECT_EQ(webp.GetEmbeddedProfile(), nullptr);
      std::vector<ISSample> expected;
      // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 255 becomes
      // exactly 65535.
      for (std::uint16_t v : decoded.samples)
        expected.push_back(ISSample(v * 257));
      EXPECT_EQ(all_rows(webp, true), expected);
    }
}

TEST(WebPLoaderTest, ICCPChunkIsTheProfileAndEXIFTheOrientation)
{
  ScratchDir dir;
  WebPFixture fixture;
  fixture.icc = photofix::wide_rgb_profile();
  fixture.exif = photofix::exif_block(8, false);
  const std::string path = dir / "tagged.webp";
  photofix::write_webp(path, fixture);
  ImageSource_WebP webp(path.c_str());
  ASSERT_NE(webp.GetEmbeddedProfile(), nullptr);
  EXPECT_EQ(webp.GetEmbeddedProfile()->GetBytes(), fixture.icc);
  EXPECT_EQ(webp.orientation, 8);

  // A profile that is no profile is ignored with a warning; the image loads.
  fixture.icc = Bytes(300, 0x41);
  photofix::write_webp(path, fixture);
  testing::internal::CaptureStderr();
  // A second loader on the rewritten file; constructing it must not throw, and the warning has to
  // appear by the time the constructor returns.
  ImageSource_WebP damaged(path.c_str());
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "Warning: ignoring the ICC profile embedded in"));
  EXPECT_EQ(damaged.GetEmbeddedProfile(), nullptr);
}

TEST(WebPLoaderTest, BrokenFilesEndWithAMessage)
{
  ScratchDir dir;
  WebPFixture fixture;
  fixture.width = fixture.height = 64;
  fixture.lossless = false;
  photofix::write_webp(dir / "good.webp", fixture);
  const Bytes good = jpegfix::read_bytes(dir / "good.webp");
  // The first half of a valid file: it starts with a proper header, and the image data breaks off.
  jpegfix::write_bytes(dir / "cut.webp", Bytes(good.begin(), good.begin() + long(good.size() / 2)));
  jpegfix::write_bytes(dir / "text.webp", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0});
  // `message` must equal the thrown text, while `diagnostic` need only occur somewhere in what was
  // written to stderr.
  struct Case {
    const char* name;
    std::string message;
    const char* diagnostic;
  } cases[] = {
    {"missing.webp", "Unable to open file " + dir / "missing.webp" + ": No such file or directory", ""},
    {"text.webp", "Error reading WebP file", "libwebp: decoding failed with status"},
    {"cut.webp", "Error reading WebP file", "libwebp: decoding failed with status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // The loader is built inside the lambda so that ThrownMessage can catch what its constructor
    // throws.
    EXPECT_EQ(ThrownMessage([&] { ImageSource_WebP webp((dir / c.name).c_str()); }), c.message);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), c.diagnostic));
  }
}

}  // namespace
