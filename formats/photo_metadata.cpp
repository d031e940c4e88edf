#include "formats/photo_metadata.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <exiv2/exiv2.hpp>

#include "base/error.h"
#include "base/printable_text.h"

namespace {

// IFD0 tags that describe the stored pixels or that the writer sets itself:
// copied from another file they would contradict the new one.
constexpr std::uint16_t kOwnTags[] = {
    0x00fe, 0x00ff, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x010a, 0x0111,
    0x0112,  // Orientation
    0x0115, 0x0116, 0x0117,
    0x011a, 0x011b,  // XResolution, YResolution
    0x011c, 0x0128,  // PlanarConfiguration, ResolutionUnit
    0x012d, 0x013d, 0x013e, 0x013f, 0x0142, 0x0143, 0x0144, 0x0145, 0x014a, 0x014c,
    0x0152, 0x0153, 0x015b, 0x0201, 0x0202, 0x0211, 0x0212, 0x0213, 0x0214,
    0x02bc,  // XMLPacket
    0x83bb,  // IPTC-NAA
    0x8649,  // Photoshop image resources
    0x8769, 0x8825,  // the EXIF and GPS directories' offsets
    0x8773,  // InterColorProfile
};

// XMP properties that repeat what kOwnTags leave behind.
const char* const kOwnXmp[] = {
    "Xmp.tiff.ImageWidth", "Xmp.tiff.ImageLength", "Xmp.tiff.BitsPerSample",
    "Xmp.tiff.Compression", "Xmp.tiff.PhotometricInterpretation", "Xmp.tiff.SamplesPerPixel",
    "Xmp.tiff.PlanarConfiguration", "Xmp.tiff.Orientation", "Xmp.tiff.XResolution",
    "Xmp.tiff.YResolution", "Xmp.tiff.ResolutionUnit", "Xmp.tiff.YCbCrSubSampling",
    "Xmp.tiff.YCbCrPositioning", "Xmp.exif.ColorSpace", "Xmp.photoshop.ICCProfile",
    "Xmp.photoshop.ColorMode",
};

bool IsOwnTag(const Exiv2::Exifdatum& datum) {
  // The thumbnail shows the old pixels.
  if (datum.groupName() == "Thumbnail") return true;
  if (datum.groupName() != "Image") return false;
  return std::find(std::begin(kOwnTags), std::end(kOwnTags), datum.tag()) != std::end(kOwnTags);
}

// Exiv2 reports what it skips through a log of its own, which would add
// lines to every image's messages; its exceptions say what matters.
void SetUpExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

}  // namespace

struct PhotoMetadata::Data {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
};

PhotoMetadata::PhotoMetadata(std::unique_ptr<Data> data) : data(std::move(data)) {}
PhotoMetadata::PhotoMetadata(PhotoMetadata&&) noexcept = default;
PhotoMetadata& PhotoMetadata::operator=(PhotoMetadata&&) noexcept = default;
PhotoMetadata::~PhotoMetadata() = default;

PhotoMetadata PhotoMetadata::Read(const std::string& path) {
  SetUpExiv2();
  auto data = std::make_unique<Data>();
  try {
    if (Exiv2::ImageFactory::getType(path) == Exiv2::ImageType::none) return PhotoMetadata(std::move(data));
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    for (const Exiv2::Exifdatum& datum : image->exifData())
      if (!IsOwnTag(datum)) data->exif.add(datum);
    // The pixels are now in the output profile's colours, not in sRGB.
    if (auto at = data->exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace")); at != data->exif.end())
      *at = std::uint16_t(0xffff);
    data->xmp = image->xmpData();
    for (const char* key : kOwnXmp)
      if (auto at = data->xmp.findKey(Exiv2::XmpKey(key)); at != data->xmp.end()) data->xmp.erase(at);
    data->iptc = image->iptcData();
  } catch (const Exiv2::AnyError& error) {
    std::fprintf(stderr, "Warning: the metadata of %s cannot be read (%s); the output has none\n",
                 PrintableText(path).c_str(), PrintableText(error.what()).c_str());
    std::fflush(stderr);
    return PhotoMetadata(std::make_unique<Data>());
  }
  return PhotoMetadata(std::move(data));
}

bool PhotoMetadata::Empty() const {
  return data->exif.empty() && data->xmp.empty() && data->iptc.empty();
}

void PhotoMetadata::WriteInto(const std::string& path, int orientation) const {
  SetUpExiv2();
  try {
    // Exiv2 knows classic TIFF only: a BigTIFF output, which only images of
    // gigabytes need, goes without.
    if (Exiv2::ImageFactory::getType(path) == Exiv2::ImageType::none) {
      std::fprintf(stderr, "Warning: %s is a file Exiv2 cannot write; the metadata is left out\n",
                   PrintableText(path).c_str());
      std::fflush(stderr);
      return;
    }
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    // A TIFF's own tags are in its EXIF already; a fresh JPEG has none.
    Exiv2::ExifData exif = image->exifData();
    for (const Exiv2::Exifdatum& datum : data->exif) exif[datum.key()] = datum.value();
    if (image->imageType() == Exiv2::ImageType::jpeg && orientation > 1 && orientation <= 8)
      exif["Exif.Image.Orientation"] = std::uint16_t(orientation);
    image->setExifData(exif);
    image->setXmpData(data->xmp);
    image->setIptcData(data->iptc);
    image->writeMetadata();
  } catch (const Exiv2::AnyError& error) {
    throw VL_Error("Can't write the metadata of " + path + ": " + error.what());
  }
}
