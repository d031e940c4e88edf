#pragma once
// HEIF (HEIC) and AVIF files through libheif: the primary image, turned and
// cropped as the file says (so its orientation is 1), 8 to 16 bits widened to
// 16, with alpha. Its ICC profile is attached after the usual checks; an nclx
// colour description becomes a LittleCMS profile of its primaries and
// transfer curve. The image is decoded whole, within IS_MAX_WHOLE_IMAGE_BYTES.

#include <memory>

#include "pipeline/image_source.h"

struct heif_image;

class ImageSource_HEIF : public ImageSource {
public:
  // Decodes the primary image. Throws VL_Error("Error reading HEIF file")
  // (libheif's own text goes to stderr), the size-limit error or the
  // whole-image error.
  explicit ImageSource_HEIF(const char* filename);
  ~ImageSource_HEIF() override;

  // Any order.
  ISSample* GetRow(int row) override;

private:
  struct ImageRelease {
    void operator()(heif_image* image) const;
  };
  std::unique_ptr<heif_image, ImageRelease> image;
  const unsigned char* pixels = nullptr;  // the interleaved plane
  int stride = 0;
  int bits = 8;       // significant bits per decoded sample
  int decodedspp = 3; // samples per decoded pixel (3 or 4)
  bool premultiplied = false;
};
