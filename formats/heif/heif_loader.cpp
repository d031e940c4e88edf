#include "formats/heif/heif_loader.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "base/error.h"
#include "base/info_output.h"
#include "base/printable_text.h"
#include "cms/profile.h"
#include "formats/described_profile.h"
#include "formats/embedded_profile.h"
#include "pipeline/size_limits.h"
#include "formats/whole_image.h"

namespace {

constexpr char READ_ERROR[] = "Error reading HEIF file";
constexpr int HEIF_BLOCK = 128;

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct NCLXFree {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

void check(const heif_error& error)
{
  if (error.code == heif_error_Ok)
    return;
  // The reason behind READ_ERROR, which alone stays in quiet mode (and goes
  // unseen when another loader reads the file after all).
  Info() << "libheif: " << (error.message ? error.message : "error") << std::endl;
  throw VL_Error(READ_ERROR);
}

std::unique_ptr<CMSProfile> heif_profile(const heif_image_handle* handle, const char* filename)
{
  switch (heif_image_handle_get_color_profile_type(handle)) {
  case heif_color_profile_type_prof:
  case heif_color_profile_type_rICC: {
    const std::size_t length = heif_image_handle_get_raw_color_profile_size(handle);
    if (length == 0 || length > PROFILE_MAX_BYTES) {
      std::cerr << "Warning: ignoring the ICC profile embedded in " << PrintableText(filename) << ": "
                << length << " bytes" << std::endl;
      return nullptr;
    }
    std::vector<std::uint8_t> bytes(length);
    if (heif_image_handle_get_raw_color_profile(handle, bytes.data()).code != heif_error_Ok)
      return nullptr;
    return embedded_profile_from_bytes(bytes.data(), bytes.size(), filename);
  }
  case heif_color_profile_type_nclx: {
    heif_color_profile_nclx* raw = nullptr;
    // libheif may hand out the structure along with an error (for code
    // points it does not know); it is freed either way.
    const heif_error error = heif_image_handle_get_nclx_color_profile(handle, &raw);
    std::unique_ptr<heif_color_profile_nclx, NCLXFree> nclx(raw);
    if (error.code != heif_error_Ok || !nclx)
      return nullptr;
    NCLXDescription d;
    d.primaries = nclx->color_primaries;
    d.transfer = nclx->transfer_characteristics;
    d.redx = nclx->color_primary_red_x;
    d.redy = nclx->color_primary_red_y;
    d.greenx = nclx->color_primary_green_x;
    d.greeny = nclx->color_primary_green_y;
    d.bluex = nclx->color_primary_blue_x;
    d.bluey = nclx->color_primary_blue_y;
    d.whitex = nclx->color_primary_white_x;
    d.whitey = nclx->color_primary_white_y;
    return described_nclx_profile(d, filename);
  }
  default:
    return nullptr;
  }
}

}  // namespace

void ImageSource_HEIF::ImageRelease::operator()(heif_image* decoded) const
{
  heif_image_release(decoded);
}

ImageSource_HEIF::ImageSource_HEIF(const char* filename)
{
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context)
    throw VL_Error(READ_ERROR);
  check(heif_context_read_from_file(context.get(), filename, nullptr));
  heif_image_handle* rawhandle = nullptr;
  check(heif_context_get_primary_image_handle(context.get(), &rawhandle));
  std::unique_ptr<const heif_image_handle, HandleRelease> handle(rawhandle);

  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  imagesource_check_size(w, h);
  // What is decoded is the stored size (before cropping and turning), and a
  // grid image states its canvas apart from it: libheif is told that
  // nothing may be larger than the stored size, so a small file claiming a
  // vast canvas fails instead of allocating it. Codecs round their planes
  // up to whole coding blocks (64 pixels for HEVC, 128 for AV1).
  const int codedw = std::max(w, heif_image_handle_get_ispe_width(handle.get()));
  const int codedh = std::max(h, heif_image_handle_get_ispe_height(handle.get()));
  imagesource_check_size(codedw, codedh);
  heif_context_set_maximum_image_size_limit(context.get(),
                                            (std::max(codedw, codedh) / HEIF_BLOCK + 2) * HEIF_BLOCK);
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int luma = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  const bool deep = luma > 8;
  decodedspp = alpha ? 4 : 3;
  // libheif holds the coded planes and the converted interleaved image at
  // once; the planes are never larger than the result.
  const std::int64_t result = imagesource_size_product(
    imagesource_size_product(codedw, codedh, "HEIF image size"), decodedspp * (deep ? 2 : 1), "HEIF image size");
  imagesource_check_whole_image(imagesource_size_product(result, 2, "HEIF image size"), "HEIF", codedw,
                                codedh);

  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = 0;
  // AV1 through aom: libheif's dav1d path loses memory on damaged streams.
  // libheif still picks its own decoder for HEVC.
  options->decoder_id = "aom";
  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* decoded = nullptr;
  check(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get()));
  image.reset(decoded);

  width = heif_image_get_width(decoded, heif_channel_interleaved);
  height = heif_image_get_height(decoded, heif_channel_interleaved);
  imagesource_check_size(width, height);
  bits = heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
  pixels = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  const std::int64_t rowbytes =
    imagesource_size_product(width, decodedspp * (deep ? 2 : 1), "HEIF row size");
  if (!pixels || bits < 1 || bits > 16 || (bits > 8) != deep || stride < rowbytes)
    throw VL_Error(READ_ERROR);
  premultiplied = alpha && heif_image_is_premultiplied_alpha(decoded);

  SetEmbeddedProfile(heif_profile(handle.get(), filename));
  // A monochrome image comes out with equal red, green and blue; with a grey
  // profile it is handed on as the grey image it is.
  const bool grey = embeddedprofile && embeddedprofile->GetColourSpace() == IS_TYPE_GREY;
  type = grey ? (alpha ? IS_TYPE_GREYA : IS_TYPE_GREY) : (alpha ? IS_TYPE_RGBA : IS_TYPE_RGB);
  samplesperpixel = ISColourSamples(type) + (alpha ? 1 : 0);
  randomaccess = true;
  AllocRowBuffer();
}

ImageSource_HEIF::~ImageSource_HEIF() = default;

ISSample* ImageSource_HEIF::GetRow(int row)
{
  if (row == currentrow)
    return rowbuffer.data();
  if (row < 0 || row >= height)
    throw VL_Error("Row " + std::to_string(row) + " is outside the image");
  const unsigned char* src = pixels + std::size_t(row) * std::size_t(stride);
  const unsigned max = (1u << bits) - 1;
  const int colours = ISColourSamples(type);
  const bool alpha = decodedspp == 4;
  ISSample* out = rowbuffer.data();
  for (int x = 0; x < width; ++x) {
    ISSample in[4];
    for (int s = 0; s < decodedspp; ++s) {
      const int i = x * decodedspp + s;
      // Deep samples are little-endian with `bits` significant bits; widen
      // them to the full 16-bit range, rounded.
      const unsigned v = bits > 8 ? unsigned(src[2 * i] | src[2 * i + 1] << 8) : src[i];
      in[s] = ISSample(bits == 8 ? v * 257 : (std::uint64_t(std::min(v, max)) * 65535 + max / 2) / max);
    }
    if (premultiplied && in[3] != 0)
      for (int c = 0; c < 3; ++c)
        in[c] = ISSample(std::min<std::uint32_t>(65535, (std::uint32_t(in[c]) * 65535 + in[3] / 2) / in[3]));
    ISSample* pixel = out + x * samplesperpixel;
    if (colours == 1)
      pixel[0] = ISSample(65535 - in[0]);  // ink sense
    else
      std::memcpy(pixel, in, 3 * sizeof(ISSample));
    if (alpha)
      pixel[colours] = in[3];
  }
  currentrow = row;
  return out;
}
