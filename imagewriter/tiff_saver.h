#pragma once
// Writes the rows of an ImageSource to a TIFF file in strips of 64 rows:
// bilevel and grey as min-is-white, RGB, RGB with alpha, and four-ink
// separated (CMYK), at 16 or 8 bits per sample, with the profile file of the
// image embedded.

#include <memory>
#include <vector>

#include <tiffio.h>

#include "imagesource/image_source.h"

class Progress;
class TIFFFile;

class TIFFSaver {
public:
  // `source` is borrowed and must outlive the writer. `deep` writes 16 bits
  // per sample (ignored for bilevel); `bitspersample` 0 means the source's own
  // depth; `compression` is a TIFF compression code. Creates the file and sets
  // its tags. Throws VL_Error: "Currently only 8-bit -> 1-bit conversion is
  // supported.", "Can't open file", "Unsupported image type", or libtiff's
  // reason when a tag cannot be set.
  TIFFSaver(const char* filename, ImageSource* source, bool deep, int bitspersample = 0,
            int compression = COMPRESSION_NONE);
  // Closes the file if Save did not (after a failure), writing its directory.
  ~TIFFSaver();
  TIFFSaver(const TIFFSaver&) = delete;
  TIFFSaver& operator=(const TIFFSaver&) = delete;

  // Attaches a progress receiver (borrowed, may be null).
  void SetProgress(Progress* progress);
  // Pulls rows 0..height-1 from the source, writes every strip, the directory,
  // and closes the file. When the progress receiver asks to stop, the strips
  // written so far are kept and the file is closed. Throws VL_Error with
  // libtiff's or the system's reason on any write failure.
  void Save();

private:
  void SetTags(int compression);
  void EmbedProfile();
  void PlaceRow(const ISSample* row, int position);
  void WriteStrip(int strip, int rows);
  void Finish();

  int width = 0;
  int height = 0;
  int bitsperpixel = 0;
  bool deep = false;
  float xres = 72.0f;
  float yres = 72.0f;
  int rowsperstrip = 64;
  tmsize_t stripsize = 0;
  int rowbytes = 0;
  std::unique_ptr<TIFFFile> tiff;
  std::vector<unsigned char> stripbuffer;
  ImageSource* source = nullptr;
  Progress* progress = nullptr;
};
