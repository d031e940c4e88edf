/*
 * Tests how the factory turns a file name into an image source, what it does when the chosen
 * loader fails, and the quick check that can be made before loading. Make writes content of a
 * given kind under any name, so that name and content can agree or be made to contradict each
 * other. Each test then looks at the dynamic type of the source or at the text of the VL_Error,
 * and those that load also read the trace and fallback lines on stderr. The scratch directory
 * doubles as TMPDIR throughout.
 */
#include "formats/loader_factory.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include <unistd.h>

#include "base/error.h"
#include "base/temp_dir.h"
#include "formats/bmp/bmp_loader.h"
#include "formats/gdkpixbuf/gdkpixbuf_loader.h"
#include "formats/ghostscript/gs_loader.h"
#include "formats/heif/heif_loader.h"
#include "formats/jpeg/jpeg_loader.h"
#include "formats/png/png_loader.h"
#include "formats/tiff/tiff_loader.h"
#include "formats/webp/webp_loader.h"
#include "support/base_scratch.h"
#include "support/hostile_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/verbose_trace.h"

using jpegfix::Bytes;
using jpegfix::contains;

namespace {

// Works in `path` until destruction, so that bare names reach the factory.
class ScopedCwd {
public:
  // The old directory has to be saved before the change, or the destructor would have nothing to
  // go back to. A failure of either call is recorded in the test but does not stop it.
  explicit ScopedCwd(const std::string& path)
  {
    EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  // A local object of this class ends with the test body, before the fixture's members are
  // destroyed, so the process has left the scratch directory by the time `dir` goes.
  ~ScopedCwd() { EXPECT_EQ(chdir(saved), 0); }

private:
  // getcwd returns null when the path with its terminator does not fit, which the constructor's
  // first check reports.
  char saved[4096];
};

// Says which bytes are written, whatever the extension claims.
enum class Content { TIFF, JPEG, PNG, BMP, PS, PDF, HEIC, AVIF, WEBP };

// A 2 x 2 24-bit BMP.
Bytes bmp()
{
  // 70 is the file size: 14 + 40 bytes of headers, which is also the pixel offset 54, and two rows
  // of 8 bytes, as 2 x 3 bytes are padded to a multiple of 4. The literal stops after the bit
  // depth of 24.
  Bytes b = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
             1, 0, 24, 0};
  // The first resize fills the rest of the header with zeros, which includes the compression
  // field, 0 for none; the second adds the 16 pixel bytes.
  b.resize(54, 0);
  b.resize(70, 0x40);
  return b;
}

class LoaderFactoryTest : public testing::Test {
protected:
  std::string Make(const std::string& name, Content content)
  {
    const std::string path = dir / name;
    switch (content) {
    case Content::TIFF:
      jpegfix::write_tiff_rgb(path, 2, 2, Bytes(12, 90));
      break;
    case Content::JPEG:
      jpegfix::write_jpeg(path, jpegfix::JPEGFixture{});
      break;
    case Content::PNG:
      jpegfix::write_png(path, 2, 2, false, Bytes(12, 90));
      break;
    case Content::BMP:
      jpegfix::write_bytes(path, bmp());
      break;
    case Content::PS:
      jpegfix::write_ps(path, 7.2, 7.2);
      break;
    case Content::PDF:
      jpegfix::write_pdf(path, 2, 2);
      break;
    case Content::HEIC:
    case Content::AVIF: {
      photofix::HEIFFixture heif;
      heif.avif = content == Content::AVIF;
      photofix::write_heif(path, heif);
      break;
    }
    case Content::WEBP:
      photofix::write_webp(path, photofix::WebPFixture{});
      break;
    }
    return path;
  }

  ScratchDir dir;
  // Has to follow `dir`: members are initialised in the order of declaration, and this one reads
  // the path of the other.
  ScopedEnv tmpdir{"TMPDIR", dir.Path()};
};

TEST_F(LoaderFactoryTest, ExtensionChoosesTheLoader)
{
  ScopedVerbose verbose;  // the trace lines are the point
  // Case does not matter, and only the last dot counts. `.jpg2` still means JPEG, whereas `.ps2`
  // does not mean Ghostscript and goes to GdkPixbuf like other unclaimed names. `.tif` as a whole
  // name matches the TIFF loader although its dot begins the name; `.profile` matches none.
  struct Case {
    std::string name;
    Content content;
    std::string extension;
    // A reference, because type_info cannot be copied; the objects typeid refers to last as long
    // as the program.
    const std::type_info& loader;
  } cases[] = {
    {"photo.TiFf", Content::TIFF, ".TiFf", typeid(ImageSource_TIFF)},
    {"photo.tif", Content::TIFF, ".tif", typeid(ImageSource_TIFF)},
    {"photo.jpg2", Content::JPEG, ".jpg2", typeid(ImageSource_JPEG)},
    {"photo.JPEG", Content::JPEG, ".JPEG", typeid(ImageSource_JPEG)},
    {"photo.jfif", Content::JPEG, ".jfif", typeid(ImageSource_JPEG)},
    {"photo.bmp", Content::BMP, ".bmp", typeid(ImageSource_BMP)},
    {"doc.ps", Content::PS, ".ps", typeid(ImageSource_GS)},
    {"doc.Pdf", Content::PDF, ".Pdf", typeid(ImageSource_GS)},
    {"doc.ps2", Content::PNG, ".ps2", typeid(ImageSource_GdkPixbuf)},
    {"nodot", Content::PNG, "", typeid(ImageSource_GdkPixbuf)},
    {".tif", Content::TIFF, "", typeid(ImageSource_TIFF)},
    {".profile", Content::PNG, "", typeid(ImageSource_GdkPixbuf)},
    {"a.b.png", Content::PNG, ".png", typeid(ImageSource_PNG)},
    {"photo.PnG", Content::PNG, ".PnG", typeid(ImageSource_PNG)},
    {"phone.HEIC", Content::HEIC, ".HEIC", typeid(ImageSource_HEIF)},
    {"phone.heif", Content::HEIC, ".heif", typeid(ImageSource_HEIF)},
    {"camera.hif", Content::HEIC, ".hif", typeid(ImageSource_HEIF)},
    {"web.Avif", Content::AVIF, ".Avif", typeid(ImageSource_HEIF)},
    {"web.webp", Content::WEBP, ".webp", typeid(ImageSource_WebP)},
    {"doc.gif", Content::PNG, ".gif", typeid(ImageSource_GdkPixbuf)},
  };
  // With a directory in front, `nodot` or `.tif` would no longer be the whole name that is
  // compared.
  ScopedCwd cwd(dir.Path());
  for (const Case& c : cases) {
    Make(c.name, c.content);
    const std::string& path = c.name;
    // Without a dot past the first character the whole name is compared.
    const std::string extension = c.extension.empty() ? path : c.extension;
    testing::internal::CaptureStderr();
    std::unique_ptr<ImageSource> source = imagesource_from_file(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(source) << c.name;
    EXPECT_EQ(typeid(*source), c.loader) << c.name;
    // rfind with position 0 can only match at the very start, so this is a test for the prefix;
    // later output does not matter.
    EXPECT_EQ(err.rfind("Loading filename: " + path + "\nExtension: " + extension + "\n", 0), 0u)
      << c.name << ": " << err;
    EXPECT_FALSE(contains(err, "falling back")) << c.name;
  }
}

// A loader that fails hands the file to GdkPixbuf, unless it refused a file
// it recognised as its own (too large, too long to render): GdkPixbuf would
// decode what the limit refused. When GdkPixbuf fails too, the first
// loader's reason is the one shown, unless GdkPixbuf refused the size.
TEST_F(LoaderFactoryTest, AFailedLoaderFallsBackToGdkPixbufUnlessItRefused)
{
  Make("png.tif", Content::PNG);
  Make("png.jpg", Content::PNG);
  Make("jpeg.png", Content::JPEG);
  Make("png.webp", Content::PNG);
  Make("png.heic", Content::PNG);
  jpegfix::write_bytes(dir / "gif.jpg", hostile::GIF(1, 1));
  jpegfix::write_bytes(dir / "broken.pdf", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'});
  jpegfix::write_bytes(dir / "junk.jpg", Bytes(64, 0x42));
  jpegfix::write_bytes(dir / "huge.webp", hostile::WebPHeader(16384, 16384));
  jpegfix::write_bytes(dir / "huge.png", hostile::PNGHeader(30000, 30000, true));
  jpegfix::write_bytes(dir / "hugepng.jpg", hostile::PNGHeader(30000, 30000, true));
  // `{} loop` is a PostScript program that never ends, so only the time limit can stop it.
  jpegfix::write_bytes(dir / "loop.ps", Bytes{'%', '!', '\n', '{', '}', ' ', 'l', 'o', 'o', 'p', '\n'});
  // The sizes in the cases are rounded up to whole MiB. 16384 x 16384 pixels at 8 bytes are
  // exactly 2048; 30000 x 30000 at 3 bytes are 2574.9, shown as 2575. The same PNG named .jpg is
  // refused only after the fallback, where 4 bytes a pixel make 3433.2, shown as 3434.
  const std::string decode = " MiB to decode, more than the 1024 MiB allowed";

  struct Case {
    std::string name;
    bool fallsback;
    std::string message;  // "" : loads; else how the error begins
  } cases[] = {
    {"png.tif", true, ""},
    {"png.jpg", true, ""},
    {"jpeg.png", true, ""},
    {"png.webp", true, ""},
    {"png.heic", true, ""},
    {"gif.jpg", true, ""},
    {"junk.jpg", true, "Error reading JPEG file"},
    {"broken.pdf", true, "Ghostscript rendered no page of " + (dir / "broken.pdf")},
    {"loop.ps", false, "Ghostscript took longer than 1 seconds on " + (dir / "loop.ps")},
    {"huge.webp", false, "WebP image of 16384 x 16384 pixels needs 2048" + decode},
    {"huge.png", false, "PNG image of 30000 x 30000 pixels needs 2575" + decode},
    {"hugepng.jpg", true, "PNG image of 30000 x 30000 pixels needs 3434" + decode},
  };
  // A setting of the class and not of one source, so it is put back to 120 after the loop.
  ImageSource_GS::SetDefaultTimeLimit(1);
  auto privatedir = PrivateTempDir::Acquire();
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    testing::internal::CaptureStderr();
    std::unique_ptr<ImageSource> source;
    std::string message;
    try {
      source = imagesource_from_file(path.c_str());
    } catch (const VL_Error& e) {
      message = e.what();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.message.empty()) {
      ASSERT_TRUE(source) << c.name << ": " << message;
      EXPECT_EQ(typeid(*source), typeid(ImageSource_GdkPixbuf)) << c.name;
      EXPECT_EQ(source->type, IS_TYPE_RGB);
    } else {
      EXPECT_FALSE(source) << c.name;
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
    }
    // Compared with the flag, so an unwanted fallback fails the test just as a missing one does.
    // The first loader's reason stands in the brackets between these two pieces of text.
    EXPECT_EQ(contains(err, "Attempt to load " + path + " failed\n("), c.fallsback) << c.name << err;
    EXPECT_EQ(contains(err, ")\n- falling back to GdkPixbuf loader\n"), c.fallsback) << c.name << err;
    // `source` is still alive here, so even an image that did load may not keep a file in the
    // private directory.
    EXPECT_TRUE(ListDirectory(privatedir->Path()).empty()) << c.name;
  }
  ImageSource_GS::SetDefaultTimeLimit(120);
}

// A name whose file has gone (deleted after it was named) is told as such,
// with the name, whichever loader its extension chooses, and no loader or
// fallback is tried on it.
TEST_F(LoaderFactoryTest, AFileThatHasGoneIsToldAsSuch)
{
  // One name for each loader, and .gif for the names that go straight to GdkPixbuf.
  for (const char* name : {"gone.tif", "gone.jpg", "gone.png", "gone.bmp", "gone.webp", "gone.heic", "gone.ps",
                           "gone.gif"}) {
    SCOPED_TRACE(name);
    const std::string path = Make(name, Content::PNG);
    ASSERT_EQ(unlink(path.c_str()), 0);
    testing::internal::CaptureStderr();
    try {
      imagesource_from_file(path.c_str());
      ADD_FAILURE() << "opened";
    } catch (const VL_Error& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to open file " + path + ": No such file or directory");
    }
    EXPECT_FALSE(contains(testing::internal::GetCapturedStderr(), "Attempt to load"));
  }
}

TEST_F(LoaderFactoryTest, ACMYKJPEGLoadsAsInkThroughTheJPEGLoader)
{
  // libjpeg stores CMYK with an Adobe marker, which means inverted samples:
  // stored 0 is full ink, stored 255 none.
  jpegfix::JPEGFixture fixture;
  fixture.components = 4;
  fixture.width = fixture.height = 8;
  for (int i = 0; i < 64; ++i) {
    // Pixels 0 to 31 are rows 0 to 3 and carry no ink; rows 4 to 7 are full cyan.
    const bool top = i < 32;
    for (std::uint8_t v : {top ? 255 : 0, 255, 255, 255})
      fixture.pixels.push_back(v);
  }
  const std::string path = dir / "cmyk.jpg";
  jpegfix::write_jpeg(path, fixture);
  testing::internal::CaptureStderr();
  std::unique_ptr<ImageSource> source = imagesource_from_file(path.c_str());
  EXPECT_FALSE(contains(testing::internal::GetCapturedStderr(), "falling back"));
  ASSERT_EQ(typeid(*source), typeid(ImageSource_JPEG));
  EXPECT_EQ(source->type, IS_TYPE_CMYK);
  const ISSample* none = source->GetRow(0);
  EXPECT_EQ(std::vector<ISSample>(none, none + 4), std::vector<ISSample>(4, 0));
  const ISSample* cyan = source->GetRow(7);
  // The edge between the halves lies inside a single 8 x 8 block, so lossy coding may disturb the
  // flat areas. Two byte steps are allowed: at least 253 x 257 = 65021 for cyan and at most 514
  // for magenta.
  EXPECT_GE(cyan[0], 253 * 257);
  EXPECT_LE(cyan[1], 2 * 257);
}

}  // namespace

// The check a batch run makes of every image first: a name our loaders claim
// passes on its name alone, any other when GdkPixbuf knows its first bytes;
// what cannot be read is told as the load would tell it.
TEST_F(LoaderFactoryTest, TheCheckBeforeAnyConversion)
{
  // No loader claims .dat, so this one passes on its PNG signature.
  const std::string png = Make("photo.dat", Content::PNG);
  const std::string jpeg = Make("photo.JPG", Content::JPEG);
  // The same text under two names: as .txt it is refused for its content, as .jpg it passes, and
  // only a later load would find out.
  const std::string text = dir / "notes.txt", fakejpeg = dir / "notes.jpg";
  hostile::WriteText(text, "not an image\n");
  hostile::WriteText(fakejpeg, "not an image\n");
  const struct {
    std::string path;
    std::string error;  // "" passes
  } cases[] = {
      {png, ""},
      {jpeg, ""},
      {fakejpeg, ""},
      {text, text + ": Unrecognized image file format"},
      {dir / "gone.tif", "Unable to open file " + dir / "gone.tif" + ": No such file or directory"},
      {dir.Path(), dir.Path() + " is a directory, not an image file"},
      {"/dev/null", "/dev/null is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Stays empty when nothing is thrown, so one comparison serves both the files that pass and
    // those that are refused.
    std::string error;
    try {
      imagesource_check_file(c.path.c_str());
    } catch (const VL_Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }
}
