/*
 * Writes an image to a TIFF file one strip at a time. The constructor derives the pixel layout
 * from the source, opens the file, sets the tags and sizes a buffer for one strip. Save then pulls
 * rows in ascending order, packs them into that buffer and hands each filled strip to libtiff, and
 * Finish writes the directory and closes the file. The destructor does the closing when Save did
 * not get that far.
 */
#include "imagewriter/tiff_saver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "base/error.h"
#include "base/progress.h"
#include "cms/profile.h"
#include "imagesource/tiff_file.h"

TIFFSaver::TIFFSaver(const char* filename, ImageSource* src, bool deepsamples, int bitspersample,
                     int compression)
  : deep(deepsamples), source(src)
{
  bitsperpixel = source->type == IS_TYPE_BW ? 1 : 8 * source->samplesperpixel;
  if (bitspersample != 0 && bitspersample != bitsperpixel && !(bitspersample == 1 && bitsperpixel == 8))
    throw VL_Error("Currently only 8-bit -> 1-bit conversion is supported.");
  xres = float(source->xres);
  yres = float(source->yres);
  width = source->width;
  height = source->height;

  tiff = std::make_unique<TIFFFile>(filename, TIFFFile::WRITE);
  if (!tiff->IsOpen())
    throw VL_Error("Can't open file");
  SetTags(compression);
  if (source->GetEmbeddedProfile())
    EmbedProfile();

  // libtiff works out the strip size from the tags, so this must come after SetTags.
  stripsize = TIFFStripSize(tiff->Handle());
  tiff->Check(stripsize <= 0, "Can't write " + tiff->Filename());
  // Rounds up to whole bytes: a bilevel row of 10 pixels takes 2. The product is formed in 64 bits
  // so a wide image can't overflow it. For other images this is one byte per sample, even when
  // deep; PlaceRow and WriteStrip do the doubling.
  rowbytes = int((std::int64_t(width) * bitsperpixel + 7) / 8);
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
    // An exception leaving a destructor would end the program, so the VL_Error is dropped.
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
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE, samples = 1;
  bool separated = false;
  switch (bitsperpixel) {
  case 1:
  case 8:
    break;
  case 24:
    photometric = PHOTOMETRIC_RGB;
    samples = 3;
    break;
  case 32:
    samples = 4;
    // Four samples are ambiguous: only the alpha flag tells RGB with alpha from four inks.
    if (source->type & IS_TYPE_ALPHA) {
      photometric = PHOTOMETRIC_RGB;
    } else {
      photometric = PHOTOMETRIC_SEPARATED;
      separated = true;
    }
    break;
  default:
    std::fprintf(stderr, "FIXME: unsupported bitspersample: %d\n", bitsperpixel);
    tiff.reset();
    throw VL_Error("Unsupported image type");
  }
  std::uint16_t bits = bitsperpixel == 1 ? 1 : deep ? 16 : 8;
  // TIFFSetField is variadic and can't convert its arguments, hence the casts to the exact types
  // libtiff reads. The chain stops at the first tag refused.
  bool ok = TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric)
            && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples)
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
  tiff->Check(!ok, "Can't write " + tiff->Filename());
}

void TIFFSaver::EmbedProfile()
{
  // Only a profile that has a file is embedded: built-in profiles are
  // recreated by whoever reads the file, not stored.
  const CMSProfile* profile = source->GetEmbeddedProfile();
  const char* name = profile->GetFilename();
  if (!name)
    return;
  std::vector<std::uint8_t> bytes = profile->GetBytes();
  if (bytes.empty())
    return;
  std::cerr << "Profile " << name << " is " << bytes.size() << "bytes." << std::endl;
  // libtiff keeps its own copy of the profile, so the local vector may go out of scope before the
  // directory is written.
  bool ok = TIFFSetField(tiff->Handle(), TIFFTAG_ICCPROFILE, std::uint32_t(bytes.size()), bytes.data());
  tiff->Check(!ok, "Can't write " + tiff->Filename());
}

void TIFFSaver::PlaceRow(const ISSample* row, int position)
{
  if (bitsperpixel == 1) {
    unsigned char* out = stripbuffer.data() + std::size_t(position) * rowbytes;
    // The buffer is reused from strip to strip and the loop only sets bits, so old ones must be
    // cleared first.
    std::fill(out, out + rowbytes, 0);
    // A sample of 0x8000 or more sets its bit, leftmost pixel in the highest bit: x = 10 sets 0x20
    // in byte 1.
    for (int x = 0; x < width; ++x)
      if (row[x] & 0x8000)
        out[x / 8] |= std::uint8_t(0x80 >> (x % 8));
  } else if (deep) {
    auto* out = reinterpret_cast<unsigned char*>(stripbuffer.data()) + std::size_t(position) * rowbytes * 2;
    std::memcpy(out, row, std::size_t(rowbytes) * 2);
  } else {
    unsigned char* out = stripbuffer.data() + std::size_t(position) * rowbytes;
    // Keeps the high byte without rounding, so 0x12FF becomes 0x12.
    for (int i = 0; i < rowbytes; ++i)
      out[i] = std::uint8_t(row[i] >> 8);
  }
}

void TIFFSaver::WriteStrip(int strip, int rows)
{
  std::size_t bytesperrow = std::size_t(rowbytes) * (bitsperpixel != 1 && deep ? 2 : 1);
  // The last strip may be short, and then only its own rows are written, not those left over from
  // the strip before. With 100 rows, strip 0 holds 64 and strip 1 holds 36.
  tmsize_t size = rows == rowsperstrip ? stripsize : tmsize_t(rows * bytesperrow);
  tiff->ClearErrors();
  tmsize_t written = TIFFWriteEncodedStrip(tiff->Handle(), tstrip_t(strip), stripbuffer.data(), size);
  tiff->Check(written < 0, "Can't write " + tiff->Filename());
}

void TIFFSaver::Save()
{
  if (!tiff || !tiff->IsOpen())
    return;
  for (int s = 0; s < height; s += rowsperstrip) {
    int end = std::min(s + rowsperstrip, height);
    for (int r = s; r < end; ++r) {
      // Progress is polled every 32 rows, before the row is fetched. A stop at row 96 keeps strip
      // 0 but drops rows 64 to 95, which are still only in the buffer.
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
  tiff->ClearErrors();
  bool ok = TIFFWriteDirectory(tiff->Handle()) != 0;
  tiff->Check(!ok, "Can't write " + tiff->Filename());
  tiff->Close("Can't write " + tiff->Filename());
}
