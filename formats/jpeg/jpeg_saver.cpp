/*
 * Encodes grey or RGB rows as a JPEG through libjpeg. The constructor does everything up to the
 * first scanline: it refuses unsupported types and oversized metadata while no file has been
 * touched, then opens the target, starts the compressor and writes the markers. Save() then pulls
 * rows from the source in ascending order, narrows them from 16 to 8 bits and closes the file.
 * Compression calls run inside jpeg_guarded(), and a false result leads to Fail(), which drops the
 * encoder and file before throwing.
 */
#include "formats/jpeg/jpeg_saver.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "base/error.h"
#include "base/info_output.h"
#include "base/progress.h"
#include "cms/profile.h"
#include "pipeline/flatten.h"
#include "formats/jpeg/jpeg_support.h"
#include "formats/photo_metadata.h"

namespace {

// Hands out a borrowed stage's rows without owning it, so that the flattening
// stage, which owns its upstream, never deletes the caller's source.
class BorrowedSource : public ImageSource {
public:
  explicit BorrowedSource(ImageSource* source) : ImageSource(source), source(source) {}
  ISSample* GetRow(int row) override { return source->GetRow(row); }

private:
  // Not owned; it has to outlive every GetRow() call, so until Save() returns.
  ImageSource* source;
};

constexpr int PROGRESS_INTERVAL = 32;

// A marker's data ends 65535 bytes after its code, its length field taking two.
constexpr std::size_t MARKER_MAX_BYTES = 65533;

// `header` and `body` as one marker's data; empty for an empty body.
std::vector<JOCTET> Marker(const char* what, const char* header, std::size_t headersize, const JOCTET* body,
                           std::size_t size)
{
  if (size == 0)
    return {};
  // The header counts against the limit too: with the 6-byte EXIF header, a body may take at most
  // 65527 bytes.
  if (headersize + size > MARKER_MAX_BYTES)
    throw VL_Error(std::string("the ") + what + " takes " + std::to_string(size) +
                   " bytes, more than a JPEG marker holds");
  std::vector<JOCTET> marker(header, header + headersize);
  marker.insert(marker.end(), body, body + size);
  return marker;
}


}  // namespace

JPEGSaver::JPEGSaver(const WriteTarget& target, ImageSource* source, int quality, bool fullchroma,
                     const PhotoMetadata* metadata)
  : filename(target.name), created(target.fd < 0), source(source)
{
  // With the alpha bit masked off, RGB with alpha passes the same tests as plain RGB; the alpha
  // itself is dealt with below.
  const int colourtype = source->type & ~IS_TYPE_ALPHA;
  if (colourtype == IS_TYPE_BW)
    throw VL_Error("JPEG Saver only supports greyscale and colour images!");
  if (colourtype == IS_TYPE_CMYK)
    throw VL_Error("Saving CMYK JPEGs not (yet) supported");
  // Refused before the file is opened, so a failed save never empties an
  // existing file.
  if (colourtype != IS_TYPE_GREY && colourtype != IS_TYPE_RGB)
    throw VL_Error("JPEG Saver can currently only save RGB or Greyscale images.");

  if (source->type & IS_TYPE_ALPHA) {
    flattened = std::make_unique<ImageSource_Flatten>(
      std::unique_ptr<ImageSource>(std::make_unique<BorrowedSource>(source)));
    // The parameter hides the member of the same name. From here on the member is what the other
    // methods read, so pixels, orientation and profile all come from the flattened stage.
    this->source = flattened.get();
  }
  width = this->source->width;
  height = this->source->height;
  grey = colourtype == IS_TYPE_GREY;
  // Built before the file is opened, since an oversized marker throws and must not cost the user
  // an existing file.
  const Markers markers = metadata ? MetadataMarkers(*metadata) : Markers{};
  const int components = grey ? 1 : 3;

  errormanager = std::make_unique<JPEGErrorManager>();
  encoder = std::make_unique<JPEGEncoder>();
  JPEGErrorManager* err = errormanager.get();
  j_compress_ptr c = &encoder->cinfo;
  c->err = jpeg_error_manager_init(*err, 0, false);

  file.reset(target.OpenStream());
  if (!file)
    throw VL_Error("Can't open file for saving");
  Info() << "File " << filename << " opened" << std::endl;
  std::FILE* fp = file.get();

  const JDIMENSION w = static_cast<JDIMENSION>(width);
  const JDIMENSION h = static_cast<JDIMENSION>(height);
  const bool isgrey = grey;
  if (!jpeg_guarded(*err, [c, fp, w, h, components, isgrey, quality, fullchroma] {
        jpeg_create_compress(c);
        jpeg_stdio_dest(c, fp);
        c->image_width = w;
        c->image_height = h;
        c->input_components = components;
        c->in_color_space = isgrey ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(c);
        if (isgrey)
          jpeg_set_colorspace(c, JCS_GRAYSCALE);
        // TRUE keeps the quantisation values within 8 bits, as baseline JPEG requires even at low
        // quality.
        jpeg_set_quality(c, quality, TRUE);
        // libjpeg's defaults halve the chroma both ways; luma sampled as
        // the chroma is keeps every pixel's colour.
        if (!isgrey && fullchroma) {
          c->comp_info[0].h_samp_factor = 1;
          c->comp_info[0].v_samp_factor = 1;
        }
        // Writes the start of the file, so the markers can only follow this call, and must all be
        // out before the first scanline.
        jpeg_start_compress(c, TRUE);
      }))
    Fail("Error writing JPEG file");

  // Exif's APP1 first, where readers look for it, then the other markers as
  // Exiv2 orders them.
  WriteMarker(JPEG_APP0 + 1, markers.exif);
  WriteMarker(JPEG_APP0 + 1, markers.xmp);
  EmbedProfile();
  WriteMarker(JPEG_APP0 + 13, markers.iptc);

  rowbytes = components * width;
  rowbuffer.resize(static_cast<std::size_t>(rowbytes));
}

// Defined here because the header only declares JPEGErrorManager and JPEGEncoder, and deleting
// them needs the complete types.
JPEGSaver::~JPEGSaver() = default;

void JPEGSaver::SetProgress(Progress* receiver)
{
  progress = receiver;
}

JPEGSaver::Markers JPEGSaver::MetadataMarkers(const PhotoMetadata& metadata) const
{
  // The sizes are taken with sizeof, so the terminating zero belongs to each header: "Exif\0"
  // gives the six bytes E, x, i, f, 0, 0 that exif_marker_find() looks for.
  static const char exifheader[] = "Exif\0";
  static const char xmpheader[] = "http://ns.adobe.com/xap/1.0/";
  static const char photoshopheader[] = "Photoshop 3.0";
  Markers markers;
  try {
    const std::vector<std::uint8_t> exif = metadata.JPEGExif(source->orientation);
    markers.exif = Marker("EXIF", exifheader, sizeof exifheader, exif.data(), exif.size());
    const std::string xmp = metadata.XMPPacket();
    markers.xmp = Marker("XMP", xmpheader, sizeof xmpheader, reinterpret_cast<const JOCTET*>(xmp.data()),
                         xmp.size());
    const std::vector<std::uint8_t> iptc = metadata.PhotoshopIPTC();
    markers.iptc = Marker("IPTC", photoshopheader, sizeof photoshopheader, iptc.data(), iptc.size());
  } catch (const VL_Error& error) {
    // Rethrown so that the message names the output file as well as the reason.
    throw VL_Error("Can't write the metadata of " + filename + ": " + error.what());
  }
  return markers;
}

void JPEGSaver::WriteMarker(int code, const std::vector<unsigned char>& marker)
{
  if (marker.empty())
    return;
  j_compress_ptr c = &encoder->cinfo;
  const JOCTET* data = marker.data();
  const unsigned int length = static_cast<unsigned int>(marker.size());
  if (!jpeg_guarded(*errormanager, [c, code, data, length] { jpeg_write_marker(c, code, data, length); }))
    Fail("Error writing JPEG file");
}

// A profile without a file name, or whose file can't be opened or measured, is skipped quietly:
// the image is still saved, only without it.
void JPEGSaver::EmbedProfile()
{
  CMSProfile* profile = source->GetEmbeddedProfile();
  const char* name = profile ? profile->GetFilename() : nullptr;
  if (!name)
    return;
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(name, "rb"));
  if (!in)
    return;
  if (std::fseek(in.get(), 0, SEEK_END) != 0)
    return;
  const long length = std::ftell(in.get());
  if (length <= 0 || std::fseek(in.get(), 0, SEEK_SET) != 0)
    return;
  Info() << "Profile " << name << " is " << length << "bytes." << std::endl;
  // Tested here because the guarded call below drops the result of icc_markers_write(), which
  // would refuse such a profile without a word.
  if (static_cast<unsigned long>(length) > ICC_MARKERS_MAX_BYTES) {
    std::cerr << "Profile " << name << " is too large to embed in a JPEG file; not embedded"
              << std::endl;
    return;
  }
  std::vector<JOCTET> bytes(static_cast<std::size_t>(length));
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in.get());
  if (got == 0)
    return;

  j_compress_ptr c = &encoder->cinfo;
  const JOCTET* data = bytes.data();
  if (!jpeg_guarded(*errormanager, [c, data, got] { icc_markers_write(c, data, got); }))
    Fail("Error writing JPEG file");
}

// The encoder goes first because its destination refers to the open stream. A file reached through
// a descriptor is closed but not removed.
void JPEGSaver::Abandon()
{
  encoder.reset();
  file.reset();
  if (created)
    std::remove(filename.c_str());
}

// The error manager outlives Abandon(), so its message can still be read afterwards. When the
// constructor fails, the destructor never runs, so the removal has to happen here.
void JPEGSaver::Fail(const char* what)
{
  std::cerr << errormanager->message << std::endl;
  Abandon();
  throw VL_Error(std::string(what) + ": " + errormanager->message);
}

void JPEGSaver::Save()
{
  // Null once the file has been finished or abandoned, so a further call does nothing.
  if (!file)
    return;
  j_compress_ptr c = &encoder->cinfo;
  JSAMPROW line = rowbuffer.data();
  for (int r = 0; r < height; ++r) {
    // Asked at rows 0, 32, 64 and so on. Stopping leaves encoder and file open for the destructor
    // to release.
    if (progress && r % PROGRESS_INTERVAL == 0 && !progress->DoProgress(r, height))
      return;
    const ISSample* in;
    try {
      in = source->GetRow(r);
    } catch (...) {
      Abandon();
      throw;
    }
    if (grey) {
      // The pipeline's grey is ink (0 is white); JPEG's is light.
      for (int i = 0; i < rowbytes; ++i)
        rowbuffer[i] = static_cast<JSAMPLE>(255 - (in[i] >> 8));
    } else {
      // The high byte undoes the loader's widening by 257 exactly: 200 became 51400, and 51400 >>
      // 8 is 200 again.
      for (int i = 0; i < rowbytes; ++i)
        rowbuffer[i] = static_cast<JSAMPLE>(in[i] >> 8);
    }
    if (!jpeg_guarded(*errormanager, [c, line] {
          JSAMPROW rows[1] = {line};
          jpeg_write_scanlines(c, rows, 1);
        }))
      Fail("Error writing JPEG file");
  }
  // The answer is ignored, as every row has been written by now.
  if (progress)
    progress->DoProgress(height, height);
  if (!jpeg_guarded(*errormanager, [c] { jpeg_finish_compress(c); }))
    Fail("Error writing JPEG file");
  // The compressor is done with the stream, so it can go before the stream closes. Closing by hand
  // through release() gives access to fclose's result, which FileCloser discards, and prevents a
  // second close.
  encoder.reset();
  // A full disk may only show when the last buffer is flushed on closing.
  if (std::fclose(file.release()) != 0) {
    if (created)
      std::remove(filename.c_str());
    throw VL_Error("Error writing JPEG file: can't finish " + filename);
  }
}
