/*
 * Writes small PNG, HEIC/AVIF and WebP files from fixture descriptions, and decodes such files
 * back to plain samples, calling libpng, libheif and libwebp directly. A writer takes the samples
 * its fixture holds or else forms them from the pixel position, lays them out as the library wants
 * them, and attaches the profiles and metadata the fixture asks for. The readers return samples
 * row by row from the top with the channels interleaved, widening 8-bit values. EXIF blocks and
 * ICC profiles to embed are built here too. A library call found to have failed ends in
 * std::runtime_error.
 */
#include "support/photo_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "support/cms_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/workflow_fixtures.h"

// Each HEVC encoding through libheif and x265 here loses one block inside
// x265 (the HEIC fixtures' encoder, never the program's code); LeakSanitizer
// is told it is not the tests'.
extern "C" const char* __lsan_default_suppressions()
{
  // LeakSanitizer's runtime finds this hook by its C name, hence the extern "C". The pattern hides
  // a leak when the module name appears in its allocation stack, so leaks elsewhere are still
  // reported.
  return "leak:libx265.so\n";
}

namespace photofix {

namespace {

// Appends two bytes by shifting, so the result does not depend on the host's byte order: 0x0112
// becomes 01 12 when `big`, else 12 01.
void put16(Bytes& b, unsigned v, bool big)
{
  if (big) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
  } else {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
  }
}

// The order of the halves changes along with the order of the bytes inside them: 8 becomes 00 00
// 00 08 when `big`, else 08 00 00 00.
void put32(Bytes& b, std::uint32_t v, bool big)
{
  if (big) {
    put16(b, v >> 16, true);
    put16(b, v & 0xFFFF, true);
  } else {
    put16(b, v & 0xFFFF, false);
    put16(b, v >> 16, false);
  }
}

// unique_ptr does not call its deleter on a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_or_throw(const std::string& path, const char* mode)
{
  File f(std::fopen(path.c_str(), mode));
  if (!f)
    throw std::runtime_error("cannot open " + path);
  return f;
}

void write_all(const std::string& path, const std::uint8_t* data, std::size_t size)
{
  File f = open_or_throw(path, "wb");
  if (std::fwrite(data, 1, size, f.get()) != size)
    throw std::runtime_error("cannot write " + path);
}

// Samples per pixel as stored in the file. A palette pixel counts as one, its index, although it
// stands for a whole colour.
int png_channels(int colourtype)
{
  switch (colourtype) {
  case PNG_COLOR_TYPE_GRAY:
  case PNG_COLOR_TYPE_PALETTE:
    return 1;
  case PNG_COLOR_TYPE_GRAY_ALPHA:
    return 2;
  case PNG_COLOR_TYPE_RGB:
    return 3;
  default:
    return 4;
  }
}

// Values that differ from pixel to pixel and channel to channel, with low
// bytes unlike their high bytes. Formed in unsigned arithmetic, which wraps
// on the widest images.
unsigned pattern(int x, int y, int c, unsigned modulus)
{
  const unsigned ux = unsigned(x), uy = unsigned(y);
  // `modulus` must not be 0. With 65536, pixel (1, 0) gives 7919 for channel 0, whose high byte is
  // 30 and low byte 239, so a loader that swaps or drops bytes shows up. Channel 1 of that pixel
  // gives 39256.
  return (ux * 7919 + uy * 104729 + unsigned(c) * 31337 + ux * uy * 13) % modulus;
}

// libpng requires that an error handler does not return, so this one jumps to the setjmp of the
// calling function. The error pointer is that function's `message` array, whose size the 200 here
// must match. Longer messages are cut.
[[noreturn]] void png_fixture_error(png_structp png, png_const_charp message)
{
  std::snprintf(static_cast<char*>(png_get_error_ptr(png)), 200, "%s", message);
  png_longjmp(png, 1);
}

void heif_check(const heif_error& error, const char* what)
{
  if (error.code != heif_error_Ok)
    throw std::runtime_error(std::string(what) + ": " + error.message);
}

// Interleaved RGB(A): 8 bits a sample, or 16-bit little-endian when deeper.
heif_chroma interleaved_chroma(bool deep, bool alpha)
{
  // The little-endian layouts must agree with the byte order in the sample loops of write_heif and
  // read_heif.
  if (deep)
    return alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
  return alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
}

}  // namespace

// A minimal TIFF structure of 26 bytes with a single tag. The byte order mark chosen first must
// match the order of every number after it, which is why `bigendian` goes to each call.
Bytes exif_block(int orientation, bool bigendian)
{
  Bytes b;
  if (bigendian) {
    b = {'M', 'M'};
  } else {
    b = {'I', 'I'};
  }
  put16(b, 42, bigendian);
  // Offsets count from the byte order mark: 2 bytes of mark, 2 of the number 42 and 4 of this
  // offset make 8.
  put32(b, 8, bigendian);        // IFD0 right after the header
  put16(b, 1, bigendian);        // one entry
  put16(b, 0x0112, bigendian);   // Orientation
  put16(b, 3, bigendian);        // SHORT
  put32(b, 1, bigendian);        // one value, held in the entry
  put16(b, unsigned(orientation), bigendian);
  // The value field is four bytes wide and a SHORT fills its first two, so zeros follow in either
  // byte order. Orientation 6 reads 00 06 00 00 or 06 00 00 00.
  put16(b, 0, bigendian);
  put32(b, 0, bigendian);        // no next IFD
  return b;
}

Bytes exif_app1(int orientation, bool bigendian)
{
  // JPEG wants this six-byte identifier ahead of the block. The offsets inside still count from
  // the block's own start, so the block itself is unchanged.
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  Bytes block = exif_block(orientation, bigendian);
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

// write_png takes its pixels from here as well, so a test can call this with the same fixture to
// learn what a decoder should return. For palette images the samples are indices.
Samples png_fixture_samples(const PNGFixture& f)
{
  if (!f.samples.empty())
    return f.samples;
  const int channels = png_channels(f.colourtype);
  // One more than the largest sample: 2 at 1 bit, 256 at 8 bits, 65536 at 16 bits.
  unsigned modulus = 1u << f.bitdepth;
  // Indices have to stay inside the palette, which may be shorter than the bit depth allows. The
  // palette needs at least one whole colour here, or the modulus would be 0.
  if (f.colourtype == PNG_COLOR_TYPE_PALETTE)
    modulus = unsigned(f.palette.size() / 3);
  Samples samples;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      for (int c = 0; c < channels; ++c)
        samples.push_back(std::uint16_t(pattern(x, y, c, modulus)));
  return samples;
}

void write_png(const std::string& path, PNGFixture f)
{
  const Samples samples = png_fixture_samples(f);
  const int channels = png_channels(f.colourtype);
  // Rounded up to whole bytes, as each PNG row starts on a byte: 5 grey pixels at 1 bit take (5 +
  // 7) / 8 = 1 byte, 3 RGB pixels at 16 bits take 18.
  const std::size_t rowbytes = (std::size_t(f.width) * channels * f.bitdepth + 7) / 8;
  std::vector<Bytes> rows(std::size_t(f.height), Bytes(rowbytes, 0));
  for (int y = 0; y < f.height; ++y) {
    Bytes& row = rows[std::size_t(y)];
    for (int i = 0; i < f.width * channels; ++i) {
      const unsigned v = samples[std::size_t(y) * f.width * channels + i];
      if (f.bitdepth == 16) {
        // PNG stores 16-bit samples with the high byte first.
        row[2 * i] = std::uint8_t(v >> 8);
        row[2 * i + 1] = std::uint8_t(v);
      } else if (f.bitdepth == 8) {
        row[i] = std::uint8_t(v);
      } else {
        // Samples below 8 bits are packed from the high end of each byte. At 2 bits, sample 1
        // starts at bit 2 and is shifted left by 8 - 2 - 2 = 4, so a value of 3 sets 0x30. The OR
        // relies on the rows starting out as zeros and on each value fitting the bit depth.
        const int bit = i * f.bitdepth;
        row[bit / 8] |= std::uint8_t(v << (8 - f.bitdepth - bit % 8));
      }
    }
  }
  File file = open_or_throw(path, "wb");
  char message[200] = "";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, png_fixture_error, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows)
    pointers.push_back(row.data());
  // setjmp returns 0 when first called. A later libpng error lands here with a non-zero value, and
  // only then is it turned into an exception, so none is thrown through libpng's own frames.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error(std::string("libpng: ") + message);
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, png_uint_32(f.width), png_uint_32(f.height), f.bitdepth, f.colourtype,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Bytes that do not make up a whole colour are left out: 7 bytes give two colours.
  for (std::size_t i = 0; i + 2 < f.palette.size(); i += 3)
    palette.push_back({f.palette[i], f.palette[i + 1], f.palette[i + 2]});
  if (!palette.empty())
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!f.trns.empty())
    png_set_tRNS(png, info, f.trns.data(), int(f.trns.size()), nullptr);
  // Grey images have one transparent value instead of a list of alphas. Value 0 is a valid choice,
  // so a negative number is what means none.
  if (f.trnsgrey >= 0) {
    png_color_16 colour{};
    colour.gray = png_uint_16(f.trnsgrey);
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  if (!f.icc.empty())
    png_set_iCCP(png, info, "embedded", PNG_COMPRESSION_TYPE_BASE, f.icc.data(), png_uint_32(f.icc.size()));
  if (f.srgb)
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  if (f.gamma != 0)
    png_set_gAMA(png, info, f.gamma);
  if (f.chrm.size() == 8)
    png_set_cHRM(png, info, f.chrm[0], f.chrm[1], f.chrm[2], f.chrm[3], f.chrm[4], f.chrm[5], f.chrm[6],
                 f.chrm[7]);
  // Unit 0 is valid in a pHYs chunk (unit unknown), so only a negative unit leaves the chunk out.
  if (f.physunit >= 0)
    png_set_pHYs(png, info, f.xppm, f.yppm, f.physunit);
  if (!f.exif.empty())
    png_set_eXIf_1(png, info, png_uint_32(f.exif.size()), f.exif.data());
  // Whatever was set on `info` above goes out here, ahead of the pixel data. A chunk that belongs
  // before the image must be set before this call.
  png_write_info(png, info);
  // Takes whole rows even for an interlaced file, as libpng picks the pixels of each Adam7 pass
  // itself.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
}

Decoded read_png(const std::string& path)
{
  File file = open_or_throw(path, "rb");
  char message[200] = "";
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, png_fixture_error, nullptr);
  png_infop info = png_create_info_struct(png);
  Decoded out;
  Bytes image;
  std::vector<png_bytep> pointers;
  // Everything that owns memory is declared above this point, because a longjmp back here would
  // skip the destructors of objects created later.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error(std::string("libpng: ") + message);
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  // Palette entries become RGB, grey below 8 bits becomes 8 bits, and a tRNS chunk becomes an
  // alpha channel. A 4-bit palette file with tRNS thus comes back as 4 channels of 8 bits.
  png_set_expand(png);
  png_set_interlace_handling(png);
  // Applies the requested conversions to `info`. The channels, depth and row size read below
  // therefore describe the converted rows and not the file, and reading them earlier would give a
  // wrong buffer size.
  png_read_update_info(png, info);
  out.width = int(png_get_image_width(png, info));
  out.height = int(png_get_image_height(png, info));
  out.channels = png_get_channels(png, info);
  out.bits = png_get_bit_depth(png, info);
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  image.resize(rowbytes * std::size_t(out.height));
  for (int y = 0; y < out.height; ++y)
    pointers.push_back(image.data() + rowbytes * std::size_t(y));
  png_read_image(png, pointers.data());
  png_destroy_read_struct(&png, &info, nullptr);
  // Rows follow each other without padding, since expanded samples fill whole bytes. 16-bit
  // samples arrive high byte first: 0x1E, 0xEF is 7919.
  const std::size_t count = std::size_t(out.width) * out.height * out.channels;
  for (std::size_t i = 0; i < count; ++i)
    out.samples.push_back(out.bits == 16 ? std::uint16_t(image[2 * i] << 8 | image[2 * i + 1]) : image[i]);
  return out;
}

// Takes the fixture by value because missing samples are filled in on the copy. The image, its
// colour description and the options must all be ready before the encode call. The file is written
// from the context afterwards.
void write_heif(const std::string& path, HEIFFixture f)
{
  const int channels = f.alpha ? 4 : 3;
  // The default colours form a smooth ramp scaled to the depth: x 10, y 2, channel 1 gives 40 + 10
  // + 40 = 90 at 8 bits and 90 << 2 = 360 at 10 bits. Alpha is x * 37 wrapped to the depth, 114
  // and 370 for that pixel. The shift needs a depth of at least 8.
  if (f.samples.empty())
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        for (int c = 0; c < channels; ++c)
          f.samples.push_back(std::uint16_t(c == 3 ? (x * 37) % (1 << f.bits)
                                                   : ((x * 4 + y * 5 + c * 40) << (f.bits - 8)) % (1 << f.bits)));
  std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
  heif_encoder* encoder = nullptr;
  heif_check(heif_context_get_encoder_for_format(context.get(), f.avif ? heif_compression_AV1 : heif_compression_HEVC,
                                                 &encoder),
             "encoder");
  // Declared after the context, so the encoder is released before it.
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoderowner(encoder, heif_encoder_release);
  // aom's lossless mode asserts on libheif's colour configuration here, so
  // AVIF fixtures are always lossy.
  if (f.lossless && !f.avif)
    heif_check(heif_encoder_set_lossless(encoder, 1), "lossless");
  else
    heif_check(heif_encoder_set_lossy_quality(encoder, 90), "quality");

  const bool deep = f.bits > 8;
  const heif_chroma chroma = interleaved_chroma(deep, f.alpha);
  heif_image* raw = nullptr;
  heif_check(heif_image_create(f.width, f.height, heif_colorspace_RGB, chroma, &raw), "image");
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw, heif_image_release);
  // The plane is told the real depth, such as 10, although each deep sample occupies two bytes.
  heif_check(heif_image_add_plane(raw, heif_channel_interleaved, f.width, f.height, f.bits), "plane");
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
  for (int y = 0; y < f.height; ++y)
    for (int i = 0; i < f.width * channels; ++i) {
      const unsigned v = f.samples[std::size_t(y) * f.width * channels + i];
      // libheif chooses the stride and may pad rows, so a row is found by `stride` and not by
      // width times channels.
      std::uint8_t* row = plane + std::size_t(y) * stride;
      if (deep) {
        // Low byte first, as the _LE layouts require: 360 is stored as 0x68, 0x01.
        row[2 * i] = std::uint8_t(v);
        row[2 * i + 1] = std::uint8_t(v >> 8);
      } else {
        row[i] = std::uint8_t(v);
      }
    }
  if (!f.icc.empty())
    heif_check(heif_image_set_raw_color_profile(raw, "prof", f.icc.data(), f.icc.size()), "icc");
  // Declared outside the block below because the encoding options keep a bare pointer to the
  // profile, which has to live until the image is encoded.
  std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(nullptr,
                                                                                   heif_nclx_color_profile_free);
  if (f.nclx) {
    nclx.reset(heif_nclx_color_profile_alloc());
    heif_check(heif_nclx_color_profile_set_color_primaries(nclx.get(), std::uint16_t(f.primaries)), "primaries");
    heif_check(heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), std::uint16_t(f.transfer)),
               "transfer");
    heif_check(heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), 6), "matrix");
    nclx->full_range_flag = 1;
    heif_check(heif_image_set_nclx_color_profile(raw, nclx.get()), "nclx");
  }
  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                   heif_encoding_options_free);
  // heif_orientation uses the EXIF numbers 1 to 8, so the value converts directly. The pixels are
  // encoded as given, and the file only records how to turn them.
  options->image_orientation = heif_orientation(f.orientation);
  if (f.nclx) {
    options->output_nclx_profile = nclx.get();
    // By default libheif leaves the nclx box out of HEIC files for macOS.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
  }
  heif_check(heif_context_encode_image(context.get(), raw, encoder, options.get(), nullptr), "encode");
  heif_check(heif_context_write_to_file(context.get(), path.c_str()), "write");
}

Decoded read_heif(const std::string& path)
{
  std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
  heif_check(heif_context_read_from_file(context.get(), path.c_str(), nullptr), "read");
  heif_image_handle* rawhandle = nullptr;
  heif_check(heif_context_get_primary_image_handle(context.get(), &rawhandle), "primary");
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawhandle, heif_image_handle_release);
  const bool alpha = heif_image_handle_has_alpha_channel(rawhandle);
  // Chooses the two-byte layout for anything deeper than 8 bits. The sample loop below depends on
  // the same flag.
  const bool deep = heif_image_handle_get_luma_bits_per_pixel(rawhandle) > 8;
  const heif_chroma chroma = interleaved_chroma(deep, alpha);
  heif_image* raw = nullptr;
  heif_check(heif_decode_image(rawhandle, &raw, heif_colorspace_RGB, chroma, nullptr), "decode");
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw, heif_image_release);
  Decoded out;
  // The size comes from the decoded image, to which libheif has already applied the recorded turn:
  // 8 x 4 pixels with orientation 6 come back as 4 x 8.
  out.width = heif_image_get_width(raw, heif_channel_interleaved);
  out.height = heif_image_get_height(raw, heif_channel_interleaved);
  out.channels = alpha ? 4 : 3;
  // The range is the number of significant bits, such as 10, and not the 16 bits each deep sample
  // is stored in.
  out.bits = heif_image_get_bits_per_pixel_range(raw, heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
  for (int y = 0; y < out.height; ++y)
    for (int i = 0; i < out.width * out.channels; ++i) {
      const std::uint8_t* row = plane + std::size_t(y) * stride;
      out.samples.push_back(deep ? std::uint16_t(row[2 * i] | row[2 * i + 1] << 8) : row[i]);
    }
  return out;
}

void write_webp(const std::string& path, WebPFixture f)
{
  const int channels = f.alpha ? 4 : 3;
  if (f.pixels.empty())
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        for (int c = 0; c < channels; ++c)
          f.pixels.push_back(std::uint8_t(pattern(x, y, c, 256)));
  std::uint8_t* encoded = nullptr;
  const int stride = f.width * channels;
  std::size_t size = 0;
  // Lossless keeps RGB exactly, but with alpha libwebp's default settings may change the colour of
  // fully transparent pixels. The lossy branch encodes at quality 90, so its decoded samples only
  // come near the fixture's.
  if (f.lossless)
    size = f.alpha ? WebPEncodeLosslessRGBA(f.pixels.data(), f.width, f.height, stride, &encoded)
                   : WebPEncodeLosslessRGB(f.pixels.data(), f.width, f.height, stride, &encoded);
  else
    size = f.alpha ? WebPEncodeRGBA(f.pixels.data(), f.width, f.height, stride, 90, &encoded)
                   : WebPEncodeRGB(f.pixels.data(), f.width, f.height, stride, 90, &encoded);
  // The encoders report failure only through a size of 0.
  if (size == 0)
    throw std::runtime_error("WebP encoding failed");
  std::unique_ptr<std::uint8_t, void (*)(void*)> owner(encoded, WebPFree);
  // With nothing to embed, the encoder's output is already a complete file. Only a profile or EXIF
  // data calls for the mux container.
  if (f.icc.empty() && f.exif.empty()) {
    write_all(path, encoded, size);
    return;
  }
  std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), WebPMuxDelete);
  WebPData image = {encoded, size};
  // The 1 here and in the chunk calls makes the mux keep its own copy of the data.
  if (WebPMuxSetImage(mux.get(), &image, 1) != WEBP_MUX_OK)
    throw std::runtime_error("WebPMuxSetImage");
  WebPData icc = {f.icc.data(), f.icc.size()}, exif = {f.exif.data(), f.exif.size()};
  if (!f.icc.empty() && WebPMuxSetChunk(mux.get(), "ICCP", &icc, 1) != WEBP_MUX_OK)
    throw std::runtime_error("ICCP chunk");
  if (!f.exif.empty() && WebPMuxSetChunk(mux.get(), "EXIF", &exif, 1) != WEBP_MUX_OK)
    throw std::runtime_error("EXIF chunk");
  WebPData assembled;
  // Assembling allocates the output bytes, which WebPDataClear releases once they are written.
  WebPDataInit(&assembled);
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
    throw std::runtime_error("WebPMuxAssemble");
  write_all(path, assembled.bytes, assembled.size);
  WebPDataClear(&assembled);
}

Decoded read_webp(const std::string& path)
{
  const Bytes bytes = cms_fixtures::ReadBytes(path);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    throw std::runtime_error("not WebP: " + path);
  Decoded out;
  out.channels = features.has_alpha ? 4 : 3;
  out.bits = 8;
  // The decoder is picked from the alpha flag so that the buffer holds exactly `out.channels`
  // bytes a pixel. It also fills in the width and height used to measure the copy below.
  std::uint8_t* pixels = features.has_alpha ? WebPDecodeRGBA(bytes.data(), bytes.size(), &out.width, &out.height)
                                            : WebPDecodeRGB(bytes.data(), bytes.size(), &out.width, &out.height);
  if (!pixels)
    throw std::runtime_error("WebP decoding failed: " + path);
  out.samples.assign(pixels, pixels + std::size_t(out.width) * out.height * out.channels);
  WebPFree(pixels);
  return out;
}

// Red, blue and the white point are those of sRGB while green lies farther out, so saturated
// greens differ clearly if the profile is ignored.
Bytes wide_rgb_profile()
{
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cms_fixtures::RGBProfile(white, primaries, gamma);
  cmsFreeToneCurve(gamma);
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", "Wide test RGB");
  // lcms2 stores its own copy of the tag, so the text can be freed right after.
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  return cms_fixtures::SaveProfile(profile, 2.1);
}

Bytes grey_profile()
{
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", "Test grey 1.8");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  return cms_fixtures::SaveProfile(profile, 2.1);
}

// Three pictures of the same 48 x 32 size, one per format. The JPEG is a flat grey of 140, and the
// PNG keeps its fixture's defaults for all but the size.
void write_plain_photos(const std::string& jpeg, const std::string& tiff, const std::string& png) {
  jpegfix::JPEGFixture photo;
  photo.width = 48;
  photo.height = 32;
  // The count must match the fixture's default of three components: 48 * 32 * 3 = 4608 bytes.
  photo.pixels = std::vector<std::uint8_t>(48 * 32 * 3, 140);
  jpegfix::write_jpeg(jpeg, photo);
  workflow_fixtures::WritePhotoTIFF(tiff, 48, 32, 8);
  PNGFixture picture;
  picture.width = 48;
  picture.height = 32;
  write_png(png, picture);
}

}  // namespace photofix
