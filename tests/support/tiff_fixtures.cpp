/*
 * Builds small TIFF files from field-by-field descriptions and reads files back, all through
 * libtiff. Writing opens one handle for the whole file and passes it to write_directory for each
 * fixture; that sets the tags, then stores tiles or strips, then closes the directory. Tags come
 * before pixels because libtiff works out row, tile and strip sizes from them. Reading copies tags
 * and decoded strips into a plain struct, so nothing returned depends on the closed handle.
 * Failures guarded by check surface as std::runtime_error.
 */
#include "support/tiff_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <tiffio.h>

namespace {

void check(bool ok, const char* what)
{
  if (!ok)
    throw std::runtime_error(std::string("tiff fixture: ") + what);
}

// Fills and finishes the handle's current directory. Optional tags are written only when their
// field is non-zero or non-empty, so a test can also produce a file that lacks them.
void write_directory(TIFF* tif, const TIFFFixture& f)
{
  check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width), "width");
  check(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height), "height");
  check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric), "photometric");
  check(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samplesperpixel), "spp");
  check(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bitspersample), "bps");
  check(TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression), "compression");
  check(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar), "planar");
  if (f.sampleformat)
    check(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.sampleformat), "sampleformat");
  // JPEGCOLORMODE belongs to the JPEG codec, so it is accepted only once the compression is set.
  // It also has to precede the row size queries below, which then count full RGB rows.
  if (f.compression == COMPRESSION_JPEG && f.photometric == PHOTOMETRIC_YCBCR)
    check(TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), "jpegcolormode");
  if (!f.extrasamples.empty()) {
    check(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(f.extrasamples.size()), f.extrasamples.data()),
          "extrasamples");
  } else if (f.samplesperpixel == 2 || (f.photometric == 2 && f.samplesperpixel == 4)
      || (f.photometric == 5 && f.samplesperpixel == 5)) {
    // Photometric 2 is RGB and 5 is CMYK, so the sample beyond the 1, 3 or 4 colour channels is
    // declared as alpha.
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (!f.colormap.empty()) {
    // The three channels lie end to end: 768 values give n = 256, with red at 0, green at 256 and
    // blue at 512. libtiff takes 2^bitspersample entries from each pointer, so the array must hold
    // that many per channel.
    std::size_t n = f.colormap.size() / 3;
    check(TIFFSetField(tif, TIFFTAG_COLORMAP, f.colormap.data(), f.colormap.data() + n,
                       f.colormap.data() + 2 * n),
          "colormap");
  }
  if (f.xres > 0)
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(f.xres));
  if (f.yres > 0)
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(f.yres));
  if (f.resunit)
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, f.resunit);
  if (!f.icc.empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(f.icc.size()), f.icc.data());

  if (f.orientation)
    check(TIFFSetField(tif, TIFFTAG_ORIENTATION, f.orientation), "orientation");

  if (f.tiled) {
    check(TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tilewidth) && TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tilelength),
          "tiles");
    std::vector<std::uint8_t> tile(TIFFTileSize(tif), 0);
    if (f.data.empty()) {
      for (std::uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
        check(TIFFWriteEncodedTile(tif, t, tile.data(), tmsize_t(tile.size())) >= 0, "tile");
    } else {
      const std::size_t rowbytes = std::size_t(TIFFScanlineSize(tif));
      const std::size_t tilerow = std::size_t(TIFFTileRowSize(tif));
      const std::size_t planes = f.planar == PLANARCONFIG_SEPARATE ? f.samplesperpixel : 1;
      // Both sizes cover one plane when planes are separate, hence the factor. The exact match
      // keeps the copies below inside the data.
      check(rowbytes * f.height * planes == f.data.size(), "data size");
      // Bytes per pixel of one plane's row (bits for 1-bit images: widths are
      // multiples of 16, so tile columns start on a byte).
      const std::size_t bits = std::size_t(f.bitspersample) * (planes == 1 ? f.samplesperpixel : 1);
      for (std::uint16_t p = 0; p < planes; ++p)
        for (std::uint32_t y = 0; y < f.height; y += f.tilelength)
          for (std::uint32_t x = 0; x < f.width; x += f.tilewidth) {
            // Edge tiles are only partly overwritten, so without this they would carry pixels of
            // the tile before.
            std::fill(tile.begin(), tile.end(), 0);
            // For 16-bit interleaved RGB 20 pixels wide, bits is 48 and rowbytes 120. The tile at
            // x = 16 starts at byte 96 and copies min(96, 24) = 24 bytes; the rest of its row
            // stays zero.
            std::size_t offset = x * bits / 8;
            std::size_t length = std::min(tilerow, rowbytes - offset);
            for (std::uint32_t r = 0; r < f.tilelength && y + r < f.height; ++r)
              std::memcpy(tile.data() + r * tilerow, f.data.data() + (p * f.height + y + r) * rowbytes + offset,
                          length);
            check(TIFFWriteTile(tif, tile.data(), x, y, 0, p) >= 0, "tile");
          }
    }
  } else {
    std::uint32_t rps = f.rowsperstrip ? f.rowsperstrip : f.height;
    check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps), "rowsperstrip");
    if (f.data.empty()) {
      // One raw byte per strip: enough for libtiff to open the file.
      std::uint8_t byte = 0;
      // With separate planes the strip count covers every plane, so each one gets its byte.
      for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
        check(TIFFWriteRawStrip(tif, s, &byte, 1) >= 0, "raw strip");
    } else {
      tmsize_t rowbytes = TIFFScanlineSize(tif);
      tmsize_t planes = f.planar == PLANARCONFIG_SEPARATE ? f.samplesperpixel : 1;
      check(std::size_t(rowbytes * f.height * planes) == f.data.size(), "data size");
      // Written a row at a time so that large single-strip files stream.
      for (tmsize_t p = 0; p < planes; ++p)
        for (std::uint32_t row = 0; row < f.height; ++row) {
          // Rows go in ascending order within each plane, as compressed strips cannot be written
          // at random. The cast is there because TIFFWriteScanline takes a non-const pointer.
          auto* line = const_cast<std::uint8_t*>(f.data.data()) + (p * f.height + row) * rowbytes;
          check(TIFFWriteScanline(tif, line, row, std::uint16_t(p)) >= 0, "scanline");
        }
    }
  }
  // Also resets the handle to an empty directory, so the next fixture inherits no tags from this
  // one.
  check(TIFFWriteDirectory(tif), "directory");
}

}  // namespace

// Creates the file anew, replacing an existing one, and writes the directories in list order.
void write_tiff_fixtures(const std::string& path, const std::vector<TIFFFixture>& directories)
{
  // "w8" selects BigTIFF, a property of the whole file, so the flag of later directories has no
  // effect. An empty list must not reach directories[0].
  TIFF* tif = TIFFOpen(path.c_str(), !directories.empty() && directories[0].bigtiff ? "w8" : "w");
  check(tif != nullptr, "open");
  try {
    for (const TIFFFixture& f : directories)
      write_directory(tif, f);
  } catch (...) {
    // The handle is closed on this path too before the error travels on.
    TIFFClose(tif);
    throw;
  }
  TIFFClose(tif);
}

void write_tiff_fixture(const std::string& path, const TIFFFixture& fixture)
{
  write_tiff_fixtures(path, {fixture});
}

// Keeps the machine's byte order: on a little-endian one, 0x1234 becomes 34 12.
std::vector<std::uint8_t> tiff_fixture_bytes(const std::vector<std::uint16_t>& samples)
{
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

void corrupt_first_strip(const std::string& path)
{
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  check(tif != nullptr, "open");
  std::uint64_t* offsets = nullptr;
  check(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) && offsets, "offsets");
  // The offsets array belongs to the handle, so the value is copied out before closing.
  std::uint64_t offset = offsets[0];
  TIFFClose(tif);
  // "r+b" patches in place; "wb" would empty the file first.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  check(file != nullptr, "reopen");
  std::fseek(file, long(offset), SEEK_SET);
  const unsigned char garbage[8] = {0xff, 0xfe, 0xfd, 0xfc, 0xff, 0xfe, 0xfd, 0xfc};
  std::fwrite(garbage, 1, sizeof garbage, file);
  std::fclose(file);
}

// TIFFGetField leaves its target untouched when a tag is absent, so the defaults in TIFFContents
// show through.
TIFFContents read_tiff_fixture(const std::string& path)
{
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  check(tif != nullptr, "open for reading");
  TIFFContents c;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &c.photometric);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &c.samplesperpixel);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &c.bitspersample);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &c.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &c.height);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &c.rowsperstrip);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &c.planar);
  TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &c.resunit);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &c.compression);
  // The return value tells an absent tag from one that is present with value 0.
  c.hasinkset = TIFFGetField(tif, TIFFTAG_INKSET, &c.inkset) != 0;
  std::uint16_t extracount = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extracount, &extra) && extra)
    c.extrasamples.assign(extra, extra + extracount);
  TIFFGetField(tif, TIFFTAG_ORIENTATION, &c.orientation);
  c.bigtiff = TIFFIsBigTIFF(tif) != 0;
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &c.xres);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &c.yres);
  std::uint32_t icclength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icclength, &icc))
    c.icc.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + icclength);
  std::uint64_t* counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    c.stripbytecounts.push_back(counts ? counts[s] : 0);
    std::vector<std::uint8_t> strip;
    // A zero byte count marks a strip that was never written; it still gets an empty entry, so
    // strips and stripbytecounts share indices.
    if (counts && counts[s]) {
      strip.resize(TIFFStripSize(tif));
      tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
      // The last strip may be shorter: 10 rows at 4 per strip leave 2. A failed decode gives an
      // empty strip, told from an unwritten one by its non-zero byte count.
      strip.resize(got < 0 ? 0 : std::size_t(got));
    }
    c.strips.push_back(std::move(strip));
  }
  TIFFClose(tif);
  return c;
}

// Stream buffer iterators skip no whitespace. A file that cannot be opened yields an empty vector,
// not an exception.
std::vector<std::uint8_t> read_file_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
