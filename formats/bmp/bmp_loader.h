#pragma once
// BMP loader with its own parser: 12-, 40- and 64-byte info headers,
// uncompressed 8-bit palette (delivered as grey ink), 24-bit and 32-bit
// pixels, bottom-up and top-down row order. Every header field is checked
// against the file before it sizes anything.

#include <cstdint>
#include <fstream>
#include <vector>

#include "pipeline/image_source.h"

class ImageSource_BMP : public ImageSource {
public:
  // Opens and parses `filename`. Throws VL_Error: "Unable to open file NAME:
  // REASON", "Not a BMP file!", "Unknown header type", "BMP loader doesn't yet
  // support Indexed Colour", or a message naming the faulty field (size,
  // offset, compression).
  explicit ImageSource_BMP(const char* filename);
  ~ImageSource_BMP() override;

  // Any row in any order (randomaccess). Throws VL_Error("Read from position
  // N failed") when the file cannot be read.
  ISSample* GetRow(int row) override;

private:
  struct RGB {
    int red = 0, green = 0, blue = 0;
  };
  struct BMPStrip {
    int firstrow = 0;  // file rows, counted in storage order
    int lastrow = -1;
    std::vector<std::uint8_t> data;
  };

  void ReadStrip(int filerow);

  std::ifstream file;
  int paletteentrysize = 4;
  int coloursused = 0;
  int bytesperrow = 0;
  std::int64_t dataoffset = 0;
  bool topdown = false;
  int striprows = 512;
  RGB palette[256];
  BMPStrip strip;
};
