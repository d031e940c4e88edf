// A photo's metadata as the TIFF and JPEG writers store it while they write
// the pixels: read back by Exiv2, without the sRGB claims of the source, and
// metadata a writer cannot store refused with the file named.

#include "formats/photo_metadata.h"

#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include "base/error.h"
#include "formats/jpeg/jpeg_saver.h"
#include "formats/tiff/tiff_saver.h"
#include "support/base_scratch.h"
#include "support/jpeg_fixtures.h"
#include "support/memory_source.h"
#include "support/photo_fixtures.h"

namespace {

// A camera's JPEG, by Exiv2: EXIF with a Canon maker note whose colour
// space is sRGB, the DCF sRGB index, a comment of `comment` bytes, XMP and
// IPTC.
std::string CameraJPEG(const ScratchDir& dir, std::size_t comment = 5) {
  const std::string path = dir / "camera.jpg";
  jpegfix::JPEGFixture fixture;
  fixture.width = 16;
  fixture.height = 8;
  jpegfix::write_jpeg(path, fixture);
  Exiv2::XmpParser::initialize();
  auto image = Exiv2::ImageFactory::open(path);
  Exiv2::ExifData& exif = image->exifData();
  exif["Exif.Image.Make"] = "Canon";
  exif["Exif.Image.XResolution"] = Exiv2::URational(1234, 1);
  exif["Exif.Canon.OwnerName"] = "Ana Lima";
  exif["Exif.Canon.ColorSpace"] = std::uint16_t(1);
  exif["Exif.Photo.ColorSpace"] = std::uint16_t(1);
  exif["Exif.Photo.UserComment"] = "charset=Ascii " + std::string(comment, 'c');
  exif["Exif.Iop.InteroperabilityIndex"] = "R98";
  exif["Exif.Iop.InteroperabilityVersion"] = Exiv2::DataValue(reinterpret_cast<const Exiv2::byte*>("0100"), 4);
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  image->xmpData()["Xmp.dc.creator"] = "Ana Lima";
  image->iptcData()["Iptc.Application2.Caption"] = "Harbour at dawn";
  image->writeMetadata();
  return path;
}

std::string Text(const Exiv2::ExifData& exif, const char* key) {
  auto at = exif.findKey(Exiv2::ExifKey(key));
  return at == exif.end() ? "(none)" : at->toString();
}

// Grey pixels of a photo turned a quarter (EXIF orientation 6).
struct Pixels : MemorySource {
  Pixels() : MemorySource(16, 8, IS_TYPE_RGB, 3, std::vector<ISSample>(16 * 8 * 3, 0x8000)) { orientation = 6; }
};

}  // namespace

// Both writers carry the EXIF, GPS, XMP and IPTC, the colour space as
// uncalibrated and no interop directory; the JPEG carries the maker note
// without its colour space and takes the image's orientation into its EXIF;
// the TIFF, which cannot place a maker note where its offsets point, carries
// none.
TEST(PhotoMetadataWriters, TIFFAndJPEGCarryTheMetadataWithoutColourClaims) {
  ScratchDir dir;
  const PhotoMetadata metadata = PhotoMetadata::Read(CameraJPEG(dir));
  for (bool jpeg : {true, false}) {
    SCOPED_TRACE(jpeg ? "JPEG" : "TIFF");
    Pixels source;
    const std::string path = dir / (jpeg ? "out.jpg" : "out.tif");
    if (jpeg) {
      JPEGSaver saver(path.c_str(), &source, 90, false, &metadata);
      saver.Save();
      EXPECT_EQ(jpegfix::read_jpeg(path).width, 16);
    } else {
      TIFFSaver saver(path.c_str(), &source, true, 0, COMPRESSION_NONE, &metadata);
      saver.Save();
    }
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    EXPECT_EQ(Text(exif, "Exif.Image.Make"), "Canon");
    EXPECT_EQ(Text(exif, "Exif.Image.Orientation"), "6");
    EXPECT_EQ(Text(exif, "Exif.Image.XResolution"), jpeg ? "(none)" : "72/1");
    EXPECT_EQ(Text(exif, "Exif.Photo.ColorSpace"), "65535");
    EXPECT_EQ(Text(exif, "Exif.Photo.UserComment"), "charset=Ascii ccccc");
    EXPECT_EQ(Text(exif, "Exif.GPSInfo.GPSLatitudeRef"), "N");
    EXPECT_EQ(Text(exif, "Exif.Iop.InteroperabilityIndex"), "(none)");
    EXPECT_EQ(Text(exif, "Exif.Iop.InteroperabilityVersion"), "(none)");
    EXPECT_EQ(Text(exif, "Exif.Canon.ColorSpace"), "(none)");
    EXPECT_EQ(Text(exif, "Exif.Canon.OwnerName"), jpeg ? "Ana Lima" : "(none)");
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")) != exif.end(), jpeg);
    auto creator = image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.creator"));
    ASSERT_NE(creator, image->xmpData().end());
    EXPECT_EQ(creator->toString(), "Ana Lima");
    auto caption = image->iptcData().findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
    ASSERT_NE(caption, image->iptcData().end());
    EXPECT_EQ(caption->toString(), "Harbour at dawn");
  }
}

// XMP past what a JPEG marker holds is refused before the file is made; a
// TIFF whose EXIF directory the system will not let be written (the
// file-size limit) names its file too.
TEST(PhotoMetadataWriters, MetadataThatCannotBeWrittenIsAnErrorNamingTheFile) {
  ScratchDir dir;
  photofix::PNGFixture png;
  photofix::write_png(dir / "big.png", png);
  {
    auto image = Exiv2::ImageFactory::open(dir / "big.png");
    image->xmpData()["Xmp.dc.description"] = std::string(70000, 'd');
    image->writeMetadata();
  }
  const PhotoMetadata bigxmp = PhotoMetadata::Read(dir / "big.png");
  Pixels source;
  const std::string jpeg = dir / "out.jpg";
  std::string message = "none";
  try {
    JPEGSaver saver(jpeg.c_str(), &source, 90, false, &bigxmp);
  } catch (const VL_Error& error) {
    message = error.what();
  }
  EXPECT_EQ(message.rfind("Can't write the metadata of " + jpeg + ": the XMP takes ", 0), 0u) << message;
  EXPECT_NE(message.find(" bytes, more than a JPEG marker holds"), std::string::npos) << message;
  struct stat info {};
  EXPECT_NE(stat(jpeg.c_str(), &info), 0);

  const PhotoMetadata longcomment = PhotoMetadata::Read(CameraJPEG(dir, 40000));
  const std::string tiff = dir / "out.tif";
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldhandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  message = "none";
  try {
    TIFFSaver saver(tiff.c_str(), &source, true, 0, COMPRESSION_NONE, &longcomment);
  } catch (const VL_Error& error) {
    message = error.what();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldhandler);
  EXPECT_EQ(message.rfind("Can't write the metadata of " + tiff + ": ", 0), 0u) << message;
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
}
