/*
 * Wraps one libtiff handle so that failures surface as VL_Error. Reading goes through libtiff's
 * own file access; writing goes through Output, whose procedures keep the errno of a failed write
 * or close. OnError stores the first message in errortext and Check turns it into an exception, so
 * a caller clears old errors, makes its libtiff call, then checks. A writer ends with Close,
 * because the destructor drops any failure.
 */
#include "formats/tiff/tiff_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "base/printable_text.h"

// A file written through our own descriptor, so that the result of close()
// and the reason of a failed write (ENOSPC, EFBIG) can be reported; libtiff's
// own file procedures drop both.
struct TIFFFile::Output {
  int fd = -1;
  bool owned = true;  // closed with the handle; a borrowed one stays open
  int writeerrno = 0;
  int closeerrno = 0;

  static tmsize_t Read(thandle_t handle, void* buffer, tmsize_t size)
  {
    auto* out = static_cast<Output*>(handle);
    tmsize_t done = 0;
    // One read may deliver less than asked, so the loop goes on until size bytes or the end of the
    // file; at the end the shorter count is returned.
    while (done < size) {
      ssize_t n = ::read(out->fd, static_cast<char*>(buffer) + done, size_t(size - done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return n < 0 ? -1 : done;
      done += n;
    }
    return done;
  }

  static tmsize_t Write(thandle_t handle, void* buffer, tmsize_t size)
  {
    auto* out = static_cast<Output*>(handle);
    tmsize_t done = 0;
    while (done < size) {
      ssize_t n = ::write(out->fd, static_cast<const char*>(buffer) + done, size_t(size - done));
      if (n < 0 && errno == EINTR)
        continue;
      // A write that takes no bytes sets no errno, so EIO stands in as the reason.
      if (n <= 0) {
        out->writeerrno = n < 0 ? errno : EIO;
        return -1;
      }
      done += n;
    }
    return done;
  }

  static toff_t Seek(thandle_t handle, toff_t offset, int whence)
  {
    off_t result = ::lseek(static_cast<Output*>(handle)->fd, off_t(offset), whence);
    return result < 0 ? toff_t(-1) : toff_t(result);
  }

  static int Close(thandle_t handle)
  {
    auto* out = static_cast<Output*>(handle);
    // An fd of -1 makes a second call do nothing: TIFFClose calls this procedure and TIFFFile's
    // destructor calls it again. A borrowed descriptor is only forgotten.
    if (out->fd < 0)
      return 0;
    if (!out->owned) {
      out->fd = -1;
      return 0;
    }
    int result = ::close(out->fd);
    if (result != 0)
      out->closeerrno = errno;
    out->fd = -1;
    return result;
  }

  static toff_t Size(thandle_t handle)
  {
    struct stat info;
    if (::fstat(static_cast<Output*>(handle)->fd, &info) != 0)
      return 0;
    return toff_t(info.st_size);
  }

  // Returning 0 says that the file can't be mapped, so libtiff uses Read and Seek.
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

namespace {

std::string format_message(const char* module, const char* fmt, va_list args)
{
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, args);
  if (module && *module)
    return std::string(module) + ": " + text;
  return text;
}

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

int TIFFFile::OnError(TIFF*, void* self, const char* module, const char* fmt, va_list args)
{
  auto* file = static_cast<TIFFFile*>(self);
  // The first error is the cause; later ones are its consequences.
  if (file->errortext.empty()) {
    file->errortext = format_message(module, fmt, args);
    if (file->output && file->output->writeerrno)
      file->errortext += std::string(" (") + std::strerror(file->output->writeerrno) + ")";
  }
  // Non-zero keeps libtiff from passing the message on to its global handler.
  return 1;
}

int TIFFFile::OnWarning(TIFF*, void* self, const char* module, const char* fmt, va_list args)
{
  auto* file = static_cast<TIFFFile*>(self);
  if (!file->warnings)
    return 1;
  std::cerr << "TIFF warning (" << PrintableText(file->filename)
            << "): " << PrintableText(format_message(module, fmt, args))
            << std::endl;
  return 1;
}

TIFFFile::TIFFFile(const char* name, Mode mode, bool warn) : TIFFFile(name, mode, warn, -1)
{
}

TIFFFile::TIFFFile(int fd, const char* name, Mode mode) : TIFFFile(name, mode, true, fd)
{
}

TIFFFile::TIFFFile(const char* name, Mode mode, bool warn, int fd)
  : filename(name ? name : ""), warnings(warn)
{
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) {
    errortext = "out of memory";
    return;
  }
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(TIFF_FILE_MAX_ALLOC));
  // libtiff keeps this pointer for the life of the handle, so the object must stay at its address;
  // the deleted copy operations see to that.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &TIFFFile::OnError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &TIFFFile::OnWarning, this);

  if (mode == READ) {
    tiff = TIFFOpenExt(filename.c_str(), "r", options.get());
    if (!tiff && errortext.empty())
      errortext = "cannot open " + filename;
    return;
  }

  output = std::make_unique<Output>();
  if (fd >= 0) {
    output->fd = fd;
    output->owned = false;
    // Truncating does not move the file offset, so the seek puts the descriptor at the start of
    // the emptied file, where a freshly opened one would be.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
      errortext = std::strerror(errno);
      Output::Close(output.get());
      return;
    }
  } else {
    // Open for reading as well as writing, because Read works on the same descriptor.
    output->fd = ::open(filename.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (output->fd < 0) {
      errortext = std::strerror(errno);
      return;
    }
  }
  tiff = TIFFClientOpenExt(filename.c_str(), mode == WRITE_BIGTIFF ? "w8" : "w", output.get(), &Output::Read, &Output::Write,
                           &Output::Seek, &Output::Close, &Output::Size, &Output::Map,
                           &Output::Unmap, options.get());
  // A failed client open does not call the close procedure.
  if (!tiff)
    Output::Close(output.get());
}

TIFFFile::~TIFFFile()
{
  // TIFFClose may still write through output, so it comes first; the Close after it then finds fd
  // already at -1.
  if (tiff)
    TIFFClose(tiff);
  if (output)
    Output::Close(output.get());
}

void TIFFFile::ClearErrors()
{
  errortext.clear();
  if (output)
    output->writeerrno = 0;
}

void TIFFFile::Check(bool failed, const std::string& what)
{
  if (!failed && errortext.empty())
    return;
  // A failed write may come without a libtiff message; its errno then gives the reason.
  std::string text = what;
  if (!errortext.empty())
    text += ": " + errortext;
  else if (output && output->writeerrno)
    text += std::string(": ") + std::strerror(output->writeerrno);
  throw VL_Error(text);
}

bool TIFFFile::HoldsAllData() const
{
  if (!tiff)
    return false;
  const std::uint64_t filesize = std::uint64_t(TIFFGetSizeProc(tiff)(TIFFClientdata(tiff)));
  const bool tiled = TIFFIsTiled(tiff) != 0;
  std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
  std::uint32_t height = 0, rowsperstrip = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  // Separate planes store their strips one plane after another: 12 strips of 3 samples are 4 per
  // plane, so strip 9 is the second one of plane 2.
  const std::uint32_t perplane = planar == PLANARCONFIG_SEPARATE && samples > 0 ? count / samples : count;
  if (count == 0 || perplane == 0)
    return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &failed);
    const std::uint64_t bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(tiff, i, &failed);
    // Comparing with filesize - offset avoids an overflow of offset + bytes: 500 bytes at offset
    // 1000 in a file of 1200 fail, as 500 > 200.
    if (failed || bytes == 0 || offset > filesize || bytes > filesize - offset)
      return false;
    if (compression != COMPRESSION_NONE)
      continue;
    // Uncompressed: tiles are always whole; a strip holds its rows, fewer
    // in the last strip of each plane.
    std::uint64_t expected = 0;
    if (tiled) {
      expected = TIFFTileSize64(tiff);
    } else {
      // With 30 rows per strip and a height of 100, the fourth strip starts at row 90 and needs
      // only 10 rows.
      const std::uint64_t first = std::uint64_t(i % perplane) * rowsperstrip;
      const std::uint64_t rows = first < height ? std::min<std::uint64_t>(rowsperstrip, height - first) : 0;
      expected = TIFFVStripSize64(tiff, std::uint32_t(rows));
    }
    if (bytes < expected)
      return false;
  }
  return true;
}

void TIFFFile::Close(const std::string& what)
{
  if (!tiff)
    return;
  // TIFFClose returns nothing, so the flush is done first for its result. Check runs after the
  // handle is gone, so errors raised while closing count too and a throw leaves tiff null.
  bool flushed = TIFFFlush(tiff) != 0;
  TIFFClose(tiff);
  tiff = nullptr;
  Check(!flushed, what);
  if (output && output->closeerrno)
    throw VL_Error(what + ": " + std::strerror(output->closeerrno));
}
