/*
 * Decodes a still WebP file whole, as 8-bit RGB or RGBA, when the object is constructed, and later
 * serves its rows widened to 16 bits. The constructor loads the file into memory, checks the
 * dimensions in its header before allocating the pixels, decodes, then goes over the same bytes
 * with the demuxer for the ICC profile and the EXIF orientation. GetRow needs only `pixels`, and
 * keeps the row converted last in `rowbuffer`, its number in `currentrow`.
 */
#include "formats/webp/webp_loader.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <webp/decode.h>
#include <webp/demux.h>

#include "base/error.h"
#include "base/regular_file.h"
#include "base/info_output.h"
#include "cms/profile.h"
#include "formats/embedded_profile.h"
#include "formats/exif_orientation.h"
#include "pipeline/size_limits.h"
#include "formats/whole_image.h"

namespace {

constexpr char READ_ERROR[] = "Error reading WebP file";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct DemuxDelete {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

std::vector<std::uint8_t> read_file(const char* filename)
{
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(filename, "rb"));
  struct stat status {};
  if (!file || fstat(fileno(file.get()), &status) != 0)
    throw VL_Error(open_failure_message(filename, errno));
  // A RIFF file states its size in 32 bits; nothing larger is WebP.
  if (status.st_size > 0xFFFFFFFFLL || status.st_size > IS_MAX_WHOLE_IMAGE_BYTES)
    throw VL_Error(READ_ERROR);
  std::vector<std::uint8_t> bytes(std::size_t(status.st_size));
  // A file that shrank after fstat reads short and throws. An empty one passes here and is
  // rejected by WebPGetFeatures.
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    throw VL_Error(READ_ERROR);
  return bytes;
}

[[noreturn]] void fail(VP8StatusCode status)
{
  // The reason behind READ_ERROR, which alone stays in quiet mode (and goes
  // unseen when another loader reads the file after all).
  Info() << "libwebp: decoding failed with status " << int(status) << std::endl;
  throw VL_Error(READ_ERROR);
}

// The payload of the first chunk named `fourcc` (of the extended format), or
// an empty span.
template <typename Use>
void with_chunk(WebPDemuxer* demux, std::uint32_t flag, const char* fourcc, Use&& use)
{
  // `use` is not called when the flag is unset, even if the chunk is there, nor when the chunk is
  // missing.
  if (!(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & flag))
    return;
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) {
    use(chunk.chunk.bytes, chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
}

}  // namespace

ImageSource_WebP::ImageSource_WebP(const char* filename)
{
  const std::vector<std::uint8_t> bytes = read_file(filename);
  WebPBitstreamFeatures features;
  if (VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features); status != VP8_STATUS_OK)
    fail(status);
  if (features.has_animation)
    throw VL_Error("Animated WebP files are not supported");
  imagesource_check_size(features.width, features.height);
  const bool alpha = features.has_alpha != 0;
  samplesperpixel = alpha ? 4 : 3;
  type = alpha ? IS_TYPE_RGBA : IS_TYPE_RGB;
  width = features.width;
  height = features.height;
  // 4000 x 3000 with alpha gives rows of 16000 bytes and a total of 48000000; the whole-image
  // check is then made on 96000000.
  const std::int64_t rowbytes = imagesource_size_product(width, samplesperpixel, "WebP row size");
  const std::int64_t total = imagesource_size_product(rowbytes, height, "WebP image size");
  // A lossless stream is decoded into a whole-image buffer of its own first.
  imagesource_check_whole_image(imagesource_size_product(total, 2, "WebP image size"), "WebP", width, height);

  pixels.resize(std::size_t(total));
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    throw VL_Error(READ_ERROR);
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  // libwebp writes straight into `pixels`, which stays owned here: WebPFreeDecBuffer does not free
  // external memory.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.data();
  config.output.u.RGBA.stride = int(rowbytes);
  config.output.u.RGBA.size = pixels.size();
  VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK)
    fail(status);

  // The demuxer refers to `bytes` without copying, so `bytes` must outlive it.
  WebPData data = {bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
  // The pixels are already decoded, so a null demuxer only leaves the image without profile and
  // orientation.
  if (demux) {
    with_chunk(demux.get(), ICCP_FLAG, "ICCP", [this, filename](const std::uint8_t* icc, std::size_t length) {
      SetEmbeddedProfile(embedded_profile_from_bytes(icc, length, filename));
    });
    with_chunk(demux.get(), EXIF_FLAG, "EXIF", [this](const std::uint8_t* exif, std::size_t length) {
      orientation = exif_orientation(exif, length);
    });
  }
  randomaccess = true;
  AllocRowBuffer();
}

ISSample* ImageSource_WebP::GetRow(int row)
{
  // Each call returns the same buffer, so a row's samples last only until another row is asked
  // for.
  if (row == currentrow)
    return rowbuffer.data();
  if (row < 0 || row >= height)
    throw VL_Error("Row " + std::to_string(row) + " is outside the image");
  // Rows in `pixels` are unpadded, one byte per sample, so the sample count is also the stride.
  const std::size_t n = rowbuffer.size();
  const std::uint8_t* src = pixels.data() + std::size_t(row) * n;
  // Times 257 spans the full 16-bit range: 0 stays 0, 128 becomes 32896, 255 becomes 65535.
  for (std::size_t i = 0; i < n; ++i)
    rowbuffer[i] = ISSample(src[i] * 257);
  currentrow = row;
  return rowbuffer.data();
}
