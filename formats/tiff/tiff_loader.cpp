#include "formats/tiff/tiff_loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>

#include "base/error.h"
#include "base/info_output.h"
#include "base/printable_text.h"
#include "cms/profile.h"
#include "formats/embedded_profile.h"
#include "formats/resolution.h"
#include "pipeline/size_limits.h"
#include "formats/tiff/tiff_file.h"

namespace {

constexpr char CANT_OPEN[] = "Can't open file...";
constexpr char UNSUPPORTED[] =
  "Unsupported file format - must be either 1, 8 or 16-bit greyscale, RGB or CMYK...";

constexpr char LAB_REFUSED[] =
  "CIELab TIFF images are not supported: convert the image to an RGB or CMYK profile first";

// The samples are read as unsigned integers; other kinds of sample would
// come out as wrong colours rather than fail. Untyped samples (VOID) are
// taken as unsigned, as libtiff takes them.
void check_sample_format(TIFF* tif)
{
  std::uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_COMPLEXINT)
    throw TIFFRefused("TIFF images with signed samples are not supported");
  if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXIEEEFP)
    throw TIFFRefused("TIFF images with floating-point samples are not supported");
}

// One resolution tag in pixels per inch; an absent tag says nothing. Without
// a unit the tags give only the pixels' aspect ratio, no physical size.
double resolution_of(TIFF* tif, ttag_t tag, std::uint16_t unit)
{
  float value = 0.0f;
  if (unit == RESUNIT_NONE || !TIFFGetField(tif, tag, &value))
    return 72.0;
  if (unit == RESUNIT_CENTIMETER)
    return imagesource_resolution_per_cm(value);
  // Truncated: a writer's 299.99 inches stays 299.
  return std::trunc(imagesource_resolution(value));
}

// A premultiplied sample divided by its alpha, rounded; a sample above its
// alpha (which no premultiplied colour can be) is clipped.
ISSample unpremultiplied(ISSample sample, ISSample alpha)
{
  if (alpha == 0)
    return 0;
  // The sum fits 32 bits: at most 65535 * 65535 + 32767 = 4294868992. Adding half of alpha rounds
  // the quotient: sample 16384 with alpha 32768 gives 32768.
  std::uint32_t value = (std::uint32_t(sample) * 65535u + alpha / 2u) / alpha;
  return ISSample(std::min<std::uint32_t>(value, 65535u));
}

}  // namespace

ImageSource_TIFF::ImageSource_TIFF(const char* filename)
{
  Survey(filename);

  tiff = std::make_unique<TIFFFile>(filename, TIFFFile::READ);
  if (!tiff->IsOpen())
    throw VL_Error(CANT_OPEN);
  TIFF* tif = tiff->Handle();

  std::uint16_t photo = 0, spp = 0, bps = 0, planar = PLANARCONFIG_CONTIG;
  std::uint32_t w = 0, h = 0, rps = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo);
  // Absent SamplesPerPixel and BitsPerSample mean 1 in TIFF, not 0.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);

  // Refused before any other check: whatever else fails, the fallback
  // must not get it.
  if (photo == PHOTOMETRIC_CIELAB || photo == PHOTOMETRIC_ICCLAB || photo == PHOTOMETRIC_ITULAB)
    throw TIFFRefused(LAB_REFUSED);
  check_sample_format(tif);
  if (bps != 1 && bps != 8 && bps != 16)
    throw VL_Error("Source file should have either 1, 8 or 16 bits per sample...");
  if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE)
    throw VL_Error("Unknown TIFF planar configuration " + std::to_string(planar));
  if (spp < 1)
    throw VL_Error(UNSUPPORTED);
  imagesource_check_size(w, h);
  imagesource_check_samples(spp);

  width = int(w);
  height = int(h);
  bitspersample = bps;
  photometric = photo;
  ChoosePixelType(spp);
  if (bitspersample == 1 && spp != 1)
    throw VL_Error("1-bit TIFF files must have one sample per pixel");

  ReadResolutionAndProfile();

  filesamples = spp;
  std::int64_t samples = imagesource_size_product(width, spp, "TIFF row size");
  if (bitspersample == 1) {
    samplesperrow = imagesource_size_to_int((samples + 7) / 8, "TIFF row size");
    rowbytes = samplesperrow;
  } else {
    samplesperrow = imagesource_size_to_int(samples, "TIFF row size");
    rowbytes = imagesource_size_product(samples, bitspersample / 8, "TIFF row size");
    imagesource_size_to_int(rowbytes, "TIFF row size");
  }
  // One sample per pixel is contiguous whatever the tag says (1-bit images
  // have one sample, so planes are always whole bytes).
  if (planar == PLANARCONFIG_SEPARATE && spp > 1) {
    planes = spp;
    planerowbytes = rowbytes / spp;
  }
  std::uint16_t turn = ORIENTATION_TOPLEFT;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &turn) && turn >= ORIENTATION_TOPLEFT
      && turn <= ORIENTATION_LEFTBOT)
    orientation = turn;
  tiled = TIFFIsTiled(tif) != 0;
  if (tiled)
    SetUpTiles();
  else
    SetUpStrips(rps);
  randomaccess = true;

  Trace() << "TIFF Samples per pixel: " << filesamples << std::endl;
  Trace() << "Samples per row: " << samplesperrow << std::endl;
  AllocRowBuffer();
}

ImageSource_TIFF::~ImageSource_TIFF() = default;

void ImageSource_TIFF::SetUpStrips(std::uint32_t rps)
{
  // When the tag lookup leaves rps at 0, or it exceeds the height, the image is taken as one
  // strip; this also keeps the cast to int in range.
  rowsperstrip = (rps == 0 || rps > std::uint32_t(height)) ? height : int(rps);
  stripsize = imagesource_size_product(rowbytes, rowsperstrip, "TIFF strip size");
  // libtiff refuses single allocations beyond its cap, and one strip of such
  // a size is no decoding unit: read those files a row at a time.
  scanlines = stripsize > std::int64_t(TIFF_FILE_MAX_ALLOC);
  // -1 means no known decoder position, so the first read of each plane starts at its strip.
  nextscanline.assign(std::size_t(planes), -1);
  if (planes > 1)
    planefiles.resize(std::size_t(planes));
}

void ImageSource_TIFF::SetUpTiles()
{
  TIFF* tif = tiff->Handle();
  std::uint32_t tw = 0, tl = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
  // Bounded before the casts to int and the products below. A zero width would keep
  // DecodeTileRow's loop from advancing, and a zero length would be a divisor there.
  if (tw == 0 || tl == 0 || tw > std::uint32_t(IS_MAX_SIDE) || tl > std::uint32_t(IS_MAX_SIDE))
    throw VL_Error("TIFF tile size " + std::to_string(tw) + " x " + std::to_string(tl) + " is not supported");
  // Tile columns of a bilevel image must start on a byte.
  if (bitspersample == 1 && tw % 8 != 0)
    throw VL_Error("1-bit TIFF tiles must be a multiple of 8 pixels wide");
  tilewidth = int(tw);
  tilelength = int(tl);
  // filesamples / planes is what one tile stores for each pixel: all samples when interleaved, a
  // single one when planes are separate.
  std::int64_t tilesamples = imagesource_size_product(tilewidth, filesamples / planes, "TIFF tile size");
  tilerowbytes = bitspersample == 1 ? (tilesamples + 7) / 8
                                    : imagesource_size_product(tilesamples, bitspersample / 8, "TIFF tile size");
  std::int64_t tilesize = imagesource_size_product(tilerowbytes, tilelength, "TIFF tile size");
  if (tilesize > std::int64_t(TIFF_FILE_MAX_ALLOC))
    throw VL_Error("TIFF tile size is too large");
  unit.assign(std::size_t(tilesize), 0);
  // A row of tiles is decoded at once; when even that is beyond one
  // allocation, each part of it decodes the tiles again.
  std::int64_t fit = std::int64_t(TIFF_FILE_MAX_ALLOC) / rowbytes;
  // With rows of 3000000 bytes, 89 fit in the cap of 268435456, so a row of tiles 256 high is
  // split into bands of 89, 89 and 78 rows.
  bandrows = int(std::max<std::int64_t>(1, std::min<std::int64_t>({fit, std::int64_t(tilelength), std::int64_t(height)})));
  stripsize = imagesource_size_product(rowbytes, bandrows, "TIFF strip size");
}

void ImageSource_TIFF::Survey(const char* filename)
{
  TIFFFile survey(filename, TIFFFile::READ, false);
  if (!survey.IsOpen())
    throw VL_Error(CANT_OPEN);
  TIFF* tif = survey.Handle();
  int count = 0, largest = 0;
  std::uint64_t largestarea = 0;
  do {
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    Trace() << "Got image with dimensions " << w << " x " << h << std::endl;
    std::uint64_t area = std::uint64_t(w) * h;
    if (area > largestarea) {
      largestarea = area;
      largest = count;
    }
    ++count;
  } while (TIFFReadDirectory(tif));
  Trace() << "A total of " << count << "sub-images, the largest being " << largest << std::endl;
}

void ImageSource_TIFF::ChoosePixelType(int spp)
{
  TIFF* tif = tiff->Handle();
  std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  // libtiff's JPEG codec turns YCbCr into RGB itself, subsampling included;
  // the sizes of strips and tiles then count RGB samples.
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && spp == 3
      && (planar == PLANARCONFIG_CONTIG) && TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
    photometric = PHOTOMETRIC_RGB;
  switch (photometric) {
  case PHOTOMETRIC_MINISWHITE:
  case PHOTOMETRIC_MINISBLACK:
    if (bitspersample == 1) {
      type = IS_TYPE_BW;
      samplesperpixel = 1;
    } else {
      type = IS_TYPE_GREY;
      ChooseExtraSamples(1, spp);
    }
    break;
  case PHOTOMETRIC_RGB:
    if (spp < 3)
      throw VL_Error("ISTIFF Panic: RGB images must have 3 or 4 samples per pixel!");
    type = IS_TYPE_RGB;
    ChooseExtraSamples(3, spp);
    break;
  case PHOTOMETRIC_PALETTE: {
    if (spp != 1)
      throw VL_Error("Palette TIFF files must have one sample per pixel");
    if (bitspersample == 16)
      throw VL_Error("Palette TIFF files must have 1 or 8 bits per sample");
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
      throw VL_Error("Palette TIFF file without a colour map");
    if (bitspersample == 1) {
      // The darker entry is the ink; for the usual black-and-white maps this
      // is exactly min-is-black (0 black) or min-is-white (0 white).
      auto brightness = [&](int i) { return int(red[i]) + green[i] + blue[i]; };
      // Rewriting photometric lets GetRow treat the image as plain bilevel, without a colour map:
      // white for entry 0 and black for entry 1 give min-is-white.
      photometric = brightness(0) < brightness(1) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
      type = IS_TYPE_BW;
      samplesperpixel = 1;
    } else {
      // An 8-bit index can take 256 values, so the map covers them all. A non-empty colourmap is
      // also what sends GetRow down its palette branch.
      colourmap.resize(3 * 256);
      for (std::size_t i = 0; i < 256; ++i) {
        colourmap[3 * i] = red[i];
        colourmap[3 * i + 1] = green[i];
        colourmap[3 * i + 2] = blue[i];
      }
      type = IS_TYPE_RGB;
      samplesperpixel = 3;
    }
    break;
  }
  case PHOTOMETRIC_SEPARATED:
    // Four samples are CMYK and a fifth is judged by ChooseExtraSamples; 3 or 6 inks, say, become
    // DeviceN with every sample passed on.
    if (spp == 4 || spp == 5) {
      type = IS_TYPE_CMYK;
      ChooseExtraSamples(4, spp);
    } else {
      // Every sample an ink.
      type = IS_TYPE_DEVICEN;
      samplesperpixel = spp;
    }
    break;
  default:
    throw VL_Error(UNSUPPORTED);
  }
}

// The first alpha sample after the colours is the image's alpha; any other
// extra sample has no place in a pipeline of colours and one alpha, and is
// left out with a warning rather than taken for transparency.
void ImageSource_TIFF::ChooseExtraSamples(int colours, int spp)
{
  std::uint16_t count = 0;
  std::uint16_t* meanings = nullptr;
  TIFFGetFieldDefaulted(tiff->Handle(), TIFFTAG_EXTRASAMPLES, &count, &meanings);
  // Lists the file samples to pass on, colours first and then at most one alpha, so alpha is the
  // last sample of a pixel, as Unpremultiply needs. RGB with an unspecified fourth sample and an
  // alpha fifth gives 0, 1, 2, 4.
  std::vector<int> delivered;
  for (int i = 0; i < colours; ++i)
    delivered.push_back(i);
  bool alpha = false;
  for (int i = colours; i < spp; ++i) {
    const int extra = i - colours;
    // A sample the tag does not describe, because the tag is absent or too short, counts as
    // unspecified.
    const std::uint16_t meaning = meanings && extra < count ? meanings[extra] : EXTRASAMPLE_UNSPECIFIED;
    const bool isalpha = meaning == EXTRASAMPLE_ASSOCALPHA || meaning == EXTRASAMPLE_UNASSALPHA;
    if (isalpha && !alpha) {
      alpha = true;
      associated = meaning == EXTRASAMPLE_ASSOCALPHA;
      delivered.push_back(i);
      continue;
    }
    std::cerr << "Warning: " << PrintableText(tiff->Filename()) << ": sample " << i + 1
              << (isalpha ? " is a further alpha sample: it is left out"
                          : " is an extra sample of unspecified meaning, not alpha: it is left out")
              << std::endl;
  }
  if (alpha)
    type |= IS_TYPE_ALPHA;
  // kept stays empty when every file sample is delivered, which lets GetRow convert rows straight
  // through; otherwise it picks samples by this list.
  samplesperpixel = int(delivered.size());
  if (samplesperpixel != spp)
    kept = std::move(delivered);
}

void ImageSource_TIFF::ReadResolutionAndProfile()
{
  TIFF* tif = tiff->Handle();
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  xres = resolution_of(tif, TIFFTAG_XRESOLUTION, unit);
  yres = resolution_of(tif, TIFFTAG_YRESOLUTION, unit);

  std::uint32_t length = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data))
    SetEmbeddedProfile(embedded_profile_from_bytes(data, length, tiff->Filename()));
  Trace() << "Resolution: " << xres << " by " << yres << std::endl;
}

ISSample* ImageSource_TIFF::GetRow(int row)
{
  if (row == currentrow)
    return rowbuffer.data();
  if (row < 0 || row >= height)
    throw VL_Error("Row " + std::to_string(row) + " is outside the image");

  // This is the step that can throw, before rowbuffer changes, so after a failed read currentrow
  // still names the row the buffer holds.
  TIFFStrip& current = StripFor(row);
  const std::uint8_t* src = current.data.data() + std::int64_t(row - current.firstrow) * rowbytes;
  ISSample* dst = rowbuffer.data();
  const bool blackiszero = photometric == PHOTOMETRIC_MINISBLACK;
  if (bitspersample == 1) {
    // The pipeline counts ink: a set bit is light in a min-is-black file and gives 0, but full ink
    // in a min-is-white one and gives 65535.
    const ISSample set = blackiszero ? 0 : 65535;
    for (int i = 0; i < samplesperrow; ++i) {
      // The last byte may be only partly used: at width 20 it holds 20 - 16 = 4 pixels, and its
      // padding bits are skipped.
      int bits = std::min(8, width - 8 * i);
      for (int b = 0; b < bits; ++b)
        dst[8 * i + b] = (src[i] & (0x80 >> b)) ? set : ISSample(65535 - set);
    }
  } else if (!colourmap.empty()) {
    for (int x = 0; x < width; ++x)
      std::memcpy(dst + 3 * x, &colourmap[3 * std::size_t(src[x])], 3 * sizeof(ISSample));
  } else {
    if (kept.empty() && bitspersample == 16) {
      // libtiff has already brought 16-bit samples into the machine's byte order, so the bytes can
      // be copied as they are.
      std::memcpy(dst, src, std::size_t(samplesperrow) * sizeof(ISSample));
    } else if (kept.empty()) {
      for (int i = 0; i < samplesperrow; ++i)
        dst[i] = ISSample(src[i] * 257);
    } else {
      ISSample* out = dst;
      for (int x = 0; x < width; ++x) {
        const std::int64_t first = std::int64_t(x) * filesamples;
        for (int k : kept) {
          if (bitspersample == 16)
            std::memcpy(out++, src + 2 * (first + k), sizeof(ISSample));
          else
            *out++ = ISSample(src[first + k] * 257);
        }
      }
    }
    // Premultiplied samples are divided as stored, before grey light
    // becomes ink.
    if (associated)
      Unpremultiply(dst);
    // Only the grey sample is inverted: alpha keeps its sense.
    if (blackiszero)
      for (int x = 0; x < width; ++x)
        dst[std::size_t(x) * samplesperpixel] = ISSample(65535 - dst[std::size_t(x) * samplesperpixel]);
  }
  currentrow = row;
  return dst;
}

ImageSource_TIFF::TIFFStrip& ImageSource_TIFF::StripFor(int row)
{
  if (row >= strip.firstrow && row <= strip.lastrow)
    return strip;
  // Forget the old strip first, so that a failed read leaves none behind.
  strip.lastrow = -1;
  if (scanlines) {
    ReadScanline(strip, row);
  } else {
    Trace() << "In TIFFStrip constructor" << std::endl;
    Trace() << "Stripsize = " << stripsize << "  -  allocating" << std::endl;
    if (strip.data.size() != std::size_t(stripsize))
      strip.data.assign(std::size_t(stripsize), 0);
    if (tiled)
      DecodeTileRow(strip, row);
    else
      DecodeStrip(strip, row / rowsperstrip);
  }
  return strip;
}

void ImageSource_TIFF::DecodeStrip(TIFFStrip& target, int number)
{
  int first = number * rowsperstrip;
  int last = std::min(first + rowsperstrip - 1, height - 1);
  int rows = last - first + 1;
  if (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_SEPARATED)
    Trace() << "Reading strip" << std::endl;
  tiff->ClearErrors();
  if (planes == 1) {
    tmsize_t wanted = tmsize_t(rows) * tmsize_t(rowbytes);
    tmsize_t got = TIFFReadEncodedStrip(tiff->Handle(), tstrip_t(number), target.data.data(), wanted);
    tiff->Check(got != wanted, "Can't read strip " + std::to_string(number) + " of " + tiff->Filename());
  } else {
    tmsize_t wanted = tmsize_t(rows) * tmsize_t(planerowbytes);
    unit.resize(std::size_t(wanted));
    for (int plane = 0; plane < planes; ++plane) {
      tstrip_t s = TIFFComputeStrip(tiff->Handle(), std::uint32_t(first), std::uint16_t(plane));
      tmsize_t got = TIFFReadEncodedStrip(tiff->Handle(), s, unit.data(), wanted);
      tiff->Check(got != wanted, "Can't read strip " + std::to_string(s) + " of " + tiff->Filename());
      for (int r = 0; r < rows; ++r)
        PlacePlane(unit.data() + std::int64_t(r) * planerowbytes, target.data.data() + std::int64_t(r) * rowbytes,
                   plane, width);
    }
  }
  target.firstrow = first;
  target.lastrow = last;
}

void ImageSource_TIFF::DecodeTileRow(TIFFStrip& target, int row)
{
  TIFF* tif = tiff->Handle();
  // With tilelength 256, bandrows 89 and a height of at least 256, row 200 gives top 0, first 178
  // and last 255: the band ends with its tiles, not after 89 rows.
  const int top = row / tilelength * tilelength;
  const int first = top + (row - top) / bandrows * bandrows;
  const int last = std::min({first + bandrows, top + tilelength, height}) - 1;
  const int bitsperpixel = bitspersample * filesamples;
  tiff->ClearErrors();
  for (int x = 0; x < width; x += tilewidth) {
    const int pixels = std::min(tilewidth, width - x);
    for (int plane = 0; plane < planes; ++plane) {
      ttile_t tile = TIFFComputeTile(tif, std::uint32_t(x), std::uint32_t(top), 0, std::uint16_t(plane));
      tmsize_t got = TIFFReadEncodedTile(tif, tile, unit.data(), tmsize_t(unit.size()));
      tiff->Check(got != tmsize_t(unit.size()),
                  "Can't read tile " + std::to_string(tile) + " of " + tiff->Filename());
      for (int r = first; r <= last; ++r) {
        const std::uint8_t* src = unit.data() + std::int64_t(r - top) * tilerowbytes;
        std::uint8_t* dst = target.data.data() + std::int64_t(r - first) * rowbytes;
        if (planes > 1) {
          PlacePlane(src, dst + std::int64_t(x) * filesamples * (bitspersample / 8), plane, pixels);
        } else {
          // Whole bytes: x is a multiple of 8 for 1-bit images.
          std::int64_t offset = std::int64_t(x) * bitsperpixel / 8;
          // At the right edge the image ends inside the tile: 1000 RGB pixels of 8 bits with tiles
          // 256 wide leave 3000 - 2304 = 696 of the tile row's 768 bytes.
          std::memcpy(dst + offset, src, std::size_t(std::min(tilerowbytes, rowbytes - offset)));
        }
      }
    }
  }
  target.firstrow = first;
  target.lastrow = last;
}

void ImageSource_TIFF::ReadScanline(TIFFStrip& target, int row)
{
  if (target.data.size() != std::size_t(rowbytes))
    target.data.assign(std::size_t(rowbytes), 0);
  if (planes > 1)
    unit.resize(std::size_t(planerowbytes));
  tiff->ClearErrors();
  for (int plane = 0; plane < planes; ++plane) {
    // Most codecs cannot skip forward inside a strip, so rows are decoded in
    // order: from the decoder's position when the row lies ahead of it in
    // the same strip, else from the start of the row's strip (which libtiff
    // can always restart).
    int stripstart = row / rowsperstrip * rowsperstrip;
    int next = nextscanline[std::size_t(plane)];
    // With a strip starting at row 2000 and next at 2400, row 2500 of that strip decodes 2400 to
    // 2500, while row 2300 starts again at 2000.
    int from = (next > stripstart && next <= row) ? next : stripstart;
    ReadPlaneScanlines(plane, from, row, planes > 1 ? unit.data() : target.data.data());
    if (planes > 1)
      PlacePlane(unit.data(), target.data.data(), plane, width);
  }
  target.firstrow = row;
  target.lastrow = row;
}

void ImageSource_TIFF::ReadPlaneScanlines(int plane, int from, int row, std::uint8_t* buffer)
{
  // A libtiff handle has one decoder position, so planes read in turn on a single handle would
  // lose their place at each switch. Plane 0 uses the main handle; every other plane opens its own
  // on first use and keeps it in planefiles.
  TIFFFile* file = tiff.get();
  if (plane > 0) {
    std::unique_ptr<TIFFFile>& own = planefiles[std::size_t(plane)];
    if (!own) {
      auto opened = std::make_unique<TIFFFile>(tiff->Filename().c_str(), TIFFFile::READ, false);
      if (!opened->IsOpen())
        throw VL_Error("Can't read " + tiff->Filename() + ": " + opened->ErrorText());
      own = std::move(opened);
    }
    file = own.get();
    file->ClearErrors();
  }
  // Unknown while reading: if a row fails, the position stays at -1 and the next request restarts
  // at the strip's beginning.
  nextscanline[std::size_t(plane)] = -1;
  for (int r = from; r <= row; ++r) {
    // Every row lands in the same buffer, so earlier ones are overwritten and only the wanted row
    // remains.
    int result = TIFFReadScanline(file->Handle(), buffer, std::uint32_t(r), std::uint16_t(plane));
    file->Check(result < 0, "Can't read row " + std::to_string(r) + " of " + tiff->Filename());
  }
  nextscanline[std::size_t(plane)] = row + 1;
}

// Samples of one plane (`pixels` of them) into every filesamples-th
// position of an interleaved row, starting at sample `plane`.
void ImageSource_TIFF::PlacePlane(const std::uint8_t* src, std::uint8_t* dst, int plane, int pixels) const
{
  const int spp = filesamples;
  // Pixel 2 of plane 1 with 3 samples per pixel goes to sample 7, which is byte 14 for 16 bits.
  if (bitspersample == 8) {
    for (int i = 0; i < pixels; ++i)
      dst[std::size_t(i) * spp + plane] = src[i];
  } else {
    for (int i = 0; i < pixels; ++i)
      std::memcpy(dst + (std::size_t(i) * spp + plane) * 2, src + std::size_t(i) * 2, 2);
  }
}

// Divides each colour by the pixel's alpha, its last sample. For min-is-black grey this must
// precede the inversion: light 16384 with alpha 32768 becomes 32768 and then ink 32767, whereas
// inverting first would give 49151, above alpha and clipped to 65535.
void ImageSource_TIFF::Unpremultiply(ISSample* row) const
{
  const int colours = samplesperpixel - 1;
  for (int x = 0; x < width; ++x, row += samplesperpixel)
    for (int c = 0; c < colours; ++c)
      row[c] = unpremultiplied(row[c], row[colours]);
}
