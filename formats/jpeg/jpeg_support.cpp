#include "formats/jpeg/jpeg_support.h"

#include <cstring>

#include <jerror.h>

namespace {

JPEGErrorManager& manager_of(j_common_ptr cinfo)
{
  // pub is the first member, so libjpeg's pointer is the manager's address.
  return *reinterpret_cast<JPEGErrorManager*>(cinfo->err);
}

[[noreturn]] void jump_out(j_common_ptr cinfo)
{
  std::longjmp(manager_of(cinfo).jump, 1);
}

// libjpeg's text for a file that does not start as a JPEG quotes its first
// two bytes: a log of a file that is no image would hold part of what it
// says. The text is the same without them.
void format_message(j_common_ptr cinfo, char* buffer)
{
  static const auto standard = [] {
    jpeg_error_mgr err;
    return jpeg_std_error(&err)->format_message;
  }();
  if (cinfo->err->msg_code == JERR_NO_SOI) {
    std::snprintf(buffer, JMSG_LENGTH_MAX, "Not a JPEG file");
    return;
  }
  standard(cinfo, buffer);
}

void error_exit(j_common_ptr cinfo)
{
  JPEGErrorManager& err = manager_of(cinfo);
  (*cinfo->err->format_message)(cinfo, err.message);
  jump_out(cinfo);
}

void emit_message(j_common_ptr cinfo, int msg_level)
{
  jpeg_error_mgr* pub = cinfo->err;
  if (msg_level >= 0) {
    if (pub->trace_level >= msg_level)
      (*pub->output_message)(cinfo);
    return;
  }
  JPEGErrorManager& err = manager_of(cinfo);
  // A file that ends early, or whose entropy data stops short at a marker,
  // decodes as grey from there on; with truncation fatal it fails instead of
  // passing as a complete image (and a few hundred bytes claiming a huge
  // image fail at once instead of decoding a gigapixel of grey).
  if (err.truncationfatal && (pub->msg_code == JWRN_JPEG_EOF || pub->msg_code == JWRN_HIT_MARKER)) {
    (*pub->format_message)(cinfo, err.message);
    jump_out(cinfo);
  }
  if (pub->num_warnings == 0 || pub->trace_level >= 3)
    (*pub->output_message)(cinfo);
  pub->num_warnings++;
  if (err.maxwarnings > 0 && pub->num_warnings >= err.maxwarnings) {
    std::snprintf(err.message, sizeof err.message,
                  "Too many warnings (%d) in JPEG data", err.maxwarnings);
    jump_out(cinfo);
  }
}

void scan_monitor(j_common_ptr cinfo)
{
  if (!cinfo->is_decompressor)
    return;
  JPEGErrorManager& err = manager_of(cinfo);
  auto decoder = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (err.maxscans > 0 && decoder->input_scan_number > err.maxscans) {
    std::snprintf(err.message, sizeof err.message, "JPEG file has more than %d scans",
                  err.maxscans);
    jump_out(cinfo);
  }
}

}  // namespace

jpeg_error_mgr* jpeg_error_manager_init(JPEGErrorManager& err, int maxwarnings,
                                        bool truncationfatal)
{
  std::memset(&err, 0, sizeof err);
  jpeg_std_error(&err.pub);
  err.pub.error_exit = error_exit;
  err.pub.emit_message = emit_message;
  err.pub.format_message = format_message;
  err.maxwarnings = maxwarnings;
  err.truncationfatal = truncationfatal;
  return &err.pub;
}

void jpeg_limit_scans(j_decompress_ptr decoder, JPEGErrorManager& err, int maxscans)
{
  err.maxscans = maxscans;
  err.progress.progress_monitor = scan_monitor;
  decoder->progress = &err.progress;
}

void icc_markers_keep(j_decompress_ptr decoder)
{
  jpeg_save_markers(decoder, JPEG_APP0 + 2, 0xFFFF);
}

void exif_markers_keep(j_decompress_ptr decoder)
{
  jpeg_save_markers(decoder, JPEG_APP0 + 1, 0xFFFF);
}

jpeg_saved_marker_ptr exif_marker_find(j_decompress_ptr decoder)
{
  static const JOCTET header[6] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr m = decoder->marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= sizeof header
        && std::memcmp(m->data, header, sizeof header) == 0)
      return m;
  return nullptr;
}

bool icc_markers_read(j_decompress_ptr decoder, JOCTET** data, unsigned int* length)
{
  // libjpeg-turbo's reader applies exactly the rules of the ICC embedding:
  // one consistent count, every number from 1 to the count exactly once.
  // The count is a single byte, so at most 255 chunks are ever gathered.
  return jpeg_read_icc_profile(decoder, data, length);
}

bool icc_markers_write(j_compress_ptr encoder, const JOCTET* data, std::size_t length)
{
  if (length == 0)
    return true;
  if (length > ICC_MARKERS_MAX_BYTES)
    return false;
  jpeg_write_icc_profile(encoder, data, static_cast<unsigned int>(length));
  return true;
}
