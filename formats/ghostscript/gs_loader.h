#pragma once
// PostScript and PDF: Ghostscript renders page 1 to an uncompressed RGB TIFF
// in the private temporary directory, which is then read as a TIFF.

#include <memory>
#include <string>

#include "pipeline/image_source.h"

class PrivateTempDir;

class ImageSource_GS : public ImageSource {
public:
  // Time limit for one Ghostscript run, in seconds, used when the constructor
  // is given none. Starts at 120.
  static void SetDefaultTimeLimit(int seconds);
  static int DefaultTimeLimit();

  // Renders page 1 of `filename` at `resolution` pixels per inch (at most
  // 2400) with `gs` from the command search path (-dSAFER, memory bounded),
  // killing it after `timelimit` seconds (0 or less: the default). A first
  // run measures the page on the null device; a page whose rendering would
  // be larger than a whole image may be (3 bytes a pixel) is refused before
  // anything is rendered, and the page is rendered at the size measured.
  // gs is given a link to the file in the private temporary directory, so no
  // name is read as a switch, a command or a device ("-x", "|x", "%pipe%x").
  // When gs exits with an error after page 1 is complete, the page is used
  // with a warning on stderr. Throws VL_Error when gs cannot be started,
  // fails before page 1 is complete, leaves no readable TIFF, and
  // ImageRefused when it is stopped by the time limit or the page is too
  // large, or what the TIFF loader throws; the temporary files are gone
  // whenever it throws.
  ImageSource_GS(const char* filename, int resolution, int timelimit = 0);
  // Closes and removes the rendered page.
  ~ImageSource_GS() override;

  ISSample* GetRow(int row) override;

  // The rendered page's path (empty once removed); for diagnostics and tests.
  const std::string& TempFilename() const { return tempfilename; }

private:
  void RemoveTempFile();

  std::shared_ptr<PrivateTempDir> tempdir;  // kept while the page exists
  std::string tempfilename;
  std::unique_ptr<ImageSource> inner;
};
