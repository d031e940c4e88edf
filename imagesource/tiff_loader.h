#pragma once
// TIFF loader over libtiff's strip interface: 1, 8 and 16 bits per sample,
// min-is-white and min-is-black grey (with alpha), RGB, RGBA, palette (as grey
// ink), separated (CMYK, CMYKA, other ink counts as IS_TYPE_DEVICEN),
// resolution and the embedded ICC profile. Only the first directory is read;
// tiled files and files with separate sample planes are refused.

#include <cstdint>
#include <memory>
#include <vector>

#include "imagesource/image_source.h"

class TIFFFile;

class ImageSource_TIFF : public ImageSource {
public:
  // Opens and parses `filename`. Throws VL_Error: "Can't open file..." when
  // libtiff cannot open it, the bit-depth and format messages for unsupported
  // layouts, the size gate's message for absurd dimensions. An embedded
  // profile that fails its checks is ignored with a warning.
  explicit ImageSource_TIFF(const char* filename);
  ~ImageSource_TIFF() override;

  // Any row in any order (randomaccess). Throws VL_Error naming the file when
  // libtiff cannot decode the strip holding the row.
  ISSample* GetRow(int row) override;

private:
  struct TIFFStrip {
    int firstrow = 0;
    int lastrow = -1;
    std::vector<std::uint8_t> data;
  };

  void Survey(const char* filename);
  void ChoosePixelType(int spp);
  void ReadResolutionAndProfile();
  TIFFStrip& StripFor(int row);
  void DecodeStrip(TIFFStrip& strip, int number);
  void ReadScanline(TIFFStrip& strip, int row);
  void ConvertStrip(TIFFStrip& strip) const;

  std::unique_ptr<TIFFFile> tiff;
  int bitspersample = 0;
  int samplesperrow = 0;  // samples per row; bytes per row for 1-bit images
  int photometric = 0;
  std::int64_t rowbytes = 0;  // decoded bytes of one row
  std::int64_t stripsize = 0;
  int rowsperstrip = 0;
  // Strips too large for one allocation are read a row at a time.
  bool scanlines = false;
  int nextscanline = -1;  // the row libtiff's decoder would deliver next
  int greytable[256] = {};
  TIFFStrip strip;
};
