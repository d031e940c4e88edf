#pragma once
// Baseline JPEG files from grey or RGB pipelines (alpha is flattened onto full
// scale first), with the source profile's file embedded in APP2 markers and
// the photo's EXIF and XMP in APP1 markers and IPTC in APP13.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/image_source.h"
#include "base/write_target.h"

class PhotoMetadata;
class Progress;
struct JPEGErrorManager;
struct JPEGEncoder;

class JPEGSaver {
public:
  // `source` is borrowed: the caller keeps it and may delete it after Save()
  // but before destroying the saver. Checks the type before any file is made:
  // throws VL_Error("JPEG Saver only supports greyscale and colour images!")
  // for bilevel, "Saving CMYK JPEGs not (yet) supported" for CMYK, "JPEG Saver
  // can currently only save RGB or Greyscale images." for anything else. Then
  // creates or empties the file of `target` ("Can't open file for saving"),
  // starts compression at `quality` (1 to 100) with the colour samples at
  // full resolution (4:4:4) when `fullchroma`, else at half in both
  // directions (4:2:0), and embeds the profile file of the source's embedded
  // profile and `metadata` (borrowed, may be null; not kept), its EXIF
  // Orientation the source's. Metadata that cannot be serialised or does
  // not fit a marker throws VL_Error("Can't write the metadata of NAME:
  // REASON") before any file is made.
  JPEGSaver(const WriteTarget& target, ImageSource* source, int quality, bool fullchroma = false,
            const PhotoMetadata* metadata = nullptr);
  ~JPEGSaver();
  JPEGSaver(const JPEGSaver&) = delete;
  JPEGSaver& operator=(const JPEGSaver&) = delete;

  // `progress` is borrowed and may be null.
  void SetProgress(Progress* progress);
  // Writes every row and finishes the file. A progress receiver answering
  // false stops it, leaving the file unfinished. Throws VL_Error carrying
  // libjpeg's message when libjpeg fails (a file the saver created is then
  // removed; one written through a descriptor is left to its owner), or what
  // the source throws (likewise).
  void Save();

private:
  // The metadata's markers, each with its header.
  struct Markers {
    std::vector<unsigned char> exif, xmp, iptc;
  };
  Markers MetadataMarkers(const PhotoMetadata& metadata) const;
  void WriteMarker(int code, const std::vector<unsigned char>& marker);
  void EmbedProfile();
  [[noreturn]] void Fail(const char* what);
  void Abandon();

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::string filename;
  bool created = false;  // by name, and so removed by name when abandoned
  std::unique_ptr<ImageSource> flattened;  // over a borrowed view of the caller's source
  ImageSource* source = nullptr;
  int width = 0;
  int height = 0;
  int rowbytes = 0;
  bool grey = false;
  std::unique_ptr<JPEGErrorManager> errormanager;
  std::unique_ptr<JPEGEncoder> encoder;  // null once finished or abandoned
  std::unique_ptr<std::FILE, FileCloser> file;
  std::vector<unsigned char> rowbuffer;
  Progress* progress = nullptr;
};
