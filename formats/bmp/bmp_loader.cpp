/*
 * Decodes uncompressed BMP files row by row into 16-bit samples. The constructor parses the
 * headers in file order, works out the row layout and checks it against the file's size before it
 * reads the palette. GetRow then turns an image row into a stored row, lets ReadStrip load the
 * block around it if that isn't held yet, and converts the bytes. Each call fills the same row
 * buffer, so a returned pointer shows the new row after the next call.
 */
#include "formats/bmp/bmp_loader.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string>

#include "base/error.h"
#include "base/info_output.h"
#include "base/regular_file.h"
#include "formats/resolution.h"
#include "pipeline/size_limits.h"

namespace {

constexpr std::int64_t FILE_HEADER_BYTES = 14;
// Rows per strip are reduced for very wide images so that one read stays
// within this many bytes.
constexpr std::int64_t MAX_STRIP_BYTES = 256 * 1024 * 1024;

// Built byte by byte, so the result doesn't depend on the host's byte order or on alignment.
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }

std::uint32_t le32(const std::uint8_t* p)
{
  return le16(p) | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Pixels per metre to pixels per inch, rounded to the nearest whole number.
// Zero means the writer did not say, and the default stands.
double bmp_resolution(std::uint32_t permetre)
{
  return imagesource_resolution_per_cm(permetre / 100.0);
}

}  // namespace

ImageSource_BMP::ImageSource_BMP(const char* filename)
{
  // Cleared so that a value left by an earlier call isn't reported as the reason.
  errno = 0;
  file.open(filename, std::ios::binary);
  // The stream keeps no reason of its own; open(2) left it in errno.
  if (!file.is_open())
    throw VL_Error(open_failure_message(filename, errno ? errno : EIO));
  file.seekg(0, std::ios::end);
  std::int64_t filesize = std::int64_t(file.tellg());
  file.seekg(0, std::ios::beg);

  std::uint8_t fileheader[FILE_HEADER_BYTES];
  if (!file.read(reinterpret_cast<char*>(fileheader), sizeof fileheader) || fileheader[0] != 'B'
      || fileheader[1] != 'M')
    throw VL_Error("Not a BMP file!");

  // Room for the largest header accepted. The first 12 bytes are the whole of the smallest one,
  // and their size field decides how much more to read.
  std::uint8_t info[64] = {};
  if (!file.read(reinterpret_cast<char*>(info), 12))
    throw VL_Error("BMP header is truncated");
  std::uint32_t headersize = le32(info);
  std::int64_t w = 0, h = 0;
  int bitsperpixel = 0;
  // This header has 16-bit unsigned dimensions, so its rows are always bottom-up, and no colour
  // count, so 8-bit files get all 256 entries.
  if (headersize == 12) {
    w = le16(info + 4);
    h = le16(info + 6);
    bitsperpixel = int(le16(info + 10));
    paletteentrysize = 3;
    if (bitsperpixel == 8)
      coloursused = 256;
  } else if (headersize == 40 || headersize == 64) {
    if (!file.read(reinterpret_cast<char*>(info + 12), headersize - 12))
      throw VL_Error("BMP header is truncated");
    w = std::int32_t(le32(info + 4));
    h = std::int32_t(le32(info + 8));
    bitsperpixel = int(le16(info + 14));
    std::uint32_t compression = le32(info + 16);
    if (compression != 0)
      throw VL_Error("Compressed BMP files are not supported (compression type "
                     + std::to_string(compression) + ")");
    SetResolution(bmp_resolution(le32(info + 24)), bmp_resolution(le32(info + 28)));
    // Limited while still unsigned: a huge count can't turn negative as an int or overrun the
    // palette.
    coloursused = int(std::min<std::uint32_t>(le32(info + 32), 256));
    paletteentrysize = 4;
  } else {
    throw VL_Error("Unknown header type");
  }
  dataoffset = le32(fileheader + 10);

  switch (bitsperpixel) {
  case 8:
    samplesperpixel = 1;
    type = IS_TYPE_GREY;
    break;
  case 24:
    samplesperpixel = 3;
    type = IS_TYPE_RGB;
    break;
  case 32:
    samplesperpixel = 4;
    type = IS_TYPE_RGBA;
    break;
  default:
    throw VL_Error("BMP loader doesn't yet support Indexed Colour");
  }

  // A negative height marks rows stored top-down.
  topdown = h < 0;
  // In 64 bits even -2147483648 can be negated without overflow.
  if (topdown)
    h = -h;
  imagesource_check_size(w, h);
  width = int(w);
  height = int(h);

  std::int64_t rowsize = imagesource_size_product(w, samplesperpixel, "BMP row size");
  // Stored rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, stored
  // as 16.
  bytesperrow = imagesource_size_to_int((rowsize + 3) / 4 * 4, "BMP row size");
  std::int64_t pixelbytes = imagesource_size_product(bytesperrow, h, "BMP image size");
  if (dataoffset > filesize || pixelbytes > filesize - dataoffset)
    throw VL_Error("BMP pixel data extends past the end of the file");

  // The stream already stands at the colour table, because exactly the headers were read. Entries
  // beyond the count stay black, so every 8-bit index finds a value.
  if (bitsperpixel < 24) {
    if (coloursused == 0)
      coloursused = 1 << bitsperpixel;
    coloursused = std::min(coloursused, 256);
    std::int64_t tablestart = FILE_HEADER_BYTES + headersize;
    if (tablestart + std::int64_t(coloursused) * paletteentrysize > filesize)
      throw VL_Error("BMP colour table extends past the end of the file");
    for (int i = 0; i < coloursused; ++i) {
      std::uint8_t entry[4];
      file.read(reinterpret_cast<char*>(entry), paletteentrysize);
      palette[i] = {entry[2], entry[1], entry[0]};
    }
    if (!file)
      throw VL_Error("BMP colour table extends past the end of the file");
  }

  // Rows of 1048576 bytes give strips of 256; a row above the limit still gets a strip of its own.
  striprows = int(std::clamp<std::int64_t>(MAX_STRIP_BYTES / bytesperrow, 1, 512));
  Info() << "BMP type: " << type << std::endl;
  AllocRowBuffer();
  randomaccess = true;
}

ImageSource_BMP::~ImageSource_BMP() = default;

void ImageSource_BMP::ReadStrip(int filerow)
{
  // Marks the strip empty first, so that after a failed read the next GetRow loads it again
  // instead of using partial data.
  strip.lastrow = -1;
  // Strips start at multiples of striprows, so rising and falling row orders both reuse them: with
  // 512, row 1300 loads 1024 to 1535, or to the last row.
  int first = filerow / striprows * striprows;
  int last = std::min(first + striprows - 1, height - 1);
  std::size_t bytes = std::size_t(last - first + 1) * std::size_t(bytesperrow);
  strip.data.resize(bytes);
  std::int64_t position = std::int64_t(first) * bytesperrow + dataoffset;
  file.clear();
  file.seekg(position);
  if (!file.read(reinterpret_cast<char*>(strip.data.data()), std::streamsize(bytes))) {
    file.clear();
    throw VL_Error("Read from position " + std::to_string(position) + " failed");
  }
  strip.firstrow = first;
  strip.lastrow = last;
}

ISSample* ImageSource_BMP::GetRow(int row)
{
  if (row == currentrow)
    return rowbuffer.data();
  if (row < 0 || row >= height)
    throw VL_Error("Row " + std::to_string(row) + " is outside the image");
  // In a bottom-up file of 100 rows, image row 0 is file row 99.
  int filerow = topdown ? row : height - 1 - row;
  if (filerow < strip.firstrow || filerow > strip.lastrow)
    ReadStrip(filerow);

  const std::uint8_t* src =
    strip.data.data() + std::size_t(filerow - strip.firstrow) * std::size_t(bytesperrow);
  ISSample* dst = rowbuffer.data();
  switch (samplesperpixel) {
  case 1:
    for (int x = 0; x < width; ++x) {
      const RGB& entry = palette[src[x]];
      int c = (entry.red + entry.green + entry.blue) / 3;
      // Ink runs opposite to light: white (255) gives 0 and black 65535, as 255 * 257 = 65535.
      dst[x] = ISSample(65535 - c * 257);
    }
    break;
  default:
    // Blue, green, red (, alpha) in the file; red, green, blue (, alpha) out.
    for (int x = 0; x < width; ++x, src += samplesperpixel, dst += samplesperpixel) {
      dst[0] = ISSample(src[2] * 257);
      dst[1] = ISSample(src[1] * 257);
      dst[2] = ISSample(src[0] * 257);
      if (samplesperpixel == 4)
        dst[3] = ISSample(src[3] * 257);
    }
    break;
  }
  // Set only once the row is complete; if ReadStrip throws, the buffer still matches the old
  // number.
  currentrow = row;
  return rowbuffer.data();
}
