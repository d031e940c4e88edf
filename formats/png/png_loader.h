#pragma once
// PNG files through libpng: 1 to 16 bits, grey, RGB and palette, with alpha
// or a transparency chunk (as alpha), interlaced or not. The iCCP profile is
// attached after the usual checks, an sRGB chunk stands for sRGB, pHYs gives
// the resolution and an eXIf chunk the orientation. Non-interlaced files are
// decoded a row at a time, in ascending order; interlaced ones are decoded
// whole on the first row request, within IS_MAX_WHOLE_IMAGE_BYTES.

#include <cstdio>
#include <memory>
#include <vector>

#include "pipeline/image_source.h"

struct PNGErrorManager;
struct PNGReader;

class ImageSource_PNG : public ImageSource {
public:
  // Opens the file and reads everything before the image data. Throws
  // VL_Error("Unable to open file NAME: REASON"), "Not a PNG file", "Error reading PNG
  // file" (libpng's own text goes to stderr), the size-limit error or, for an
  // interlaced image too large to decode whole, the whole-image error.
  explicit ImageSource_PNG(const char* filename);
  ~ImageSource_PNG() override;

  // Non-interlaced files: rows in ascending order (repeating the last is
  // fine); throws VL_Error("Random access not supported for PNG files") for a
  // row before the current one. Interlaced files: any order. Throws "Error
  // reading PNG file" for damaged data.
  ISSample* GetRow(int row) override;

private:
  void ReadHeader(const char* filename);
  void ReadNextRow();
  void DecodeWhole();
  void Convert(const unsigned char* src);
  [[noreturn]] void Fail();

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> file;
  std::unique_ptr<PNGErrorManager> errormanager;
  std::unique_ptr<PNGReader> reader;  // null once released after a fatal error
  std::size_t rowbytes = 0;
  int bitdepth = 8;                   // of the decoded rows: 8 or 16
  bool grey = false;                  // the first sample of each pixel is grey (light)
  bool interlaced = false;
  bool decoded = false;               // interlaced: the whole image is in `image`
  bool failed = false;
  int lastread = -1;                  // non-interlaced: the last row libpng gave
  std::vector<unsigned char> scanline;
  std::vector<unsigned char> image;
};
