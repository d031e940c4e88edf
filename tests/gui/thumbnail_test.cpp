/*
 * Asks for thumbnails of scratch images and checks both the answer and what is left in the cache
 * under the private home. Helpers work out the cache path from the image's URI, read the text keys
 * stored in the cached PNG, and set modification times, since a cached entry stays valid as long
 * as the recorded time matches the file's. The tests cover fresh thumbnails, reuse after a
 * rewrite, failure markers, and files refused without a thumbnail. Hand-built PNG chunks supply a
 * header with a huge size and no real picture behind it.
 */
#include "gui/thumbnail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <utime.h>

#include "support/base_scratch.h"
#include "support/gtk_fixtures.h"

using namespace gtk_fixtures;

namespace {

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// The path must be absolute: g_filename_to_uri returns null for a relative one, and a std::string
// cannot be built from null.
std::string Uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string result = uri;
  g_free(uri);
  return result;
}

// Where the standard puts a file's thumbnail: the MD5 of its URI.
std::string CacheFile(const std::string& folder, const std::string& path) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, Uri(path).c_str(), -1);
  std::string result = PrivateHome() + "/.cache/thumbnails/" + folder + "/" + digest + ".png";
  g_free(digest);
  return result;
}

// A missing key reads as "(none)", so a comparison fails with a readable text instead of building
// a string from null.
std::string Option(GdkPixbuf* pixbuf, const char* key) {
  const char* value = gdk_pixbuf_get_option(pixbuf, key);
  return value ? value : "(none)";
}

// Keeps the permission bits and drops the file type. A file that cannot be examined gives 0, which
// matches none of the modes expected here.
unsigned Mode(const std::string& path) {
  GStatBuf info;
  return g_stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Sets access and modification time alike, in whole seconds. A failed assertion leaves just this
// helper; the calling test carries on.
void SetMTime(const std::string& path, time_t when) {
  utimbuf times{when, when};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

time_t MTime(const std::string& path) {
  GStatBuf info;
  g_stat(path.c_str(), &info);
  return info.st_mtime;
}

struct Result {
  Pixbuf pixbuf;
  std::string message;  // "" when a thumbnail came back
  GQuark domain = 0;
  int code = 0;
};

// Copies the error's text, domain and code before freeing it, so a test can compare them later
// with a marker or a second attempt.
Result Thumbnail(const std::string& path, int size = EGG_PIXBUF_THUMBNAIL_NORMAL) {
  Result result;
  GError* error = nullptr;
  result.pixbuf.reset(egg_pixbuf_get_thumbnail_for_file(path.c_str(), size, &error));
  if (error) {
    result.message = error->message;
    result.domain = error->domain;
    result.code = error->code;
    g_error_free(error);
  }
  return result;
}

// Packs the top left pixel's first three bytes as 0xRRGGBB, the form in which the tests give
// colours to WritePNG.
std::uint32_t FirstPixel(GdkPixbuf* pixbuf) {
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

// PNG stores its numbers with the highest byte first: 999999 is 0x000F423F and becomes the bytes
// 00 0F 42 3F.
std::string BigEndian(std::uint32_t v) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += char((v >> shift) & 255);
  return bytes;
}

// The length counts the data alone, while the checksum covers type and data. The CRC-32 is worked
// out bit by bit: 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
// polynomial is mixed in just for set bits.
std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  std::uint32_t crc = 0xffffffff;
  for (unsigned char c : body) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
  }
  return BigEndian(std::uint32_t(data.size())) + body + BigEndian(crc ^ 0xffffffff);
}

// A PNG whose header announces `width` x `height`, followed by the start of
// pixel data that holds nothing valid.
std::string PNGHeader(std::uint32_t width, std::uint32_t height) {
  // The explicit length 5 keeps the zero bytes, at which a plain literal would end. With the two
  // sizes they make the 13 bytes an IHDR holds.
  return "\x89PNG\r\n\x1a\n" +
         Chunk("IHDR", BigEndian(width) + BigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5)) +
         Chunk("IDAT", "\x78\x9c" + std::string(64, '\0'));
}

}  // namespace

TEST(ThumbnailTest, MadeThumbnailsLandInThePrivateCacheWithTheirKeys) {
  ScratchDir images;
  struct Case {
    int width, height, size;
    const char* folder;
    int thumbwidth, thumbheight;
  };
  // A small image is not enlarged: 100 x 80 stays as it is. Larger ones keep their proportions
  // within the limit: 1000 x 500 times 0.128 is 128 x 64, and 300 x 1000 times 0.256 is 76.8 x
  // 256, with the width cut to 76.
  const Case cases[] = {
      {100, 80, EGG_PIXBUF_THUMBNAIL_NORMAL, "normal", 100, 80},
      {1000, 500, EGG_PIXBUF_THUMBNAIL_NORMAL, "normal", 128, 64},
      {300, 1000, EGG_PIXBUF_THUMBNAIL_LARGE, "large", 76, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string image = images / (std::to_string(c.width) + ".png");
    WritePNG(image, c.width, c.height, 0x336699);
    Result made = Thumbnail(image, c.size);
    ASSERT_TRUE(made.pixbuf) << made.message;
    EXPECT_EQ(gdk_pixbuf_get_width(made.pixbuf.get()), c.thumbwidth);
    EXPECT_EQ(gdk_pixbuf_get_height(made.pixbuf.get()), c.thumbheight);

    const std::string cached = CacheFile(c.folder, image);
    // Read back from disk rather than taken from the returned pixbuf, because the keys and the
    // mode belong to the stored file.
    Pixbuf stored(gdk_pixbuf_new_from_file(cached.c_str(), nullptr));
    ASSERT_TRUE(stored) << cached;
    EXPECT_EQ(Option(stored.get(), "tEXt::Thumb::URI"), Uri(image));
    EXPECT_EQ(Option(stored.get(), "tEXt::Thumb::MTime"), std::to_string(MTime(image)));
    EXPECT_EQ(Option(stored.get(), "tEXt::Thumb::Size"), std::to_string(ReadWholeFile(image).size()));
    EXPECT_EQ(Option(stored.get(), "tEXt::Thumb::Mimetype"), "image/png");
    EXPECT_EQ(Option(stored.get(), "tEXt::Software"), "GdkPixbuf");
    EXPECT_EQ(Option(stored.get(), "tEXt::Thumb::Image::Width"), std::to_string(c.width));
    EXPECT_EQ(Option(stored.get(), "tEXt::Thumb::Image::Height"), std::to_string(c.height));
    EXPECT_EQ(Mode(cached), 0600u);
  }
  // The failure folders are expected as well, although all three images succeeded. Two of the
  // three cases ask for the normal size, hence two files there.
  const std::string root = PrivateHome() + "/.cache/thumbnails";
  for (const char* folder : {"", "/normal", "/large", "/fail", "/fail/gdk-pixbuf-2"})
    EXPECT_EQ(Mode(root + folder), 0700u) << folder;
  // Only finished thumbnails are left: no temporary files.
  EXPECT_EQ(ListDirectory(root + "/normal").size(), 2u);
}

TEST(ThumbnailTest, AnUnchangedFileIsReadFromTheCacheATouchedOneMadeAgain) {
  ScratchDir images;
  const std::string image = images / "photo.png";
  WritePNG(image, 200, 100, 0xff0000);
  const time_t made = MTime(image);
  // The temporary result lives to the end of the whole expression, so the pixbuf is still held
  // while its pixel is read. Red marks the first content and green the second.
  ASSERT_EQ(FirstPixel(Thumbnail(image).pixbuf.get()), 0xff0000u);

  // New content under the old time: the cached thumbnail is still valid.
  WritePNG(image, 200, 100, 0x00ff00);
  SetMTime(image, made);
  EXPECT_EQ(FirstPixel(Thumbnail(image).pixbuf.get()), 0xff0000u);

  // Touched: made again, and cached with the new time.
  SetMTime(image, made + 10);
  EXPECT_EQ(FirstPixel(Thumbnail(image).pixbuf.get()), 0x00ff00u);
  Pixbuf stored(gdk_pixbuf_new_from_file(CacheFile("normal", image).c_str(), nullptr));
  EXPECT_EQ(Option(stored.get(), "tEXt::Thumb::MTime"), std::to_string(made + 10));
}

TEST(ThumbnailTest, ACorruptImageLeavesAFailureMarkerAnUnknownTypeNone) {
  ScratchDir images;
  const std::string corrupt = images / "corrupt.png";
  // The PNG signature is enough for the type to be recognised, but what follows is no valid chunk,
  // so the failure comes in decoding.
  WriteWholeFile(corrupt, "\x89PNG\r\n\x1a\n" + std::string(200, '\x5a'));
  Result first = Thumbnail(corrupt);
  ASSERT_FALSE(first.pixbuf);
  EXPECT_EQ(first.domain, GDK_PIXBUF_ERROR);
  // The marker is a PNG one pixel wide that serves to carry the text keys: the file's URI and the
  // error's domain, code and message.
  const std::string marker = CacheFile("fail/gdk-pixbuf-2", corrupt);
  Pixbuf recorded(gdk_pixbuf_new_from_file(marker.c_str(), nullptr));
  ASSERT_TRUE(recorded) << marker;
  EXPECT_EQ(gdk_pixbuf_get_width(recorded.get()), 1);
  EXPECT_EQ(Option(recorded.get(), "tEXt::Thumb::URI"), Uri(corrupt));
  EXPECT_EQ(Option(recorded.get(), "tEXt::X-GdkPixbuf::FailDomain"), "pixbuf");
  EXPECT_EQ(Option(recorded.get(), "tEXt::X-GdkPixbuf::FailCode"), std::to_string(first.code));
  EXPECT_EQ(Option(recorded.get(), "tEXt::X-GdkPixbuf::FailMessage"), first.message);
  EXPECT_EQ(Mode(marker), 0600u);

  // While the file is unchanged the marker answers, even for a file that has
  // become readable; touched, the file is decoded again.
  const time_t when = MTime(corrupt);
  WritePNG(corrupt, 10, 10, 0x0000ff);
  SetMTime(corrupt, when);
  // The file now holds a good picture, so getting the first error's message and code again shows
  // that the answer came from the marker.
  Result again = Thumbnail(corrupt);
  EXPECT_FALSE(again.pixbuf);
  EXPECT_EQ(again.message, first.message);
  EXPECT_EQ(again.code, first.code);
  SetMTime(corrupt, when + 10);
  EXPECT_TRUE(Thumbnail(corrupt).pixbuf);

  // The content decides, not the name: words in a file called .png match no image type, and such a
  // failure is not recorded.
  const std::string text = images / "notes.png";
  WriteWholeFile(text, "just some words, not a picture\n");
  Result unknown = Thumbnail(text);
  EXPECT_FALSE(unknown.pixbuf);
  EXPECT_EQ(unknown.domain, GDK_PIXBUF_ERROR);
  EXPECT_EQ(unknown.code, GDK_PIXBUF_ERROR_UNKNOWN_TYPE);
  EXPECT_FALSE(PathExists(CacheFile("fail/gdk-pixbuf-2", text)));
}

TEST(ThumbnailTest, FilesThatGiveNoThumbnail) {
  ScratchDir images;
  const std::string missing = images / "missing.png";
  EXPECT_EQ(Thumbnail(missing).message,
            "Error verifying `" + missing + "': No such file or directory");
  EXPECT_EQ(Thumbnail(images.Path()).message,
            "Error reading `" + images.Path() + "': file is not a regular file or symbolic link.");
  const std::string empty = images / "empty.png";
  WriteWholeFile(empty, "");
  EXPECT_EQ(Thumbnail(empty).message, "Error reading `" + empty + "': file contains no data.");

  // The size gate turns away a header announcing an absurd picture before
  // anything is decoded.
  const std::string huge = images / "huge.png";
  WriteWholeFile(huge, PNGHeader(999999, 999999));
  Result refused = Thumbnail(huge);
  EXPECT_FALSE(refused.pixbuf);
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the message and leaves its ending open.
  EXPECT_EQ(refused.message.rfind("Image size 999999 x 999999", 0), 0u) << refused.message;
}
