#pragma once
// libjpeg plumbing shared by the JPEG loader and the JPEG writer.
//
// libjpeg reports fatal errors by calling error_exit, which must not return.
// Unwinding a C++ exception through libjpeg's C frames is undefined, so the
// error exit longjmps back to jpeg_guarded(), which returns false; the caller
// then throws from ordinary C++ code. Between the setjmp in jpeg_guarded()
// and the libjpeg call, no object with a destructor may be alive: the
// callables passed in capture by reference and create no such objects.

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <utility>

#include <jpeglib.h>

#include "formats/setjmp_guard.h"

struct JPEGErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg only sees this part
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int maxwarnings;     // warnings that end the work; 0 for no limit
  int maxscans;        // scans a decoder may read; 0 for no limit
  bool truncationfatal;
};

// libjpeg objects that destroy themselves; zero-filled, so destroying one that
// was never created, or whose creation failed, is safe.
struct JPEGDecoder {
  jpeg_decompress_struct cinfo{};
  JPEGDecoder() = default;
  JPEGDecoder(const JPEGDecoder&) = delete;
  JPEGDecoder& operator=(const JPEGDecoder&) = delete;
  ~JPEGDecoder() { jpeg_destroy_decompress(&cinfo); }
};
struct JPEGEncoder {
  jpeg_compress_struct cinfo{};
  JPEGEncoder() = default;
  JPEGEncoder(const JPEGEncoder&) = delete;
  JPEGEncoder& operator=(const JPEGEncoder&) = delete;
  ~JPEGEncoder() { jpeg_destroy_compress(&cinfo); }
};

// Fills `err` with libjpeg's standard routines, the error exit replaced and
// warnings counted (the first one is written to stderr, as libjpeg does).
// Returns the pointer to store in cinfo.err. Premature end of data counts as
// a fatal error when `truncationfatal` is set.
jpeg_error_mgr* jpeg_error_manager_init(JPEGErrorManager& err, int maxwarnings,
                                        bool truncationfatal);

// Installs a progress monitor on `decoder` that ends decoding as a fatal
// error once more than `maxscans` scans have been read. `err` must be the
// decoder's error manager.
void jpeg_limit_scans(j_decompress_ptr decoder, JPEGErrorManager& err, int maxscans);

// Runs `call()`; returns true when it returned, false when libjpeg raised a
// fatal error, whose text is then in err.message.
template <typename Call>
bool jpeg_guarded(JPEGErrorManager& err, Call&& call)
{
  return setjmp_guarded(err.jump, std::forward<Call>(call));
}

// Asks libjpeg to keep every APP2 marker whole; call before jpeg_read_header.
void icc_markers_keep(j_decompress_ptr decoder);

// Asks libjpeg to keep every APP1 marker whole (EXIF lives there); call
// before jpeg_read_header.
void exif_markers_keep(j_decompress_ptr decoder);

// After jpeg_read_header: the first kept APP1 marker that starts with the
// "Exif\0\0" header, or null.
jpeg_saved_marker_ptr exif_marker_find(j_decompress_ptr decoder);

// After jpeg_read_header: reassembles an ICC profile from its APP2 markers.
// Returns true with a malloc'ed block (the caller frees it) and its length;
// false with null and 0 when there are no markers or their set is damaged
// (mismatched counts, a sequence number of 0, above the count, repeated or
// missing, or no data). Raises a libjpeg error if memory runs out: call it
// inside jpeg_guarded().
bool icc_markers_read(j_decompress_ptr decoder, JOCTET** data, unsigned int* length);

// Most bytes that 255 APP2 markers of 65519 bytes each can carry.
constexpr std::size_t ICC_MARKERS_MAX_BYTES = 255u * 65519u;

// After jpeg_start_compress and before the first scanline: writes `length`
// bytes of profile as APP2 markers of at most 65519 bytes each, numbered from
// 1. Writes nothing for length 0. Returns false, writing nothing, for more
// than ICC_MARKERS_MAX_BYTES. Call it inside jpeg_guarded().
bool icc_markers_write(j_compress_ptr encoder, const JOCTET* data, std::size_t length);
