#include "formats/ghostscript/gs_loader.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <unistd.h>

#include "base/error.h"
#include "base/info_output.h"
#include "base/printable_text.h"
#include "base/regular_file.h"
#include "base/spawn.h"
#include "base/temp_dir.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_loader.h"
#include "formats/whole_image.h"
#include "pipeline/size_limits.h"

namespace {

constexpr int GS_MAX_RESOLUTION = 2400;
std::atomic<int> defaulttimelimit{120};
// The rendered page is a whole image on disk (3 bytes a pixel); Ghostscript
// itself may use as much memory (-K, in KiB), and bands a page whose bitmap
// is larger than MaxBitmap instead of holding it whole.
constexpr std::int64_t GS_BYTES_PER_PIXEL = 3;
constexpr std::int64_t GS_MAX_MEMORY_KIB = IS_MAX_WHOLE_IMAGE_BYTES / 1024;
constexpr std::int64_t GS_MAX_BITMAP = 64LL * 1024 * 1024;

// Arguments every run of Ghostscript gets: no file access beyond what is
// named, no prompts, page 1 only, bounded memory; in quiet mode without its
// banner and page lines (its errors it prints all the same).
std::vector<std::string> gs_arguments()
{
  std::vector<std::string> argv = {"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dFirstPage=1", "-dLastPage=1",
                                   "-K" + std::to_string(GS_MAX_MEMORY_KIB),
                                   "-dMaxBitmap=" + std::to_string(GS_MAX_BITMAP)};
  if (Quiet())
    argv.push_back("-q");
  return argv;
}

// Instead of printing page 1, writes its size in points ("W H") to the file
// named by VLPageSizeFile; nothing is rasterised.
constexpr const char* PAGE_SIZE_PROBE =
  "<< /EndPage { exch pop 0 eq { /VLOut VLPageSizeFile (w) file def "
  "currentpagedevice /PageSize get { VLOut exch 32 string cvs writestring VLOut ( ) writestring } forall "
  "VLOut closefile } if false } >> setpagedevice";

struct PageSize {
  double width = 0;
  double height = 0;
};

// A number as Ghostscript reads it, whatever the locale's decimal separator.
std::string ascii_number(double value)
{
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_dtostr(text, sizeof text, value);
}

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

// The name Ghostscript is given for the input: a link in the private
// directory to the file, removed with this object. Ghostscript reads more into
// a name than the file system does: "-x" is a switch, "@x" an argument file,
// "%pipe%x" and "|x" a command, and under -dSAFER a component starting with
// "|" is refused even after "./" or in a full path. The link's own name is
// none of these.
class InputLink {
public:
  // The link names this process's own descriptor of the file, so that
  // Ghostscript reads the very file opened here, however it was named (a
  // name under /proc/self would mean Ghostscript's own descriptors).
  InputLink(const PrivateTempDir& tempdir, const char* filename) : link(tempdir.NewName("mrwby"))
  {
    fd = open_regular_file(filename);
    if (fd < 0)
      throw VL_Error(open_failure_message(filename, errno));
    const std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    if (symlink(target.c_str(), link.c_str()) != 0) {
      const int error = errno;
      close(fd);
      throw VL_Error(std::string("Can't pass ") + filename + " to Ghostscript: " + g_strerror(error));
    }
  }
  ~InputLink()
  {
    unlink(link.c_str());
    close(fd);
  }
  InputLink(const InputLink&) = delete;
  InputLink& operator=(const InputLink&) = delete;

  const std::string& Name() const { return link; }

private:
  std::string link;
  int fd = -1;
};

// The rendered page opens and every strip of it was written out whole.
bool HoldsWholePage(const std::string& path)
{
  TIFFFile page(path.c_str(), TIFFFile::READ, false);
  return page.IsOpen() && page.HoldsAllData();
}

std::string time_limit_message(int timelimit, const std::string& name)
{
  return "Ghostscript took longer than " + std::to_string(timelimit) + " seconds on " + name +
         " and was stopped";
}

std::string failed_message(const std::string& name, const SpawnResult& result)
{
  if (!result.exited)
    return "Ghostscript was ended by signal " + std::to_string(result.signal) + " on " + name;
  return "Ghostscript could not render " + name + " (exit status " + std::to_string(result.exitStatus) + ")";
}

// Page 1's size as the document sets it, from a run on the null device; none
// when that run leaves no size (no page, or a document that replaces EndPage).
// Throws VL_Error when the run is stopped by the time limit, or fails before
// page 1 is complete: rendering would only fail the same way, as slowly.
std::optional<PageSize> probe_page_size(const PrivateTempDir& tempdir, const std::string& input,
                                        const std::string& name, int timelimit)
{
  const std::string sizefile = tempdir.NewName("mrwby");
  std::vector<std::string> argv = gs_arguments();
  argv.insert(argv.end(), {"--permit-file-write=" + sizefile, "-sVLPageSizeFile=" + sizefile,
                           "-sDEVICE=nullpage", "-c", PAGE_SIZE_PROBE, "-f", input});
  SpawnOptions options;
  options.searchPath = true;
  options.timeout = std::chrono::seconds(timelimit);
  const SpawnResult result = RunProgram(argv, options);
  gchar* text = nullptr;
  const bool read = g_file_get_contents(sizefile.c_str(), &text, nullptr, nullptr);
  std::remove(sizefile.c_str());
  if (result.timedOut) {
    g_free(text);
    throw ImageRefused(time_limit_message(timelimit, name));
  }
  if (!read && result.started && !(result.exited && result.exitStatus == 0))
    throw VL_Error(failed_message(name, result));
  if (!read)
    return std::nullopt;
  gchar* end = nullptr;
  PageSize size;
  size.width = g_ascii_strtod(text, &end);
  size.height = g_ascii_strtod(end, nullptr);
  g_free(text);
  if (!(size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height)))
    return std::nullopt;
  return size;
}

// Refuses a page whose rendering would be larger than a whole image may be,
// before anything is rendered.
void check_rendered_size(const PageSize& page, int resolution, const std::string& name)
{
  // Compared in floating point first: a hostile size may not fit any integer.
  const double limit = static_cast<double>(IS_MAX_SIDE);
  const double width = std::ceil(page.width * resolution / 72.0);
  const double height = std::ceil(page.height * resolution / 72.0);
  const std::int64_t w = static_cast<std::int64_t>(std::min(width, limit + 1));
  const std::int64_t h = static_cast<std::int64_t>(std::min(height, limit + 1));
  const std::int64_t bytes = w > limit || h > limit ? -1 : w * h * GS_BYTES_PER_PIXEL;
  if (bytes >= 0 && bytes <= IS_MAX_WHOLE_IMAGE_BYTES)
    return;
  char points[64];
  std::snprintf(points, sizeof points, "%.0f x %.0f pt", page.width, page.height);
  throw ImageRefused("Page 1 of " + name + " is " + points + ": at " + std::to_string(resolution) +
                 " pixels per inch it would be " + std::to_string(w) + " x " + std::to_string(h) +
                 " pixels, more than the " + std::to_string(IS_MAX_WHOLE_IMAGE_BYTES / (1024 * 1024)) +
                 " MiB a rendered page may take");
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

  const std::string name(filename);
  std::optional<InputLink> link;
  try {
    link.emplace(*tempdir, filename);
  } catch (...) {
    RemoveTempFile();
    throw;
  }
  const std::string& input = link->Name();
  std::vector<std::string> argv = gs_arguments();
  // The page is rendered at the size it was measured at: fixed media keeps a
  // document from growing it between the two runs.
  std::optional<PageSize> page;
  try {
    page = probe_page_size(*tempdir, input, name, timelimit);
    if (page)
      check_rendered_size(*page, resolution, name);
  } catch (...) {
    RemoveTempFile();
    throw;
  }
  if (page) {
    argv.insert(argv.end(), {"-dFIXEDMEDIA", std::string("-dDEVICEWIDTHPOINTS=") + ascii_number(page->width),
                             std::string("-dDEVICEHEIGHTPOINTS=") + ascii_number(page->height)});
  } else {
    argv.push_back("-dFIXEDMEDIA");
  }
  argv.insert(argv.end(), {"-r" + std::to_string(resolution), "-sDEVICE=tiff24nc",
                           "-sOutputFile=" + escape_output_name(tempfilename), input});
  SpawnOptions options;
  options.searchPath = true;
  options.timeout = std::chrono::seconds(timelimit);
  const SpawnResult result = RunProgram(argv, options);

  std::string failure;
  const std::string unrendered = failed_message(name, result);
  if (!result.started)
    failure = "Can't run Ghostscript (gs): " + result.startError;
  else if (result.timedOut)
    failure = time_limit_message(timelimit, name);
  else if (!result.exited)
    failure = unrendered;
  else if (!g_file_test(tempfilename.c_str(), G_FILE_TEST_IS_REGULAR))
    failure = result.exitStatus != 0 ? unrendered : "Ghostscript rendered no page of " + name;
  else if (result.exitStatus != 0 && !HoldsWholePage(tempfilename))
    failure = unrendered;
  if (!failure.empty()) {
    RemoveTempFile();
    if (result.timedOut)
      throw ImageRefused(failure);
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
