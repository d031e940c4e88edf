#pragma once
// A photo's EXIF, GPS, XMP and IPTC written into a TIFF by libtiff as the
// file is written: the EXIF, GPS and interop directories first, right after
// the header, then the image's own directory, which points to them and
// holds the rest. Each tag goes in with the type libtiff's table gives it,
// so that libtiff reads it back without complaint.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <tiffio.h>

#include "formats/photo_metadata.h"

class TIFFFile;

class TIFFMetadata {
public:
  // Takes the blocks of `metadata` (not kept). Throws VL_Error(REASON) when
  // one cannot be serialised.
  explicit TIFFMetadata(const PhotoMetadata& metadata);
  TIFFMetadata(const TIFFMetadata&) = delete;
  TIFFMetadata& operator=(const TIFFMetadata&) = delete;

  // The most bytes the metadata adds to a TIFF or BigTIFF file.
  std::uint64_t BytesBound() const;
  // Writes the interop, EXIF and GPS directories of `file`, to be called
  // before the image's tags are set; afterwards `file` is on a new image
  // directory. This object must outlive the file's handle: libtiff keeps the
  // names of the fields it adds for tags its table lacks. A tag libtiff
  // refuses (a value out of its range) is left out. Returns false when
  // libtiff fails otherwise, its reason in the file's ErrorText.
  bool WriteDirectories(TIFFFile& file);
  // Sets the image directory's carried tags and its pointers to the
  // directories written, as WriteDirectories does.
  bool SetImageTags(TIFFFile& file);

private:
  void SetTags(TIFFFile& file, const std::vector<PhotoMetadata::Tag>& tags);
  bool SetTag(TIFF* tif, const PhotoMetadata::Tag& tag);
  const TIFFField* Field(TIFF* tif, std::uint16_t tag, TIFFDataType type);

  std::vector<PhotoMetadata::Tag> image, exif, gps, interop;
  std::string xmp;
  std::vector<std::uint8_t> iptc;
  std::uint64_t exifoffset = 0, gpsoffset = 0;
  std::deque<std::string> fieldnames;
};
