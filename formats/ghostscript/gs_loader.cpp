#include "formats/ghostscript/gs_loader.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

#include "base/error.h"
#include "base/printable_text.h"
#include "base/spawn.h"
#include "base/temp_dir.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_loader.h"

namespace {

constexpr int GS_MAX_RESOLUTION = 2400;
std::atomic<int> defaulttimelimit{120};

// Ghostscript expands "%d" and friends in OutputFile into page numbers.
std::string escape_output_name(const std::string& path)
{
  std::string escaped;
  for (char c : path) {
    if (c == '%')
      escaped += '%';
    escaped += c;
  }
  return escaped;
}

// A relative name could otherwise read as a switch ("-x"), an argument file
// ("@x") or an I/O device ("%pipe%x").
std::string input_argument(const char* filename)
{
  if (filename[0] == '/')
    return filename;
  return std::string("./") + filename;
}

// The rendered page opens and every strip of it was written out whole.
bool HoldsWholePage(const std::string& path)
{
  TIFFFile page(path.c_str(), TIFFFile::READ, false);
  return page.IsOpen() && page.HoldsAllData();
}

}  // namespace

void ImageSource_GS::SetDefaultTimeLimit(int seconds)
{
  defaulttimelimit = seconds;
}

int ImageSource_GS::DefaultTimeLimit()
{
  return defaulttimelimit;
}

ImageSource_GS::ImageSource_GS(const char* filename, int resolution, int timelimit)
{
  tempdir = PrivateTempDir::Acquire();
  tempfilename = tempdir->NewName("mrwby");
  if (resolution > GS_MAX_RESOLUTION)
    resolution = GS_MAX_RESOLUTION;
  if (resolution < 1)
    resolution = 1;
  if (timelimit <= 0)
    timelimit = DefaultTimeLimit();

  const std::vector<std::string> argv = {
    "gs",
    "-dSAFER",
    "-dBATCH",
    "-dNOPAUSE",
    "-dFirstPage=1",
    "-dLastPage=1",
    "-r" + std::to_string(resolution),
    "-sDEVICE=tiff24nc",
    "-sOutputFile=" + escape_output_name(tempfilename),
    input_argument(filename),
  };
  SpawnOptions options;
  options.searchPath = true;
  options.timeout = std::chrono::seconds(timelimit);
  const SpawnResult result = RunProgram(argv, options);

  std::string failure;
  const std::string name(filename);
  const std::string unrendered = "Ghostscript could not render " + name + " (exit status " +
                                 std::to_string(result.exitStatus) + ")";
  if (!result.started)
    failure = "Can't run Ghostscript (gs): " + result.startError;
  else if (result.timedOut)
    failure = "Ghostscript took longer than " + std::to_string(timelimit) +
              " seconds on " + name + " and was stopped";
  else if (!result.exited)
    failure = "Ghostscript was ended by signal " + std::to_string(result.signal) + " on " + name;
  else if (!g_file_test(tempfilename.c_str(), G_FILE_TEST_IS_REGULAR))
    failure = result.exitStatus != 0 ? unrendered : "Ghostscript rendered no page of " + name;
  else if (result.exitStatus != 0 && !HoldsWholePage(tempfilename))
    failure = unrendered;
  if (!failure.empty()) {
    RemoveTempFile();
    throw VL_Error(failure);
  }
  try {
    inner = std::make_unique<ImageSource_TIFF>(tempfilename.c_str());
  } catch (...) {
    RemoveTempFile();
    if (result.exitStatus != 0)
      throw VL_Error(unrendered);
    throw;
  }
  // Files from old drivers often fail after their first page is complete (a
  // stray operator after showpage, a broken trailer); that page is the image.
  if (result.exitStatus != 0)
    std::fprintf(stderr, "Warning: Ghostscript ended with exit status %d on %s after rendering page 1, "
                 "which is used\n", result.exitStatus, PrintableText(filename).c_str());
  width = inner->width;
  height = inner->height;
  xres = inner->xres;
  yres = inner->yres;
  type = inner->type;
  samplesperpixel = inner->samplesperpixel;
  randomaccess = inner->randomaccess;
}

ImageSource_GS::~ImageSource_GS()
{
  inner.reset();
  RemoveTempFile();
}

void ImageSource_GS::RemoveTempFile()
{
  if (!tempfilename.empty())
    std::remove(tempfilename.c_str());
  tempfilename.clear();
}

ISSample* ImageSource_GS::GetRow(int row)
{
  return inner->GetRow(row);
}
