#pragma once
// The EXIF, XMP and IPTC of a photograph, carried into the files made from it.
// What describes the pixels of the file it came from (size, samples, the
// thumbnail, the profile, its colour space) stays behind, and orientation and
// resolution are the new file's own. The writers take it in the blocks their
// formats store, and write them in the same pass as the pixels.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PhotoMetadata {
public:
  // The metadata of the image file `path`. Empty for a file of a kind that
  // carries none, or that holds none; a file whose metadata cannot be read
  // gives a warning line on stderr naming it and is taken as empty.
  static PhotoMetadata Read(const std::string& path);
  PhotoMetadata(PhotoMetadata&&) noexcept;
  PhotoMetadata& operator=(PhotoMetadata&&) noexcept;
  ~PhotoMetadata();

  bool Empty() const;

  // The EXIF directories a TIFF holds them in.
  enum class Directory { IMAGE, EXIF, GPS, INTEROP };
  // One EXIF tag as its source stored it: its TIFF field type (1 BYTE to 18
  // IFD8) and count, the bytes of an ASCII, BYTE, SBYTE or UNDEFINED value
  // and the numbers of any other (a rational as its quotient).
  struct Tag {
    std::uint16_t tag = 0;
    int type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<double> numbers;
  };
  // The tags of `directory` for a TIFF, without the directories' offsets.
  // The maker note stays behind: most address their values by where they
  // lay in the file they came from, which a TIFF writer does not choose.
  std::vector<Tag> TIFFTags(Directory directory) const;
  // The EXIF as the TIFF structure of a JPEG's APP1 marker (without its
  // "Exif\0\0" header), with Orientation `orientation` when it is 2 to 8 and
  // no resolution (the JFIF header holds that); empty without EXIF.
  std::vector<std::uint8_t> JPEGExif(int orientation) const;
  // The XMP packet; empty without XMP.
  std::string XMPPacket() const;
  // The IPTC-NAA records (TIFF tag 33723); empty without IPTC.
  std::vector<std::uint8_t> IPTCRecords() const;
  // The IPTC as Photoshop image resources (a JPEG's APP13 marker, without its
  // "Photoshop 3.0\0" header); empty without IPTC.
  std::vector<std::uint8_t> PhotoshopIPTC() const;
  // The four above throw VL_Error(REASON) when Exiv2 cannot serialise a block.

private:
  struct Data;
  explicit PhotoMetadata(std::unique_ptr<Data> data);
  std::unique_ptr<Data> data;
};
