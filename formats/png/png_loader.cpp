/*
 * Decodes a PNG through libpng into rows of samples from 0 to 65535, with grey turned from light
 * to ink. The constructor checks the signature, reads the header and sets libpng's conversions, so
 * that rows arrive as 8 or 16 bits of grey or RGB, with or without alpha. GetRow then steps a
 * forward-only decoder or, for an interlaced file, decodes the whole image once, and Convert fills
 * the row buffer from the raw bytes. Decoding runs inside png_guarded; a failure there goes to
 * Fail, which releases the decoder and leaves the object refusing further rows.
 */
#include "formats/png/png_loader.h"

#include <cerrno>
#include <iostream>
#include <string>

#include "base/error.h"
#include "base/info_output.h"
#include "base/regular_file.h"
#include "cms/profile.h"
#include "formats/described_profile.h"
#include "formats/embedded_profile.h"
#include "formats/exif_orientation.h"
#include "formats/png/png_support.h"
#include "formats/resolution.h"
#include "pipeline/size_limits.h"
#include "formats/whole_image.h"

namespace {

constexpr int PNG_MAX_WARNINGS = 100;
constexpr char READ_ERROR[] = "Error reading PNG file";

// Chunks the loader never uses: skipping them spares decompressing text and
// keeps hostile ancillary data away from the decoder.
constexpr png_byte IGNORED_CHUNKS[] =
  "tEXt\0zTXt\0iTXt\0sPLT\0tIME\0hIST\0bKGD\0sBIT\0oFFs\0pCAL\0sCAL\0sTER";

// Pixels per metre to pixels per inch, rounded: PNG writers store 300 ppi
// as 11811 per metre, 299.9994 per inch.
double png_resolution(png_uint_32 permetre)
{
  // Dividing by 100.0 keeps the fraction: 11811 gives 118.11 per cm, where integer division would
  // give 118, or 299.72 per inch.
  return imagesource_resolution_per_cm(permetre / 100.0);
}

// gAMA and cHRM as libpng has checked them (it drops values it finds
// unusable, with a warning).
PNGColourChunks colour_chunks(png_structp png, png_infop info)
{
  PNGColourChunks chunks;
  double gamma = 0;
  if (png_get_gAMA(png, info, &gamma))
    chunks.gamma = gamma;
  chunks.chrm = png_get_cHRM(png, info, &chunks.whitex, &chunks.whitey, &chunks.redx, &chunks.redy,
                             &chunks.greenx, &chunks.greeny, &chunks.bluex, &chunks.bluey) != 0;
  return chunks;
}

}  // namespace

ImageSource_PNG::ImageSource_PNG(const char* filename)
  : errormanager(std::make_unique<PNGErrorManager>()), reader(std::make_unique<PNGReader>())
{
  file.reset(std::fopen(filename, "rb"));
  if (!file)
    throw VL_Error(open_failure_message(filename, errno));
  // A file shorter than eight bytes is refused here too. These bytes are now consumed, which
  // ReadHeader has to tell libpng through png_set_sig_bytes.
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature
      || png_sig_cmp(signature, 0, sizeof signature) != 0)
    throw VL_Error("Not a PNG file");
  if (!png_reader_create(*reader, *errormanager, PNG_MAX_WARNINGS))
    throw VL_Error("Can't create a PNG decoder");
  // ReadHeader comes first: it sets the interlaced flag, dimensions and sample layout that the
  // following steps rely on.
  ReadHeader(filename);
  randomaccess = interlaced;
  AllocRowBuffer();
}

ImageSource_PNG::~ImageSource_PNG() = default;

void ImageSource_PNG::ReadHeader(const char* filename)
{
  png_structp png = reader->png;
  png_infop info = reader->info;
  std::FILE* fp = file.get();
  png_uint_32 w = 0, h = 0;
  int depth = 0, colourtype = 0, interlace = 0;
  if (!png_guarded(*errormanager, [png, info, fp, &w, &h, &depth, &colourtype, &interlace] {
        png_init_io(png, fp);
        png_set_sig_bytes(png, 8);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        // Each entry is four letters and a NUL, the last NUL being the literal's own terminator:
        // 60 bytes / 5 = 12 chunks.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, IGNORED_CHUNKS,
                                    int(sizeof IGNORED_CHUNKS / 5));
        // A profile as large as any the program accepts must not be refused
        // by libpng's smaller default first.
        png_set_chunk_malloc_max(png, PROFILE_MAX_BYTES + 1024);
        png_read_info(png, info);
        png_get_IHDR(png, info, &w, &h, &depth, &colourtype, &interlace, nullptr, nullptr);
      }))
    Fail();
  // The limits are applied to the unsigned values, before they are narrowed to int and used in
  // size products.
  imagesource_check_size(w, h);
  width = int(w);
  height = int(h);
  interlaced = interlace != PNG_INTERLACE_NONE;

  int channels = 0;
  // The conversions must be requested before png_read_update_info, which makes the getters below
  // report the converted layout. A 4-bit palette image with tRNS, for example, comes out as four
  // channels of 8 bits.
  if (!png_guarded(*errormanager, [png, info, colourtype, depth, &channels] {
        if (colourtype == PNG_COLOR_TYPE_PALETTE)
          png_set_palette_to_rgb(png);
        if (colourtype == PNG_COLOR_TYPE_GRAY && depth < 8)
          png_set_expand_gray_1_2_4_to_8(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS))
          png_set_tRNS_to_alpha(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        channels = png_get_channels(png, info);
      }))
    Fail();
  bitdepth = png_get_bit_depth(png, info);
  rowbytes = png_get_rowbytes(png, info);
  grey = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0;
  switch (channels) {
  case 1:
    type = IS_TYPE_GREY;
    break;
  case 2:
    type = IS_TYPE_GREYA;
    break;
  case 3:
    type = IS_TYPE_RGB;
    break;
  case 4:
    type = IS_TYPE_RGBA;
    break;
  default:
    throw VL_Error(READ_ERROR);
  }
  samplesperpixel = channels;
  // Convert trusts this layout when it indexes the raw row, so libpng's row size must match
  // exactly: 100 RGBA pixels of 16 bits need 100 * 4 * 2 = 800 bytes.
  const std::int64_t expected =
    imagesource_size_product(imagesource_size_product(width, channels, "PNG row size"), bitdepth / 8,
                             "PNG row size");
  if ((bitdepth != 8 && bitdepth != 16) || grey != (channels <= 2)
      || std::int64_t(rowbytes) != expected)
    throw VL_Error(READ_ERROR);
  if (interlaced)
    imagesource_check_whole_image(imagesource_size_product(expected, height, "PNG image size"), "PNG",
                                  width, height);

  png_uint_32 xppm = 0, yppm = 0;
  int unit = 0;
  // Without the metre unit, pHYs gives only the pixel aspect ratio, so the resolution is left
  // alone.
  if (png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER)
    SetResolution(png_resolution(xppm), png_resolution(yppm));

  // The first source present wins: an embedded profile, then the sRGB chunk, then gAMA and cHRM.
  png_charp name = nullptr;
  int compression = 0;
  png_bytep icc = nullptr;
  png_uint_32 icclength = 0;
  int intent = 0;
  if (png_get_iCCP(png, info, &name, &compression, &icc, &icclength))
    SetEmbeddedProfile(embedded_profile_from_bytes(icc, icclength, filename));
  else if (png_get_sRGB(png, info, &intent))
    SetEmbeddedProfile(described_srgb_profile(grey));
  else
    SetEmbeddedProfile(described_png_profile(colour_chunks(png, info), grey, filename));

  png_uint_32 exiflength = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exiflength, &exif))
    orientation = exif_orientation(exif, exiflength);

  if (!interlaced)
    scanline.resize(rowbytes);
}

void ImageSource_PNG::Fail()
{
  // The reason behind READ_ERROR, which alone stays in quiet mode (and goes
  // unseen when another loader reads the file after all).
  Info() << errormanager->message << std::endl;
  // The decoder goes before the FILE it reads from. The failed flag then stops GetRow before it
  // can dereference the null reader.
  reader.reset();
  file.reset();
  failed = true;
  throw VL_Error(READ_ERROR);
}

void ImageSource_PNG::ReadNextRow()
{
  png_structp png = reader->png;
  png_bytep line = scanline.data();
  if (!png_guarded(*errormanager, [png, line] { png_read_row(png, line, nullptr); }))
    Fail();
  // Counted only after a successful read; from -1, the first row becomes 0.
  ++lastread;
}

void ImageSource_PNG::DecodeWhole()
{
  // ReadHeader has already checked this product against the whole-image limit. Both vectors live
  // outside the guarded call, as a longjmp would skip the destructors of objects created inside
  // it.
  image.resize(rowbytes * std::size_t(height));
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int r = 0; r < height; ++r)
    rows[std::size_t(r)] = image.data() + rowbytes * std::size_t(r);
  png_structp png = reader->png;
  png_bytepp pointers = rows.data();
  if (!png_guarded(*errormanager, [png, pointers] { png_read_image(png, pointers); }))
    Fail();
  decoded = true;
}

ISSample* ImageSource_PNG::GetRow(int row)
{
  if (failed)
    throw VL_Error(READ_ERROR);
  if (row == currentrow)
    return rowbuffer.data();
  if (row < 0 || row >= height)
    throw VL_Error("Row " + std::to_string(row) + " requested of a PNG image "
                   + std::to_string(height) + " rows high");
  if (interlaced) {
    if (!decoded)
      DecodeWhole();
    Convert(image.data() + rowbytes * std::size_t(row));
  } else {
    // After row 5, a request for row 9 decodes 6 to 9 and keeps only the last; a later request for
    // row 7 throws, since its bytes are gone.
    if (row < lastread) {
      std::cerr << "PNG error - can't support random access.  Row " << row
                << " requested after row " << lastread << std::endl;
      throw VL_Error("Random access not supported for PNG files");
    }
    while (lastread < row)
      ReadNextRow();
    Convert(scanline.data());
  }
  // Set only once the conversion is done, so an exception above never labels the buffer with a row
  // it does not hold.
  currentrow = row;
  return rowbuffer.data();
}

void ImageSource_PNG::Convert(const unsigned char* src)
{
  const std::size_t n = rowbuffer.size();
  ISSample* out = rowbuffer.data();
  if (bitdepth == 16) {
    // PNG stores samples big-endian.
    for (std::size_t i = 0; i < n; ++i)
      out[i] = ISSample(src[2 * i] << 8 | src[2 * i + 1]);
  } else {
    // Multiplying by 257 spans the full range exactly: 0 stays 0, 128 becomes 32896 and 255
    // becomes 65535.
    for (std::size_t i = 0; i < n; ++i)
      out[i] = ISSample(src[i] * 257);
  }
  // PNG grey is light; the pipeline's grey is ink. Alpha keeps its sense.
  if (grey)
    for (std::size_t i = 0; i < n; i += std::size_t(samplesperpixel))
      out[i] = ISSample(65535 - out[i]);
}
