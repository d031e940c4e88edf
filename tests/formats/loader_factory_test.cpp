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
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"

using jpegfix::Bytes;
using jpegfix::contains;

namespace {

// Works in `path` until destruction, so that bare names reach the factory.
class ScopedCwd {
public:
  explicit ScopedCwd(const std::string& path)
  {
    EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~ScopedCwd() { EXPECT_EQ(chdir(saved), 0); }

private:
  char saved[4096];
};

enum class Content { TIFF, JPEG, PNG, BMP, PS, PDF, HEIC, AVIF, WEBP };

// A 2 x 2 24-bit BMP.
Bytes bmp()
{
  Bytes b = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
             1, 0, 24, 0};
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
  ScopedEnv tmpdir{"TMPDIR", dir.Path()};
};

TEST_F(LoaderFactoryTest, ExtensionChoosesTheLoader)
{
  struct Case {
    std::string name;
    Content content;
    std::string extension;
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
    EXPECT_EQ(err.rfind("Loading filename: " + path + "\nExtension: " + extension + "\n", 0), 0u)
      << c.name << ": " << err;
    EXPECT_FALSE(contains(err, "falling back")) << c.name;
  }
}

TEST_F(LoaderFactoryTest, AFailedLoaderFallsBackToGdkPixbuf)
{
  const std::string pngastiff = Make("png.tif", Content::PNG);
  const std::string pngasjpeg = Make("png.jpg", Content::PNG);
  const std::string jpegaspng = Make("jpeg.png", Content::JPEG);
  const std::string pngaswebp = Make("png.webp", Content::PNG);
  const std::string pngasheic = Make("png.heic", Content::PNG);
  const std::string missing = dir / "missing.tif";
  jpegfix::write_bytes(dir / "broken.pdf", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'});
  const std::string broken = dir / "broken.pdf";

  struct Case {
    std::string path;
    std::string firstmessage;  // what the chosen loader threw
    bool loads;                // whether GdkPixbuf then can
  } cases[] = {
    {pngastiff, "", true},
    {pngasjpeg, "Error reading JPEG file", true},
    {jpegaspng, "Not a PNG file", true},
    {pngaswebp, "Error reading WebP file", true},
    {pngasheic, "Error reading HEIF file", true},
    {missing, "", false},
    {broken, "Ghostscript", false},
  };
  auto privatedir = PrivateTempDir::Acquire();
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    std::unique_ptr<ImageSource> source;
    try {
      source = imagesource_from_file(c.path.c_str());
      EXPECT_TRUE(c.loads) << c.path;
    } catch (const VL_Error& e) {
      EXPECT_FALSE(c.loads) << c.path << ": " << e.what();
      EXPECT_TRUE(contains(e.what(), c.path.substr(c.path.rfind('/') + 1)));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "Attempt to load " + c.path + " failed\n(" + c.firstmessage));
    EXPECT_TRUE(contains(err, ")\n- falling back to GdkPixbuf loader\n"));
    if (source) {
      EXPECT_EQ(typeid(*source), typeid(ImageSource_GdkPixbuf));
      EXPECT_EQ(source->type, IS_TYPE_RGB);
    }
    EXPECT_TRUE(ListDirectory(privatedir->Path()).empty()) << c.path;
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
  EXPECT_GE(cyan[0], 253 * 257);
  EXPECT_LE(cyan[1], 2 * 257);
}

}  // namespace
