#include "formats/tiff/tiff_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/tiff/tiff_file.h"

namespace {

using Tag = PhotoMetadata::Tag;

// The interop directory's pointer, which libtiff's EXIF table lacks.
constexpr std::uint16_t kInteropPointerTag = 0xa005;

// Tags whose two values libtiff takes as two arguments, not as an array.
bool IsPair(std::uint32_t tag) { return tag == TIFFTAG_PAGENUMBER || tag == TIFFTAG_HALFTONEHINTS; }

// Writes the custom directory `tif` is on. libtiff 4.5 frees a
// directory's values only when told to, not when the next one is begun.
bool WriteCustomDirectory(TIFF* tif, std::uint64_t* offset) {
  const bool written = TIFFWriteCustomDirectory(tif, offset) != 0;
  TIFFFreeDirectory(tif);
  return written;
}

bool IsReal(TIFFDataType type) {
  return type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
}

// A directory entry of BigTIFF, its count and next-directory offset, the
// values at 8 bytes each (the widest libtiff converts any tag to) and a
// byte of alignment.
std::uint64_t TagsBound(const std::vector<Tag>& tags) {
  std::uint64_t bytes = 16;
  for (const Tag& tag : tags) bytes += 21 + tag.bytes.size() + 8 * std::uint64_t(tag.numbers.size());
  return bytes;
}

// The values of `tag` as numbers, a BYTE or SBYTE value's bytes included.
std::vector<double> Numbers(const Tag& tag) {
  if (!tag.numbers.empty() || tag.type == TIFF_ASCII) return tag.numbers;
  std::vector<double> numbers;
  for (std::uint8_t b : tag.bytes) numbers.push_back(tag.type == TIFF_SBYTE ? double(std::int8_t(b)) : double(b));
  return numbers;
}

template <typename Integer>
bool PutIntegers(const std::vector<double>& numbers, std::vector<unsigned char>& out) {
  for (double v : numbers) {
    if (!(v >= double(std::numeric_limits<Integer>::min()) && v <= double(std::numeric_limits<Integer>::max())) ||
        v != std::floor(v))
      return false;
    const Integer value = Integer(v);
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), p, p + sizeof value);
  }
  return true;
}

template <typename Real>
bool PutReals(const std::vector<double>& numbers, std::vector<unsigned char>& out) {
  for (double v : numbers) {
    if (!std::isfinite(v)) return false;
    const Real value = Real(v);
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), p, p + sizeof value);
  }
  return true;
}

// The values of `tag` in the form libtiff keeps `type` at `size` bytes a
// value; false when they do not fit it (a fraction for an integer field, a
// number out of its range, text for a number).
bool Encode(const Tag& tag, TIFFDataType type, int size, std::vector<unsigned char>& out) {
  switch (type) {
  case TIFF_BYTE:
  case TIFF_UNDEFINED:
    if (!tag.bytes.empty() || tag.numbers.empty()) {
      out.assign(tag.bytes.begin(), tag.bytes.end());
      return true;
    }
    return PutIntegers<std::uint8_t>(tag.numbers, out);
  case TIFF_SBYTE:
    if (!tag.bytes.empty()) {
      out.assign(tag.bytes.begin(), tag.bytes.end());
      return true;
    }
    return PutIntegers<std::int8_t>(tag.numbers, out);
  case TIFF_SHORT: return PutIntegers<std::uint16_t>(Numbers(tag), out);
  case TIFF_SSHORT: return PutIntegers<std::int16_t>(Numbers(tag), out);
  case TIFF_LONG:
  case TIFF_IFD: return PutIntegers<std::uint32_t>(Numbers(tag), out);
  case TIFF_SLONG: return PutIntegers<std::int32_t>(Numbers(tag), out);
  case TIFF_LONG8:
  case TIFF_IFD8: return PutIntegers<std::uint64_t>(Numbers(tag), out);
  case TIFF_SLONG8: return PutIntegers<std::int64_t>(Numbers(tag), out);
  case TIFF_RATIONAL:
  case TIFF_SRATIONAL:
  case TIFF_FLOAT:
  case TIFF_DOUBLE:
    if (tag.numbers.empty()) return false;
    return size == 8 ? PutReals<double>(tag.numbers, out) : PutReals<float>(tag.numbers, out);
  default: return false;
  }
}

// Sets one value passed by value, as libtiff's varargs take it.
int SetScalar(TIFF* tif, std::uint32_t tag, TIFFDataType type, int size, const unsigned char* value) {
  switch (type) {
  case TIFF_BYTE:
  case TIFF_UNDEFINED: return TIFFSetField(tif, tag, int(value[0]));
  case TIFF_SBYTE: return TIFFSetField(tif, tag, int(std::int8_t(value[0])));
  case TIFF_SHORT: {
    std::uint16_t v;
    std::memcpy(&v, value, sizeof v);
    return TIFFSetField(tif, tag, int(v));
  }
  case TIFF_SSHORT: {
    std::int16_t v;
    std::memcpy(&v, value, sizeof v);
    return TIFFSetField(tif, tag, int(v));
  }
  case TIFF_LONG:
  case TIFF_IFD: {
    std::uint32_t v;
    std::memcpy(&v, value, sizeof v);
    return TIFFSetField(tif, tag, v);
  }
  case TIFF_SLONG: {
    std::int32_t v;
    std::memcpy(&v, value, sizeof v);
    return TIFFSetField(tif, tag, v);
  }
  case TIFF_LONG8:
  case TIFF_IFD8:
  case TIFF_SLONG8: {
    std::uint64_t v;
    std::memcpy(&v, value, sizeof v);
    return TIFFSetField(tif, tag, v);
  }
  default:
    if (size == 8) {
      double v;
      std::memcpy(&v, value, sizeof v);
      return TIFFSetField(tif, tag, v);
    }
    float v;
    std::memcpy(&v, value, sizeof v);
    return TIFFSetField(tif, tag, double(v));
  }
}

}  // namespace

TIFFMetadata::TIFFMetadata(const PhotoMetadata& metadata)
    : image(metadata.TIFFTags(PhotoMetadata::Directory::IMAGE)),
      exif(metadata.TIFFTags(PhotoMetadata::Directory::EXIF)),
      gps(metadata.TIFFTags(PhotoMetadata::Directory::GPS)),
      interop(metadata.TIFFTags(PhotoMetadata::Directory::INTEROP)),
      xmp(metadata.XMPPacket()),
      iptc(metadata.IPTCRecords()) {
  // A directory of nothing but the pointer to the interop one says nothing.
  if (exif.empty()) interop.clear();
}

std::uint64_t TIFFMetadata::BytesBound() const {
  return TagsBound(image) + TagsBound(exif) + TagsBound(gps) + TagsBound(interop) + 3 * 21 + xmp.size() +
         iptc.size() + 2;
}

bool TIFFMetadata::WriteDirectories(TIFFFile& file) {
  if (exif.empty() && gps.empty()) return true;
  TIFF* tif = file.Handle();
  std::uint64_t interopoffset = 0;
  // libtiff has no table of the interop tags: the EXIF one with the few
  // interop tags added carries them.
  if (!interop.empty()) {
    if (TIFFCreateEXIFDirectory(tif) != 0) return false;
    SetTags(file, interop);
    if (!WriteCustomDirectory(tif, &interopoffset)) return false;
  }
  if (!exif.empty()) {
    if (TIFFCreateEXIFDirectory(tif) != 0) return false;
    SetTags(file, exif);
    if (interopoffset != 0 &&
        (!Field(tif, kInteropPointerTag, TIFF_IFD8) || !TIFFSetField(tif, kInteropPointerTag, interopoffset)))
      return false;
    if (!WriteCustomDirectory(tif, &exifoffset)) return false;
  }
  if (!gps.empty()) {
    if (TIFFCreateGPSDirectory(tif) != 0) return false;
    SetTags(file, gps);
    if (!WriteCustomDirectory(tif, &gpsoffset)) return false;
  }
  return TIFFCreateDirectory(tif) == 0;
}

bool TIFFMetadata::SetImageTags(TIFFFile& file) {
  TIFF* tif = file.Handle();
  SetTags(file, image);
  if (exifoffset != 0 && !TIFFSetField(tif, TIFFTAG_EXIFIFD, exifoffset)) return false;
  if (gpsoffset != 0 && !TIFFSetField(tif, TIFFTAG_GPSIFD, gpsoffset)) return false;
  if (!xmp.empty() && !TIFFSetField(tif, TIFFTAG_XMLPACKET, std::uint32_t(xmp.size()), xmp.data())) return false;
  if (!iptc.empty() && !TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, std::uint32_t(iptc.size()), iptc.data()))
    return false;
  return true;
}

void TIFFMetadata::SetTags(TIFFFile& file, const std::vector<Tag>& tags) {
  // Setting a tag writes nothing: what libtiff refuses is only left out.
  for (const Tag& tag : tags)
    if (!SetTag(file.Handle(), tag)) file.ClearErrors();
}

const TIFFField* TIFFMetadata::Field(TIFF* tif, std::uint16_t tag, TIFFDataType type) {
  if (const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY)) return field;
  // A tag libtiff does not know keeps the type its source gave it.
  fieldnames.push_back("Tag" + std::to_string(tag));
  const bool ascii = type == TIFF_ASCII;
  const bool pointer = type == TIFF_IFD8;
  const short count = ascii ? TIFF_VARIABLE : pointer ? 1 : TIFF_VARIABLE2;
  TIFFFieldInfo info = {tag, count, count, type, FIELD_CUSTOM, 1, !ascii && !pointer,
                        const_cast<char*>(fieldnames.back().c_str())};
  if (TIFFMergeFieldInfo(tif, &info, 1) != 0) return nullptr;
  return TIFFFindField(tif, tag, TIFF_ANY);
}

bool TIFFMetadata::SetTag(TIFF* tif, const Tag& tag) {
  // A tag libtiff cannot store in the type its table gives it (a fraction
  // for a count, a value of the wrong length) is left out: libtiff would
  // write it as it is told but refuse to read it back.
  const TIFFField* field = Field(tif, tag.tag, TIFFDataType(tag.type));
  if (!field) return false;
  const TIFFDataType type = TIFFFieldDataType(field);
  if (type == TIFF_ASCII) {
    if (tag.bytes.empty() && !tag.numbers.empty()) return true;
    const std::string text(tag.bytes.begin(), std::find(tag.bytes.begin(), tag.bytes.end(), std::uint8_t(0)));
    return TIFFSetField(tif, tag.tag, text.c_str()) != 0;
  }
  // libtiff keeps a rational in a float or a double, as its table says.
  const int size = IsReal(type) ? (TIFFFieldSetGetSize(field) == 8 ? 8 : 4) : TIFFDataWidth(type);
  std::vector<unsigned char> values;
  if (size <= 0 || !Encode(tag, type, size, values) || values.empty() || values.size() % size != 0) return true;
  const std::uint32_t count = std::uint32_t(values.size() / size);
  if (TIFFFieldPassCount(field)) {
    if (TIFFFieldSetGetCountSize(field) == 4) return TIFFSetField(tif, tag.tag, count, values.data()) != 0;
    if (count > 0xffff) return true;
    return TIFFSetField(tif, tag.tag, int(count), values.data()) != 0;
  }
  const int writecount = TIFFFieldWriteCount(field);
  if (IsPair(tag.tag)) {
    if (count != 2 || type != TIFF_SHORT) return true;
    std::uint16_t pair[2];
    std::memcpy(pair, values.data(), sizeof pair);
    return TIFFSetField(tif, tag.tag, int(pair[0]), int(pair[1])) != 0;
  }
  if (writecount == 1) return count == 1 ? SetScalar(tif, tag.tag, type, size, values.data()) != 0 : true;
  if (writecount == TIFF_VARIABLE || writecount == TIFF_VARIABLE2)
    return count == 1 ? TIFFSetField(tif, tag.tag, values.data()) != 0 : true;
  if (writecount > 1 && std::uint32_t(writecount) == count) return TIFFSetField(tif, tag.tag, values.data()) != 0;
  return true;
}
