#pragma once
// JPEG files through libjpeg: greyscale, RGB, and CMYK or YCCK as CMYK ink,
// rows strictly in ascending order, ICC profile from APP2 markers,
// resolution from the JFIF density, orientation from EXIF (APP1).

#include <cstdio>
#include <memory>
#include <vector>

#include "pipeline/image_source.h"

struct JPEGErrorManager;
struct JPEGDecoder;

class ImageSource_JPEG : public ImageSource {
public:
  // Opens the file and reads its header. Throws VL_Error("Unable to open file
  // NAME: REASON"), "Only greyscale, RGB and CMYK JPEGs are supported", "Error
  // reading JPEG file" (libjpeg's own text goes to stderr) or the size-limit
  // error.
  explicit ImageSource_JPEG(const char* filename);
  // Decodes any rows not yet read, so that libjpeg finishes cleanly.
  ~ImageSource_JPEG() override;

  // Rows must be asked for in ascending order (repeating the last is fine).
  // Throws VL_Error("Random access not supported for JPEG files") for a row
  // before the current one, "Error reading JPEG file" for damaged data.
  ISSample* GetRow(int row) override;

private:
  void ReadNextScanline();
  [[noreturn]] void Fail();
  void Release();

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<JPEGErrorManager> errormanager;
  std::unique_ptr<JPEGDecoder> decoder;  // null once released
  std::unique_ptr<std::FILE, FileCloser> file;
  std::vector<unsigned char> scanline;
  bool started = false;
  bool inverted = false;  // CMYK stored as Adobe writes it: 255 - ink
  bool failed = false;  // decoder released after a fatal error; never touch it again
};
