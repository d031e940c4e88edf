#include "formats/tiff/tiff_saver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include <future>

#include <zlib.h>
#include <zstd.h>

#include "base/error.h"
#include "base/info_output.h"
#include "base/processors.h"
#include "base/progress.h"
#include "base/strip_digest.h"
#include "cms/profile.h"
#include "formats/photo_metadata.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_metadata.h"

namespace {

// Room for the 8- or 16-byte header, the directory with its entries and the
// tag values stored outside it (bits per sample, resolutions, ...).
constexpr std::uint64_t DIRECTORY_BOUND = 4096;
// A strip's offset and byte count, 8 bytes each in BigTIFF, and the byte
// libtiff may add to keep the next value word-aligned.
constexpr std::uint64_t STRIP_ENTRY_BOUND = 17;

// libtiff encodes one strip at a time, on the writer's thread, which would
// make a compressed output several times slower to write than the pixels
// are to convert. Deflate and Zstandard strips are independent streams, so
// they are encoded here, several at once, and handed to libtiff as they are.
// The fastest deflate level: on 16-bit photographs after the predictor its
// files are 3 % larger than zlib's default level 6 gives, at a third of the
// time. Zstandard's own default level is faster still and smaller.
constexpr int DEFLATE_LEVEL = 1;
constexpr int ZSTD_LEVEL = 3;

bool EncodedHere(int compression, int bitsperpixel)
{
  return bitsperpixel != 1 && (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_ZSTD);
}

// The horizontal predictor as libtiff applies it: each sample less the same
// sample of the pixel before, in the host's byte order.
template <typename Sample>
void Difference(unsigned char* data, std::size_t rows, std::size_t rowbytes, int samples)
{
  for (std::size_t r = 0; r < rows; ++r) {
    auto* row = reinterpret_cast<Sample*>(data + r * rowbytes);
    for (std::size_t i = rowbytes / sizeof(Sample); i-- > std::size_t(samples);)
      row[i] = Sample(row[i] - row[i - samples]);
  }
}

std::vector<unsigned char> EncodeStrip(std::vector<unsigned char> data, std::size_t rowbytes, int samples,
                                       bool deep, int compression)
{
  const std::size_t rows = data.size() / rowbytes;
  if (deep)
    Difference<std::uint16_t>(data.data(), rows, rowbytes, samples);
  else
    Difference<std::uint8_t>(data.data(), rows, rowbytes, samples);
  std::vector<unsigned char> out;
  if (compression == COMPRESSION_ZSTD) {
    out.resize(ZSTD_compressBound(data.size()));
    const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), ZSTD_LEVEL);
    if (ZSTD_isError(size))
      throw VL_Error(std::string("Zstandard cannot compress a strip: ") + ZSTD_getErrorName(size));
    out.resize(size);
  } else {
    uLongf size = compressBound(uLong(data.size()));
    out.resize(size);
    const int status = compress2(out.data(), &size, data.data(), uLong(data.size()), DEFLATE_LEVEL);
    if (status != Z_OK)
      throw VL_Error(std::string("zlib cannot compress a strip: ") + zError(status));
    out.resize(size);
  }
  return out;
}

}  // namespace

std::uint64_t tiffsaver_size_bound(std::uint64_t imagebytes, std::uint64_t strips,
                                   std::uint64_t profilebytes, int compression)
{
  // No codec libtiff writes with grows data by half: LZW's 12-bit codes for
  // 8-bit input are the worst; PackBits and Deflate add a few bytes per
  // hundred. Each codec's own strip headers are far below the allowance.
  std::uint64_t pixels = imagebytes;
  if (compression != COMPRESSION_NONE)
    pixels += imagebytes / 2 + 1024 * strips;
  return pixels + strips * STRIP_ENTRY_BOUND + profilebytes + DIRECTORY_BOUND;
}

int tiffsaver_compression(const std::string& name)
{
  static const std::pair<const char*, int> codecs[] = {
    {"none", COMPRESSION_NONE}, {"lzw", COMPRESSION_LZW},
    {"deflate", COMPRESSION_ADOBE_DEFLATE}, {"zstd", COMPRESSION_ZSTD}};
  for (const auto& [codecname, code] : codecs)
    if (name == codecname) {
      if (!TIFFIsCODECConfigured(std::uint16_t(code)))
        throw VL_Error("TIFF compression '" + name + "' is not built into this libtiff");
      return code;
    }
  throw VL_Error("Unknown TIFF compression '" + name + "': one of none, lzw, deflate, zstd");
}

bool tiffsaver_needs_bigtiff(std::uint64_t imagebytes, std::uint64_t strips,
                             std::uint64_t profilebytes, int compression)
{
  return tiffsaver_size_bound(imagebytes, strips, profilebytes, compression) > TIFF_CLASSIC_MAX_BYTES;
}

int tiffsaver_rows_per_strip(std::uint64_t bytesperrow)
{
  constexpr std::uint64_t rows = 64;
  if (bytesperrow * rows <= TIFF_STRIP_MAX_BYTES)
    return int(rows);
  return int(std::max<std::uint64_t>(1, TIFF_STRIP_MAX_BYTES / bytesperrow));
}

TIFFSaver::TIFFSaver(const WriteTarget& target, ImageSource* src, bool deepsamples, int bitspersample,
                     int compression, const PhotoMetadata* photometadata, StripDigest* digest)
  : deep(deepsamples), compression(compression), source(src), digest(digest)
{
  bitsperpixel = source->type == IS_TYPE_BW ? 1 : 8 * source->samplesperpixel;
  if (bitspersample != 0 && bitspersample != bitsperpixel && !(bitspersample == 1 && bitsperpixel == 8))
    throw VL_Error("Currently only 8-bit -> 1-bit conversion is supported.");
  xres = float(source->xres);
  yres = float(source->yres);
  width = source->width;
  height = source->height;
  rowbytes = int((std::int64_t(width) * bitsperpixel + 7) / 8);

  // Serialised before the file is made, so that metadata that cannot be
  // written leaves no file behind.
  if (photometadata && !photometadata->Empty()) {
    try {
      metadata = std::make_unique<TIFFMetadata>(*photometadata);
    } catch (const VL_Error& error) {
      throw VL_Error("Can't write the metadata of " + std::string(target.name) + ": " + error.what());
    }
  }
  const std::vector<std::uint8_t> profile = ProfileToEmbed();
  const std::uint64_t bytesperrow = std::uint64_t(rowbytes) * (bitsperpixel != 1 && deep ? 2 : 1);
  rowsperstrip = tiffsaver_rows_per_strip(bytesperrow);
  const std::uint64_t strips = (std::uint64_t(height) + rowsperstrip - 1) / rowsperstrip;
  const std::uint64_t extrabytes = profile.size() + (metadata ? metadata->BytesBound() : 0);
  const bool big = tiffsaver_needs_bigtiff(bytesperrow * std::uint64_t(height), strips, extrabytes, compression);
  const TIFFFile::Mode mode = big ? TIFFFile::WRITE_BIGTIFF : TIFFFile::WRITE;
  tiff = target.fd >= 0 ? std::make_unique<TIFFFile>(target.fd, target.name, mode)
                        : std::make_unique<TIFFFile>(target.name, mode);
  if (!tiff->IsOpen())
    throw VL_Error("Can't open file " + tiff->Filename() + ": " +
                   (tiff->HasError() ? tiff->ErrorText() : "libtiff cannot write it"));
  // The metadata's own directories go first, before the image directory is
  // begun: libtiff writes one directory at a time, each where the file ends.
  if (metadata && !metadata->WriteDirectories(*tiff))
    MetadataFailed();
  SetTags(compression);
  if (!profile.empty())
    EmbedProfile(profile);
  if (metadata && !metadata->SetImageTags(*tiff))
    MetadataFailed();

  stripsize = TIFFStripSize(tiff->Handle());
  tiff->Check(stripsize <= 0, "Can't write " + tiff->Filename());
  try {
    stripbuffer.assign(std::size_t(stripsize), 0);
  } catch (const std::bad_alloc&) {
    throw VL_Error("No memory for tmpbuffer");
  }
}

TIFFSaver::~TIFFSaver()
{
  if (tiff && tiff->IsOpen()) {
    // Keeps what was written after a failed Save; a failure here has no one
    // to be reported to.
    TIFFWriteDirectory(tiff->Handle());
    try {
      tiff->Close(tiff->Filename());
    } catch (const VL_Error&) {
    }
  }
}

void TIFFSaver::SetProgress(Progress* receiver)
{
  progress = receiver;
}

void TIFFSaver::SetTags(int compression)
{
  TIFF* tif = tiff->Handle();
  const bool alpha = (source->type & IS_TYPE_ALPHA) != 0;
  const int colours = source->type == IS_TYPE_BW ? 1 : source->samplesperpixel - (alpha ? 1 : 0);
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  switch (colours) {
  case 1:
    break;
  case 3:
    photometric = PHOTOMETRIC_RGB;
    break;
  case 4:
    photometric = PHOTOMETRIC_SEPARATED;
    break;
  default:
    std::fprintf(stderr, "FIXME: unsupported bitspersample: %d\n", bitsperpixel);
    tiff.reset();
    throw VL_Error("Unsupported image type");
  }
  const bool separated = photometric == PHOTOMETRIC_SEPARATED;
  const std::uint16_t samples = std::uint16_t(colours + (alpha ? 1 : 0));
  // Alpha is written as it flows through the pipeline: not premultiplied.
  const std::uint16_t extrasample = EXTRASAMPLE_UNASSALPHA;
  std::uint16_t bits = bitsperpixel == 1 ? 1 : deep ? 16 : 8;
  bool ok = TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric)
            && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples)
            && (!alpha || TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extrasample))
            && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
            && (!separated || TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK))
            && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits)
            && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width))
            && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height))
            && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(rowsperstrip))
            && TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(xres))
            && TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(yres))
            && TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)
            && TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // Neighbouring samples of a photograph differ little: coding the
  // differences shrinks what the codecs store by a third or more.
  if (ok && compression != COMPRESSION_NONE && bits != 1)
    ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // 1 (rows top to bottom, columns left to right) is what a reader assumes
  // when the tag is absent, so only a turned or mirrored image is tagged.
  const int orientation = source->orientation;
  if (ok && orientation > ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT)
    ok = TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(orientation));
  tiff->Check(!ok, "Can't write " + tiff->Filename());
}

void TIFFSaver::MetadataFailed()
{
  throw VL_Error("Can't write the metadata of " + tiff->Filename() + ": " +
                 (tiff->HasError() ? tiff->ErrorText() : "libtiff cannot write it"));
}

std::vector<std::uint8_t> TIFFSaver::ProfileToEmbed() const
{
  // Only a profile that has a file is embedded: built-in profiles are
  // recreated by whoever reads the file, not stored.
  const CMSProfile* profile = source->GetEmbeddedProfile();
  if (!profile || !profile->GetFilename())
    return {};
  return profile->GetBytes();
}

void TIFFSaver::EmbedProfile(const std::vector<std::uint8_t>& bytes)
{
  Trace() << "Profile " << source->GetEmbeddedProfile()->GetFilename() << " is " << bytes.size()
         << "bytes." << std::endl;
  bool ok = TIFFSetField(tiff->Handle(), TIFFTAG_ICCPROFILE, std::uint32_t(bytes.size()), bytes.data());
  tiff->Check(!ok, "Can't write " + tiff->Filename());
}

void TIFFSaver::PlaceRow(const ISSample* row, int position)
{
  if (bitsperpixel == 1) {
    unsigned char* out = stripbuffer.data() + std::size_t(position) * rowbytes;
    std::fill(out, out + rowbytes, 0);
    for (int x = 0; x < width; ++x)
      if (row[x] & 0x8000)
        out[x / 8] |= std::uint8_t(0x80 >> (x % 8));
  } else if (deep) {
    auto* out = reinterpret_cast<unsigned char*>(stripbuffer.data()) + std::size_t(position) * rowbytes * 2;
    std::memcpy(out, row, std::size_t(rowbytes) * 2);
  } else {
    unsigned char* out = stripbuffer.data() + std::size_t(position) * rowbytes;
    for (int i = 0; i < rowbytes; ++i)
      out[i] = std::uint8_t(row[i] >> 8);
  }
}

void TIFFSaver::WriteStrip(int strip, int rows)
{
  std::size_t bytesperrow = std::size_t(rowbytes) * (bitsperpixel != 1 && deep ? 2 : 1);
  tmsize_t size = rows == rowsperstrip ? stripsize : tmsize_t(rows * bytesperrow);
  // libtiff leaves an uncompressed strip as it was given, so the digest can
  // take that very buffer once it is written; a codec may change it in place.
  if (digest && compression != COMPRESSION_NONE)
    digest->Add(stripbuffer.data(), std::size_t(size));
  if (EncodedHere(compression, bitsperpixel)) {
    std::vector<unsigned char> strippixels(stripbuffer.begin(), stripbuffer.begin() + size);
    const int samples = source->type == IS_TYPE_BW ? 1 : source->samplesperpixel;
    encoding.push_back(std::async(std::launch::async, EncodeStrip, std::move(strippixels), bytesperrow,
                                  samples, deep, compression));
    // Enough strips in flight to keep every processor busy, and no more in
    // memory than that.
    if (int(encoding.size()) >= std::max(2, AvailableProcessors()))
      WriteEncoded();
    return;
  }
  tiff->ClearErrors();
  tmsize_t written = TIFFWriteEncodedStrip(tiff->Handle(), tstrip_t(strip), stripbuffer.data(), size);
  tiff->Check(written < 0, "Can't write " + tiff->Filename());
  if (digest && compression == COMPRESSION_NONE)
    digest->Take(stripbuffer, std::size_t(size));
}

void TIFFSaver::WriteEncoded()
{
  std::vector<unsigned char> encoded = encoding.front().get();
  encoding.pop_front();
  tiff->ClearErrors();
  tmsize_t written = TIFFWriteRawStrip(tiff->Handle(), tstrip_t(encodedstrips), encoded.data(),
                                       tmsize_t(encoded.size()));
  tiff->Check(written < 0, "Can't write " + tiff->Filename());
  ++encodedstrips;
}

void TIFFSaver::Save()
{
  if (!tiff || !tiff->IsOpen())
    return;
  for (int s = 0; s < height; s += rowsperstrip) {
    int end = std::min(s + rowsperstrip, height);
    for (int r = s; r < end; ++r) {
      if (progress && r % 32 == 0 && !progress->DoProgress(r, height)) {
        Finish();
        return;
      }
      PlaceRow(source->GetRow(r), r - s);
    }
    WriteStrip(s / rowsperstrip, end - s);
  }
  Finish();
  if (progress)
    progress->DoProgress(height, height);
}

void TIFFSaver::Finish()
{
  while (!encoding.empty())
    WriteEncoded();
  tiff->ClearErrors();
  bool ok = TIFFWriteDirectory(tiff->Handle()) != 0;
  tiff->Check(!ok, "Can't write " + tiff->Filename());
  tiff->Close("Can't write " + tiff->Filename());
}
