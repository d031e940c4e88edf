#pragma once
// TIFF loader over libtiff: 1, 8 and 16 bits per sample, min-is-white and
// min-is-black grey (with alpha), RGB, RGBA, palette (1-bit as ink, 8-bit as
// RGB), JPEG-compressed YCbCr (as RGB), separated (CMYK, CMYKA, other ink
// counts as IS_TYPE_DEVICEN), stored in strips or in tiles, with contiguous
// or separate sample planes; resolution, orientation and the embedded ICC
// profile. Associated alpha is delivered unassociated; extra samples that
// are not the image's alpha are left out. Classic TIFF and BigTIFF. Only the
// first directory is read.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "pipeline/image_source.h"
#include "pipeline/size_limits.h"

class TIFFFile;

// A TIFF this loader recognises and will not read, and no other loader may
// read either: GdkPixbuf would take its colours for sRGB.
class TIFFRefused : public ImageRefused {
public:
  using ImageRefused::ImageRefused;
};

class ImageSource_TIFF : public ImageSource {
public:
  // Opens and parses `filename`. Throws VL_Error: "Can't open file..." when
  // libtiff cannot open it, the bit-depth and format messages for unsupported
  // layouts, the size gate's message for absurd dimensions; TIFFRefused for
  // CIELab images and for signed or floating-point samples ("TIFF images with
  // signed samples are not supported", "... floating-point samples ..."). An embedded profile that fails its checks is ignored with
  // a warning, and so is each extra sample left out.
  explicit ImageSource_TIFF(const char* filename);
  ~ImageSource_TIFF() override;

  // Any row in any order (randomaccess). Throws VL_Error naming the file when
  // libtiff cannot decode the strip or tile holding the row.
  ISSample* GetRow(int row) override;

private:
  // Decoded rows firstrow..lastrow, interleaved as in a contiguous strip
  // (rowbytes each): one strip, one row of tiles, or one scanline.
  struct TIFFStrip {
    int firstrow = 0;
    int lastrow = -1;
    std::vector<std::uint8_t> data;
  };

  void Survey(const char* filename);
  void ChoosePixelType(int spp);
  void ChooseExtraSamples(int colours, int spp);
  void ReadResolutionAndProfile();
  void SetUpStrips(std::uint32_t rps);
  void SetUpTiles();
  TIFFStrip& StripFor(int row);
  void DecodeStrip(TIFFStrip& strip, int number);
  void DecodeTileRow(TIFFStrip& strip, int row);
  void ReadScanline(TIFFStrip& strip, int row);
  void ReadPlaneScanlines(int plane, int from, int row, std::uint8_t* buffer);
  void PlacePlane(const std::uint8_t* src, std::uint8_t* dst, int plane, int pixels) const;
  void Unpremultiply(ISSample* row) const;

  std::unique_ptr<TIFFFile> tiff;
  int bitspersample = 0;
  int filesamples = 0;  // samples per pixel as stored; samplesperpixel as delivered
  // The stored samples delivered, in order, when some are left out.
  std::vector<int> kept;
  bool associated = false;  // the alpha delivered is stored premultiplied
  int samplesperrow = 0;  // samples per row; bytes per row for 1-bit images
  int photometric = 0;
  std::int64_t rowbytes = 0;  // decoded bytes of one row
  std::int64_t stripsize = 0;
  int rowsperstrip = 0;
  // Strips too large for one allocation are read a row at a time.
  bool scanlines = false;
  // Separate sample planes: each plane's strips or tiles hold one sample of
  // every pixel, placed into the interleaved rows here.
  int planes = 1;
  std::int64_t planerowbytes = 0;  // bytes of one row of one plane
  bool tiled = false;
  int tilewidth = 0;
  int tilelength = 0;
  std::int64_t tilerowbytes = 0;  // bytes of one row of one tile
  int bandrows = 0;  // rows decoded at once from a row of tiles
  // One decoded plane strip, plane scanline or tile, before it is placed.
  std::vector<std::uint8_t> unit;
  // Per plane: the row that plane's decoder would deliver next, and for
  // planes after the first a handle of its own, so that every plane's strip
  // is decoded forward once instead of restarting at each change of plane.
  std::vector<int> nextscanline;
  std::vector<std::unique_ptr<TIFFFile>> planefiles;
  // An 8-bit palette's colour map, red, green and blue of each entry.
  std::vector<ISSample> colourmap;
  TIFFStrip strip;
};
