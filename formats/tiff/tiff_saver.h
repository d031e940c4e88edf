#pragma once
// Writes the rows of an ImageSource to a TIFF file in strips of 64 rows (of
// fewer when 64 would pass TIFF_STRIP_MAX_BYTES, at least one): bilevel and grey as min-is-white, RGB, and four-ink separated (CMYK), grey,
// RGB and CMYK each also with an unassociated alpha sample (ExtraSamples), at
// 16 or 8 bits per sample, with the profile file of the image embedded and
// the source's orientation tagged, uncompressed or compressed with the
// horizontal predictor, with the photo's EXIF, GPS, XMP and IPTC when given
// them. Files that could pass 4 GiB are BigTIFF.

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "pipeline/image_source.h"
#include "base/write_target.h"

class PhotoMetadata;
class Progress;
class TIFFFile;
class StripDigest;
class TIFFMetadata;

// The most bytes a strip of more than one row holds: every strip is
// buffered whole, by libtiff and by the writer.
inline constexpr std::uint64_t TIFF_STRIP_MAX_BYTES = 4u * 1024u * 1024u;

class TIFFSaver {
public:
  // Writes to `target`. `source` is borrowed and must outlive the writer.
  // `deep` writes 16 bits per sample (ignored for bilevel); `bitspersample` 0
  // means the source's own depth; `compression` is a TIFF compression code;
  // `metadata` (borrowed, may be null; not kept) is written with the image.
  // Each strip's bytes, as they are before any compression, are also given
  // to `digest` (borrowed, may be null), in order.
  // Creates or empties the file, writes the metadata's EXIF and GPS
  // directories and sets the tags. Throws VL_Error: "Currently only 8-bit ->
  // 1-bit conversion is supported.", "Can't open file NAME: REASON" (the
  // system's reason where it gives one), "Unsupported image type" (two
  // samples without alpha, or more than five), "Can't write the metadata of
  // NAME: REASON", or libtiff's reason when a tag cannot be set.
  TIFFSaver(const WriteTarget& target, ImageSource* source, bool deep, int bitspersample = 0,
            int compression = COMPRESSION_NONE, const PhotoMetadata* metadata = nullptr,
            StripDigest* digest = nullptr);
  // Closes the file if Save did not (after a failure), writing its directory.
  ~TIFFSaver();
  TIFFSaver(const TIFFSaver&) = delete;
  TIFFSaver& operator=(const TIFFSaver&) = delete;

  // Attaches a progress receiver (borrowed, may be null).
  void SetProgress(Progress* progress);
  // Pulls rows 0..height-1 from the source, writes every strip, the directory,
  // and closes the file. When the progress receiver asks to stop, the strips
  // written so far are kept and the file is closed. Throws VL_Error with
  // libtiff's or the system's reason on any write failure.
  void Save();

private:
  void SetTags(int compression);
  [[noreturn]] void MetadataFailed();
  std::vector<std::uint8_t> ProfileToEmbed() const;
  void EmbedProfile(const std::vector<std::uint8_t>& bytes);
  void PlaceRow(const ISSample* row, int position);
  void WriteStrip(int strip, int rows);
  // Hands the oldest strip encoded here to libtiff.
  void WriteEncoded();
  void Finish();

  int width = 0;
  int height = 0;
  int bitsperpixel = 0;
  bool deep = false;
  int compression = COMPRESSION_NONE;
  float xres = 72.0f;
  float yres = 72.0f;
  int rowsperstrip = 64;
  tmsize_t stripsize = 0;
  int rowbytes = 0;
  std::unique_ptr<TIFFMetadata> metadata;  // outlives the handle, which keeps its field names
  std::unique_ptr<TIFFFile> tiff;
  std::vector<unsigned char> stripbuffer;
  // Strips being encoded, in order, and how many were written so.
  std::deque<std::future<std::vector<unsigned char>>> encoding;
  int encodedstrips = 0;
  ImageSource* source = nullptr;
  Progress* progress = nullptr;
  StripDigest* digest = nullptr;
};

// Classic TIFF addresses its file with 32-bit offsets, so it ends at 4 GiB - 1.
inline constexpr std::uint64_t TIFF_CLASSIC_MAX_BYTES = 0xFFFFFFFFu;

// The most bytes a TIFF file can take that holds `imagebytes` bytes of
// pixels in `strips` strips and a profile and metadata of `profilebytes`
// bytes (TIFFMetadata::BytesBound): headers,
// directory and strip tables included, the pixels at their worst expansion
// by `compression` (none for COMPRESSION_NONE).
std::uint64_t tiffsaver_size_bound(std::uint64_t imagebytes, std::uint64_t strips,
                                   std::uint64_t profilebytes, int compression);
// The TIFF compression code of a name of the TIFFCompression setting and
// --compression: none, lzw, deflate or zstd (the codecs other than none are
// written with the horizontal predictor). Throws VL_Error("Unknown TIFF
// compression 'NAME': one of none, lzw, deflate, zstd"), or "TIFF
// compression 'NAME' is not built into this libtiff".
int tiffsaver_compression(const std::string& name);
// True when such a file could pass TIFF_CLASSIC_MAX_BYTES and must be BigTIFF.
bool tiffsaver_needs_bigtiff(std::uint64_t imagebytes, std::uint64_t strips,
                             std::uint64_t profilebytes, int compression);
// The rows a strip holds: 64, or as many rows of `bytesperrow` bytes as fit
// in TIFF_STRIP_MAX_BYTES, at least one.
int tiffsaver_rows_per_strip(std::uint64_t bytesperrow);
