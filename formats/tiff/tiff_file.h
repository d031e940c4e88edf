#pragma once
// One open libtiff handle with libtiff's messages routed into the program's
// error model. Errors are collected per handle (not through libtiff's global
// handlers) and turned into VL_Error by the caller at the point of failure;
// warnings become one line on stderr. Every handle caps libtiff's single
// allocations at TIFF_FILE_MAX_ALLOC, so a hostile header cannot make libtiff
// allocate without bound.

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

#include <tiffio.h>

inline constexpr std::size_t TIFF_FILE_MAX_ALLOC = 256u * 1024u * 1024u;

class TIFFFile {
public:
  enum Mode { READ, WRITE, WRITE_BIGTIFF };

  // READ opens an existing file (libtiff mode "r", classic TIFF or BigTIFF);
  // WRITE creates or truncates one as classic TIFF (mode "w"), WRITE_BIGTIFF
  // as BigTIFF (mode "w8"). With `warnings` false libtiff's warnings are
  // dropped (for a second pass over a file already opened once). Does not
  // throw: IsOpen() is false when libtiff could not open the file, and
  // ErrorText() says why.
  TIFFFile(const char* filename, Mode mode, bool warnings = true);
  // WRITE or WRITE_BIGTIFF through `fd`, an open descriptor of a regular file
  // (borrowed: it stays open after Close, and its owner flushes and closes
  // it), which is emptied first; `filename` only names the file in messages.
  TIFFFile(int fd, const char* filename, Mode mode);
  // Closes the handle if still open, without reporting.
  ~TIFFFile();
  TIFFFile(const TIFFFile&) = delete;
  TIFFFile& operator=(const TIFFFile&) = delete;

  bool IsOpen() const { return tiff != nullptr; }
  // The libtiff handle, owned by this object; null when not open.
  TIFF* Handle() const { return tiff; }
  const std::string& Filename() const { return filename; }

  // The first error libtiff reported since the last ClearErrors ("" for none),
  // with the system's reason for a failed write appended; after a failed
  // open for writing, the system's reason alone.
  const std::string& ErrorText() const { return errortext; }
  bool HasError() const { return !errortext.empty(); }
  void ClearErrors();
  // Throws VL_Error("<what>: <libtiff's message>") when libtiff reported an
  // error since the last ClearErrors, or when `failed` is true.
  void Check(bool failed, const std::string& what);

  // True when every strip or tile of the current directory lies wholly in
  // the file and, stored uncompressed, holds all its bytes: a file whose
  // writer stopped early fails this without any pixel being decoded.
  bool HoldsAllData() const;

  // Closes the handle (writes nothing itself: a writer calls
  // TIFFWriteDirectory first). For a WRITE file throws VL_Error("<what>: ...")
  // when the final flush or the closing of the file fails.
  void Close(const std::string& what);

private:
  TIFFFile(const char* filename, Mode mode, bool warnings, int fd);

  struct Output;
  static int OnError(TIFF*, void* self, const char* module, const char* fmt, va_list args);
  static int OnWarning(TIFF*, void* self, const char* module, const char* fmt, va_list args);

  std::string filename;
  std::string errortext;
  bool warnings = true;
  std::unique_ptr<Output> output;
  TIFF* tiff = nullptr;
};
