#include "formats/photo_metadata.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
    0x0118, 0x0119,  // MinSampleValue, MaxSampleValue
    0x011a, 0x011b,  // XResolution, YResolution
    0x011c,          // PlanarConfiguration
    0x0120, 0x0121,  // FreeOffsets, FreeByteCounts: places in the old file
    0x0122, 0x0123,  // GrayResponseUnit, GrayResponseCurve
    0x0124, 0x0125,  // T4Options, T6Options
    0x0128,          // ResolutionUnit
    0x012d, 0x013d, 0x013e, 0x013f,
    0x0140,  // ColorMap
    0x0142, 0x0143, 0x0144, 0x0145, 0x014a, 0x014c,
    0x014d, 0x014e,  // InkNames, NumberOfInks
    0x0150,          // DotRange
    0x0152, 0x0153,
    0x0154, 0x0155, 0x0156,  // SMinSampleValue, SMaxSampleValue, TransferRange
    0x015b,
    0x0200, 0x0201, 0x0202, 0x0203, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209,  // old-style JPEG
    0x0211, 0x0212, 0x0213, 0x0214,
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

// Maker notes whose colour space sits inside a packed record of camera
// settings: the record cannot lose one field, so the maker note goes whole.
const char* const kPackedColourSpaceGroups[] = {
    "MinoltaCs5D", "MinoltaCs7D", "Sony1MltCs7D", "Sony1MltCsA100",
};

constexpr std::uint16_t kMakerNoteTag = 0x927c;
constexpr std::uint16_t kInteropPointerTag = 0xa005;

bool IsOwnTag(const Exiv2::Exifdatum& datum) {
  // The thumbnail shows the old pixels.
  if (datum.groupName() == "Thumbnail") return true;
  if (datum.groupName() != "Image") return false;
  return std::find(std::begin(kOwnTags), std::end(kOwnTags), datum.tag()) != std::end(kOwnTags);
}

bool IsMakerNote(const Exiv2::Exifdatum& datum) {
  const std::string group = datum.groupName();
  return Exiv2::ExifTags::isMakerGroup(group) || group == "MakerNote" ||
         (group == "Photo" && datum.tag() == kMakerNoteTag);
}

void EraseIf(Exiv2::ExifData& exif, bool (*drop)(const Exiv2::Exifdatum&)) {
  for (auto at = exif.begin(); at != exif.end();) at = drop(*at) ? exif.erase(at) : std::next(at);
}

// The pixels are now in the output profile's colours, not in sRGB nor in
// any colour space a camera recorded.
void DropColourSpaceClaims(Exiv2::ExifData& exif) {
  if (auto at = exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace")); at != exif.end())
    *at = std::uint16_t(0xffff);
  // R98 and R03 say the file is a DCF file in sRGB or in Adobe RGB; the
  // interop version qualifies the index and means nothing without it.
  if (auto at = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex")); at != exif.end()) {
    const std::string index = at->toString();
    if (index.rfind("R98", 0) == 0 || index.rfind("R03", 0) == 0) exif.erase(at);
  }
  if (exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex")) == exif.end())
    if (auto at = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityVersion")); at != exif.end())
      exif.erase(at);
  // The writers place the interop directory themselves.
  EraseIf(exif, [](const Exiv2::Exifdatum& d) { return d.groupName() == "Photo" && d.tag() == kInteropPointerTag; });

  bool packed = false;
  for (auto at = exif.begin(); at != exif.end();) {
    if (Exiv2::ExifTags::isMakerGroup(at->groupName()) && at->tagName() == "ColorSpace") {
      const std::string group = at->groupName();
      packed = packed || std::find(std::begin(kPackedColourSpaceGroups), std::end(kPackedColourSpaceGroups),
                                   group) != std::end(kPackedColourSpaceGroups);
      at = exif.erase(at);
    } else {
      ++at;
    }
  }
  if (packed) EraseIf(exif, IsMakerNote);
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

std::uint32_t ReadU32(const Exiv2::byte* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t ReadU64(const Exiv2::byte* p) { return ReadU32(p) | std::uint64_t(ReadU32(p + 4)) << 32; }

// The values of a numeric tag, from its bytes in little-endian order.
std::vector<double> Numbers(int type, const std::vector<Exiv2::byte>& bytes, std::uint32_t count) {
  std::vector<double> numbers;
  const Exiv2::byte* p = bytes.data();
  for (std::uint32_t i = 0; i < count; ++i) {
    switch (type) {
    case Exiv2::unsignedShort: numbers.push_back(std::uint16_t(p[2 * i] | p[2 * i + 1] << 8)); break;
    case Exiv2::signedShort: numbers.push_back(std::int16_t(p[2 * i] | p[2 * i + 1] << 8)); break;
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd: numbers.push_back(ReadU32(p + 4 * i)); break;
    case Exiv2::signedLong: numbers.push_back(std::int32_t(ReadU32(p + 4 * i))); break;
    case Exiv2::unsignedRational:
      numbers.push_back(double(ReadU32(p + 8 * i)) / double(ReadU32(p + 8 * i + 4)));
      break;
    case Exiv2::signedRational:
      numbers.push_back(double(std::int32_t(ReadU32(p + 8 * i))) / double(std::int32_t(ReadU32(p + 8 * i + 4))));
      break;
    case Exiv2::tiffFloat: {
      const std::uint32_t bits = ReadU32(p + 4 * i);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      numbers.push_back(value);
      break;
    }
    case Exiv2::tiffDouble: {
      const std::uint64_t bits = ReadU64(p + 8 * i);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      numbers.push_back(value);
      break;
    }
    case Exiv2::unsignedLongLong:
    case Exiv2::tiffIfd8: numbers.push_back(double(ReadU64(p + 8 * i))); break;
    case Exiv2::signedLongLong: numbers.push_back(double(std::int64_t(ReadU64(p + 8 * i)))); break;
    default: return {};
    }
  }
  return numbers;
}

bool IsByteType(int type) {
  return type == Exiv2::unsignedByte || type == Exiv2::asciiString || type == Exiv2::signedByte ||
         type == Exiv2::undefined;
}

std::vector<std::uint8_t> Bytes(const Exiv2::DataBuf& buffer) {
  return std::vector<std::uint8_t>(buffer.pData_, buffer.pData_ + buffer.size_);
}

}  // namespace

struct PhotoMetadata::Data {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
  Exiv2::ByteOrder byteorder = Exiv2::littleEndian;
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
    DropColourSpaceClaims(data->exif);
    if (image->byteOrder() != Exiv2::invalidByteOrder) data->byteorder = image->byteOrder();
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

std::vector<PhotoMetadata::Tag> PhotoMetadata::TIFFTags(Directory directory) const {
  static const char* const groups[] = {"Image", "Photo", "GPSInfo", "Iop"};
  const char* group = groups[int(directory)];
  std::vector<Tag> tags;
  for (const Exiv2::Exifdatum& datum : data->exif) {
    if (datum.groupName() != group || IsMakerNote(datum)) continue;
    Tag tag;
    tag.tag = datum.tag();
    // Exiv2's own value kinds (a comment's charset and text) are stored as
    // bytes of an UNDEFINED field.
    const int type = int(datum.typeId());
    tag.type = type >= Exiv2::unsignedByte && type <= Exiv2::tiffIfd8 ? type : Exiv2::undefined;
    std::vector<Exiv2::byte> bytes(datum.size());
    datum.copy(bytes.data(), Exiv2::littleEndian);
    if (IsByteType(tag.type)) {
      tag.bytes.assign(bytes.begin(), bytes.end());
      tag.count = std::uint32_t(bytes.size());
    } else {
      tag.count = std::uint32_t(datum.count());
      tag.numbers = Numbers(tag.type, bytes, tag.count);
      if (tag.numbers.size() != tag.count) continue;
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

std::vector<std::uint8_t> PhotoMetadata::JPEGExif(int orientation) const {
  if (data->exif.empty()) return {};
  Exiv2::ExifData exif = data->exif;
  if (orientation > 1 && orientation <= 8) exif["Exif.Image.Orientation"] = std::uint16_t(orientation);
  Exiv2::Blob blob;
  try {
    Exiv2::ExifParser::encode(blob, data->byteorder, exif);
  } catch (const Exiv2::AnyError& error) {
    throw VL_Error(error.what());
  }
  return std::vector<std::uint8_t>(blob.begin(), blob.end());
}

std::string PhotoMetadata::XMPPacket() const {
  std::string packet;
  if (data->xmp.empty()) return packet;
  if (Exiv2::XmpParser::encode(packet, data->xmp, Exiv2::XmpParser::useCompactFormat) != 0)
    throw VL_Error("Exiv2 cannot serialise the XMP");
  return packet;
}

std::vector<std::uint8_t> PhotoMetadata::IPTCRecords() const {
  if (data->iptc.empty()) return {};
  return Bytes(Exiv2::IptcParser::encode(data->iptc));
}

std::vector<std::uint8_t> PhotoMetadata::PhotoshopIPTC() const {
  if (data->iptc.empty()) return {};
  try {
    return Bytes(Exiv2::Photoshop::setIptcIrb(nullptr, 0, data->iptc));
  } catch (const Exiv2::AnyError& error) {
    throw VL_Error(error.what());
  }
}
