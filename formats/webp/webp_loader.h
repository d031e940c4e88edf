#pragma once
// WebP files through libwebp: lossy or lossless, with alpha, decoded whole
// (within IS_MAX_WHOLE_IMAGE_BYTES) as 8-bit RGB(A) and widened. The ICCP
// chunk is attached after the usual checks; an EXIF chunk gives the
// orientation. Animations are refused.

#include <cstdint>
#include <vector>

#include "pipeline/image_source.h"

class ImageSource_WebP : public ImageSource {
public:
  // Reads and decodes the file. Throws VL_Error("Unable to open file NAME:
  // REASON"), "Error reading WebP file" (libwebp's status goes to stderr),
  // "Animated WebP files are not supported", the size-limit or the
  // whole-image error.
  explicit ImageSource_WebP(const char* filename);

  // Any order.
  ISSample* GetRow(int row) override;

private:
  std::vector<std::uint8_t> pixels;  // height rows of width x samplesperpixel bytes
};
