#include "formats/jpeg/jpeg_loader.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/error.h"
#include "base/regular_file.h"
#include "cms/profile.h"
#include "formats/embedded_profile.h"
#include "formats/exif_orientation.h"
#include "formats/jpeg/jpeg_support.h"
#include "formats/resolution.h"
#include "pipeline/size_limits.h"

namespace {

// Large enough for any image the size limits let through in baseline mode;
// progressive files beyond it fail instead of exhausting memory.
constexpr long JPEG_MAX_MEMORY = 512L * 1024 * 1024;
constexpr int JPEG_MAX_WARNINGS = 100;
constexpr int JPEG_MAX_SCANS = 100;
constexpr char UNSUPPORTED[] = "Only greyscale, RGB and CMYK JPEGs are supported";

struct FreeDeleter {
  void operator()(JOCTET* p) const { std::free(p); }
};

}  // namespace

ImageSource_JPEG::ImageSource_JPEG(const char* filename)
  : errormanager(std::make_unique<JPEGErrorManager>()),
    decoder(std::make_unique<JPEGDecoder>())
{
  JPEGErrorManager* err = errormanager.get();
  j_decompress_ptr d = &decoder->cinfo;
  d->err = jpeg_error_manager_init(*err, JPEG_MAX_WARNINGS, true);

  file.reset(std::fopen(filename, "rb"));
  if (!file)
    throw VL_Error(open_failure_message(filename, errno));
  std::FILE* fp = file.get();

  if (!jpeg_guarded(*err, [d, err, fp] {
        jpeg_create_decompress(d);
        d->mem->max_memory_to_use = JPEG_MAX_MEMORY;
        jpeg_limit_scans(d, *err, JPEG_MAX_SCANS);
        jpeg_stdio_src(d, fp);
        icc_markers_keep(d);
        exif_markers_keep(d);
        jpeg_read_header(d, TRUE);
      }))
    Fail();

  switch (d->num_components) {
  case 1:
    type = IS_TYPE_GREY;
    samplesperpixel = 1;
    break;
  case 3:
    type = IS_TYPE_RGB;
    samplesperpixel = 3;
    break;
  case 4:
    if (d->jpeg_color_space != JCS_CMYK && d->jpeg_color_space != JCS_YCCK)
      throw VL_Error(UNSUPPORTED);
    // libjpeg turns YCCK into CMYK itself. A file with an Adobe marker
    // stores CMYK inverted, 255 being no ink: Photoshop writes it so, and
    // every reader takes it so.
    d->out_color_space = JCS_CMYK;
    inverted = d->saw_Adobe_marker;
    type = IS_TYPE_CMYK;
    samplesperpixel = 4;
    break;
  default:
    throw VL_Error(UNSUPPORTED);
  }
  imagesource_check_size(d->image_width, d->image_height);
  width = static_cast<int>(d->image_width);
  height = static_cast<int>(d->image_height);
  randomaccess = false;

  // A density of 0 says nothing, whatever the unit: the default stands.
  if (d->density_unit == 1) {
    SetResolution(imagesource_resolution(d->X_density), imagesource_resolution(d->Y_density));
  } else if (d->density_unit == 2) {
    SetResolution(imagesource_resolution_per_cm(d->X_density), imagesource_resolution_per_cm(d->Y_density));
  } else {
    SetResolution(72, 72);
  }

  JOCTET* icc = nullptr;
  unsigned int icclength = 0;
  bool haveicc = false;
  if (!jpeg_guarded(*err, [d, &icc, &icclength, &haveicc] {
        haveicc = icc_markers_read(d, &icc, &icclength);
      }))
    Fail();
  std::unique_ptr<JOCTET, FreeDeleter> iccdata(icc);
  if (haveicc)
    SetEmbeddedProfile(embedded_profile_from_bytes(iccdata.get(), icclength, filename));

  if (jpeg_saved_marker_ptr exif = exif_marker_find(d))
    orientation = exif_orientation(exif->data, exif->data_length);

  scanline.resize(static_cast<std::size_t>(width) * samplesperpixel);
  AllocRowBuffer();
}

ImageSource_JPEG::~ImageSource_JPEG()
{
  // libjpeg is only finished cleanly once it has consumed the whole image. A
  // decoder never started has read no more than the header (a look at the
  // image's type and profile), and is simply destroyed: decoding the whole
  // image there would only cost time.
  if (!failed && decoder && started) {
    JPEGErrorManager* err = errormanager.get();
    j_decompress_ptr d = &decoder->cinfo;
    bool ok = true;
    while (ok && currentrow < height - 1) {
      JSAMPROW line = scanline.data();
      ok = jpeg_guarded(*err, [d, line] {
        JSAMPROW rows[1] = {line};
        jpeg_read_scanlines(d, rows, 1);
      });
      ++currentrow;
    }
    if (ok)
      ok = jpeg_guarded(*err, [d] { jpeg_finish_decompress(d); });
    if (!ok)
      std::cerr << err->message << std::endl;
  }
  Release();
}

void ImageSource_JPEG::Release()
{
  decoder.reset();
  file.reset();
}

void ImageSource_JPEG::Fail()
{
  std::cerr << errormanager->message << std::endl;
  Release();
  failed = true;
  throw VL_Error("Error reading JPEG file");
}

void ImageSource_JPEG::ReadNextScanline()
{
  j_decompress_ptr d = &decoder->cinfo;
  JSAMPROW line = scanline.data();
  if (!jpeg_guarded(*errormanager, [d, line] {
        JSAMPROW rows[1] = {line};
        jpeg_read_scanlines(d, rows, 1);
      }))
    Fail();
  ++currentrow;
}

ISSample* ImageSource_JPEG::GetRow(int row)
{
  if (failed)
    throw VL_Error("Error reading JPEG file");
  if (!started) {
    j_decompress_ptr d = &decoder->cinfo;
    if (!jpeg_guarded(*errormanager, [d] { jpeg_start_decompress(d); }))
      Fail();
    started = true;
  }
  if (row == currentrow)
    return rowbuffer.data();
  if (row < currentrow) {
    std::cerr << "JPEG error - can't support random access.  Row " << row
              << " requested after row " << currentrow << std::endl;
    throw VL_Error("Random access not supported for JPEG files");
  }
  if (row >= height)
    throw VL_Error("Row " + std::to_string(row) + " requested of a JPEG image " +
                   std::to_string(height) + " rows high");
  while (currentrow < row)
    ReadNextScanline();

  const std::size_t n = scanline.size();
  if (type == IS_TYPE_GREY) {
    // JPEG grey is light; the pipeline's grey is ink.
    for (std::size_t i = 0; i < n; ++i)
      rowbuffer[i] = static_cast<ISSample>(65535 - scanline[i] * 257);
  } else if (inverted) {
    for (std::size_t i = 0; i < n; ++i)
      rowbuffer[i] = static_cast<ISSample>((255 - scanline[i]) * 257);
  } else {
    for (std::size_t i = 0; i < n; ++i)
      rowbuffer[i] = static_cast<ISSample>(scanline[i] * 257);
  }
  return rowbuffer.data();
}
