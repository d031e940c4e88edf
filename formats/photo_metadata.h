#pragma once
// The EXIF, XMP and IPTC of a photograph, carried into the files made from it.
// What describes the pixels of the file it came from (size, samples, the
// thumbnail, the profile, its colour space) stays behind, and orientation and
// resolution are the new file's own.

#include <memory>
#include <string>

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
  // Adds the metadata to the TIFF or JPEG file `path`, just written. A TIFF
  // keeps its own tags (size, samples, strips, orientation, resolution,
  // profile); a JPEG's EXIF Orientation is set to `orientation` (1 to 8,
  // as the TIFF Orientation tag counts) and its EXIF resolution left out, its
  // JFIF header holding that. A file Exiv2 cannot write (BigTIFF) is left
  // as it is, after a warning line naming it. Throws VL_Error("Can't write the metadata of
  // PATH: REASON").
  void WriteInto(const std::string& path, int orientation) const;

private:
  struct Data;
  explicit PhotoMetadata(std::unique_ptr<Data> data);
  std::unique_ptr<Data> data;
};
