/*
 * Answers a request for a thumbnail from the cache where it can: a matching failure marker ends it
 * with the recorded error, a matching cached picture is returned, and otherwise the file is
 * decoded at reduced size and stored. Cache entries are PNG files named by a digest of the URI,
 * and the text stored inside them ties an entry to its file. Thumbnails and markers go through one
 * writer, which puts a finished file in place by renaming it. When a fresh picture cannot be
 * stored, the caller still gets it.
 */
#include "gui/thumbnail.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "cms/profile.h"
#include "gui/glib_ptr.h"
#include "pipeline/size_limits.h"

namespace {

using LoaderPtr = std::unique_ptr<GdkPixbufLoader, GObjectUnref>;

// The name under which AttachData hangs a ThumbnailData on a returned pixbuf.
constexpr const char* kDataKey = "egg-pixbuf-thumbnail-data";
constexpr const char* kSoftware = "GdkPixbuf";
// How long a thumbnail of a URI other than file: stays valid.
constexpr gint64 kRemoteValidSeconds = 2592000;
constexpr gsize kReadBlock = 8192;

// What the standard records about a thumbnail; -1 and "" stand for unknown.
struct ThumbnailData {
  int size = -1;
  std::string uri;
  gint64 mtime = -1;
  gint64 filesize = -1;
  std::string mimetype;
  std::string description;
  std::string software;
  gint64 imagewidth = -1;
  gint64 imageheight = -1;
  gint64 pages = -1;
  gint64 movielength = -1;
};

std::string DisplayName(const char* filename) { return GText(g_filename_display_name(filename)).get(); }

std::string CacheDirectory() {
  return GText(g_build_filename(g_get_user_cache_dir(), "thumbnails", nullptr)).get();
}

// The standard's file name: the MD5 of the URI in lower-case hex, ".png".
std::string CacheName(const std::string& uri) {
  std::ostringstream name;
  name << MD5Digest(uri.data(), uri.size()) << ".png";
  return name.str();
}

// Any size but the large one maps to "normal"; the public function admits only the two known
// sizes.
std::string ThumbnailPath(int size, const std::string& uri) {
  const char* folder = size == EGG_PIXBUF_THUMBNAIL_LARGE ? "large" : "normal";
  return GText(g_build_filename(CacheDirectory().c_str(), folder, CacheName(uri).c_str(), nullptr))
      .get();
}

// The path does not depend on the size, so one marker answers requests for both thumbnail sizes.
std::string FailPath(const std::string& uri) {
  return GText(g_build_filename(CacheDirectory().c_str(), "fail", "gdk-pixbuf-2",
                                CacheName(uri).c_str(), nullptr))
      .get();
}

// The cache's directories, made private to the user when they are missing.
bool EnsureDirectories(GError** error) {
  const std::string root = CacheDirectory();
  const std::string fail = GText(g_build_filename(root.c_str(), "fail", nullptr)).get();
  // Parents are listed before their children. A directory that already exists keeps the
  // permissions it has.
  const std::string folders[] = {
      root,
      GText(g_build_filename(root.c_str(), "normal", nullptr)).get(),
      GText(g_build_filename(root.c_str(), "large", nullptr)).get(),
      fail,
      GText(g_build_filename(fail.c_str(), "gdk-pixbuf-2", nullptr)).get(),
  };
  for (const std::string& folder : folders) {
    if (g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) continue;
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
      // errno is copied at once, because the calls that build the message may change it. The other
      // error paths here do the same.
      const int code = errno;
      g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code),
                  "Error creating directory `%s': %s", DisplayName(folder.c_str()).c_str(),
                  g_strerror(code));
      return false;
    }
  }
  return true;
}

// Gives -1 for an option that is missing, empty or not a number to its end: "12" gives 12, "12x"
// gives -1. A negative number in the text is returned as it is, so callers test for values below
// zero.
gint64 NumberOption(GdkPixbuf* pixbuf, const char* key) {
  const gchar* text = gdk_pixbuf_get_option(pixbuf, key);
  if (!text || !*text) return -1;
  gchar* end = nullptr;
  const gint64 value = g_ascii_strtoll(text, &end, 10);
  return *end ? -1 : value;
}

std::string TextOption(GdkPixbuf* pixbuf, const char* key) {
  const gchar* text = gdk_pixbuf_get_option(pixbuf, key);
  return text ? text : "";
}

// The keys must stay the same as those SaveThumbnail writes, or a picture from the cache would
// come back with fields unknown that a fresh one has. The size is not stored in the PNG and comes
// from the request.
ThumbnailData ReadData(GdkPixbuf* pixbuf, int size) {
  ThumbnailData data;
  data.size = size;
  data.uri = TextOption(pixbuf, "tEXt::Thumb::URI");
  data.mtime = NumberOption(pixbuf, "tEXt::Thumb::MTime");
  data.filesize = NumberOption(pixbuf, "tEXt::Thumb::Size");
  data.mimetype = TextOption(pixbuf, "tEXt::Thumb::Mimetype");
  data.description = TextOption(pixbuf, "tEXt::Description");
  data.software = TextOption(pixbuf, "tEXt::Software");
  data.imagewidth = NumberOption(pixbuf, "tEXt::Thumb::Image::Width");
  data.imageheight = NumberOption(pixbuf, "tEXt::Thumb::Image::Height");
  data.pages = NumberOption(pixbuf, "tEXt::Thumb::Document::Pages");
  data.movielength = NumberOption(pixbuf, "tEXt::Thumb::Movie::Length");
  return data;
}

// The pixbuf owns the heap copy: GObject calls the deleter when the pixbuf is finalized or the key
// is set again.
void AttachData(GdkPixbuf* pixbuf, ThumbnailData data) {
  g_object_set_data_full(G_OBJECT(pixbuf), kDataKey, new ThumbnailData(std::move(data)),
                         [](gpointer p) { delete static_cast<ThumbnailData*>(p); });
}

// A thumbnail or failure marker belongs to the file when it names the same
// URI and, for local files, the same modification time.
bool IsValid(GdkPixbuf* pixbuf, const std::string& uri, gint64 mtime) {
  if (TextOption(pixbuf, "tEXt::Thumb::URI") != uri) return false;
  const gint64 recorded = NumberOption(pixbuf, "tEXt::Thumb::MTime");
  // An entry without a usable time cannot be matched to a state of the file and is refused.
  if (recorded < 0) return false;
  // The times must be equal, not merely in order, so a file replaced by an older copy also makes
  // the entry invalid.
  if (g_str_has_prefix(uri.c_str(), "file:")) return recorded == mtime;
  // The clock counts microseconds and is brought to seconds first. The limit is 30 days, so an
  // entry recorded 10 days (864000 seconds) ago still counts.
  return g_get_real_time() / G_USEC_PER_SEC - recorded < kRemoteValidSeconds;
}

// A cached PNG, passed through the size gate first: the cache is a shared
// folder that any program of the user's may write.
PixbufPtr LoadCached(const std::string& path) {
  // A missing file, an unreadable header, a size over the limit and a failed decode all give
  // nullptr, which the caller treats as no entry.
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return nullptr;
  int width = 0;
  int height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height)) return nullptr;
  try {
    // The check reports by throwing; here that only means the entry is not used.
    imagesource_check_size(width, height);
  } catch (const VL_Error&) {
    return nullptr;
  }
  return PixbufPtr(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
}

// Called by gdk-pixbuf for each piece of encoded PNG. write may take less than it was given, so
// the loop moves on by what was taken: if 5000 of 8192 bytes go out, the next turn offers the
// remaining 3192. An interrupted call is repeated, and FALSE with the error set ends the save.
gboolean WriteToDescriptor(const gchar* buffer, gsize count, GError** error, gpointer data) {
  const int fd = *static_cast<int*>(data);
  while (count > 0) {
    const ssize_t written = write(fd, buffer, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "%s", g_strerror(code));
      return FALSE;
    }
    buffer += written;
    count -= static_cast<gsize>(written);
  }
  return TRUE;
}

using Options = std::vector<std::pair<std::string, std::string>>;

// Writes the PNG to a private temporary file beside `path` and renames it
// over `path`, so that readers never see a half-written thumbnail.
bool SavePNG(GdkPixbuf* pixbuf, const Options& options, const std::string& path,
             const std::string& uri, GError** error) {
  // The temporary file is created in the target's directory, so that directory must exist first.
  if (!EnsureDirectories(error)) return false;
  // g_mkstemp_full replaces the six X characters in place, which is why the string is writable.
  // Staying in one directory keeps both names on one file system, as rename requires.
  std::string temporary = path + ".XXXXXX";
  int fd = g_mkstemp_full(temporary.data(), O_WRONLY, 0600);
  if (fd < 0) {
    const int code = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code),
                "Error creating temporary thumbnail file for `%s': %s", uri.c_str(),
                g_strerror(code));
    return false;
  }
  // The mode given at creation is reduced by the process's umask; this sets it exactly.
  fchmod(fd, 0600);
  // Two parallel arrays ending in nullptr, as gdk-pixbuf expects. They only point into the strings
  // of options, which must stay unchanged until the save returns.
  std::vector<char*> keys;
  std::vector<char*> values;
  for (const auto& [key, value] : options) {
    keys.push_back(const_cast<char*>(key.c_str()));
    values.push_back(const_cast<char*>(value.c_str()));
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  bool saved = gdk_pixbuf_save_to_callbackv(pixbuf, WriteToDescriptor, &fd, "png", keys.data(),
                                            values.data(), error);
  // close stands first in the condition so that the descriptor is closed after a failed save too.
  // A late write error can show up only here, and it is reported only if the save has not already
  // set an error.
  if (close(fd) != 0 && saved) {
    const int code = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "%s", g_strerror(code));
    saved = false;
  }
  // The rename comes after a successful close, so an incomplete file never replaces the entry at
  // path.
  if (saved && g_rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "%s", g_strerror(code));
    saved = false;
  }
  if (!saved) g_unlink(temporary.c_str());
  return saved;
}

// Unknown values are left out rather than written as -1; on reading, NumberOption turns the
// missing key back into -1. Zero is a real value and is written.
void AddNumber(Options& options, const char* key, gint64 value) {
  if (value >= 0) options.emplace_back(key, std::to_string(value));
}

void AddText(Options& options, const char* key, const std::string& value) {
  if (!value.empty()) options.emplace_back(key, value);
}

// A 1 x 1 picture recording why no thumbnail could be made, so that the next
// preview of the unchanged file does not decode it again.
void WriteFailMarker(const std::string& uri, gint64 mtime, const GError* failure) {
  PixbufPtr marker(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1));
  gdk_pixbuf_fill(marker.get(), 0);
  Options options;
  // URI and modification time are what IsValid compares, so the marker stops counting once the
  // file's time changes.
  AddText(options, "tEXt::Thumb::URI", uri);
  AddNumber(options, "tEXt::Thumb::MTime", mtime);
  AddText(options, "tEXt::Software", kSoftware);
  if (failure) {
    // Error domains are quarks, whose numbers can differ from one run to the next, so a fixed word
    // is stored instead. SetMarkerError maps the same two words back.
    if (failure->domain == G_FILE_ERROR)
      AddText(options, "tEXt::X-GdkPixbuf::FailDomain", "file");
    else if (failure->domain == GDK_PIXBUF_ERROR)
      AddText(options, "tEXt::X-GdkPixbuf::FailDomain", "pixbuf");
    AddNumber(options, "tEXt::X-GdkPixbuf::FailCode", failure->code);
    AddText(options, "tEXt::X-GdkPixbuf::FailMessage", failure->message ? failure->message : "");
  }
  GError* error = nullptr;
  // Without a marker the next request just decodes again, so a failure here is logged and not
  // passed to the caller.
  if (!SavePNG(marker.get(), options, FailPath(uri), uri, &error)) {
    g_warning("Error saving fail thumbnail: %s", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

void SaveThumbnail(GdkPixbuf* thumbnail, const ThumbnailData& data) {
  Options options;
  AddText(options, "tEXt::Thumb::URI", data.uri);
  AddNumber(options, "tEXt::Thumb::MTime", data.mtime);
  AddText(options, "tEXt::Thumb::Mimetype", data.mimetype);
  AddText(options, "tEXt::Description", data.description);
  AddText(options, "tEXt::Software", data.software);
  AddNumber(options, "tEXt::Thumb::Size", data.filesize);
  AddNumber(options, "tEXt::Thumb::Image::Width", data.imagewidth);
  AddNumber(options, "tEXt::Thumb::Image::Height", data.imageheight);
  AddNumber(options, "tEXt::Thumb::Document::Pages", data.pages);
  AddNumber(options, "tEXt::Thumb::Movie::Length", data.movielength);
  GError* error = nullptr;
  if (!SavePNG(thumbnail, options, ThumbnailPath(data.size, data.uri), data.uri, &error)) {
    g_warning("%s", error ? error->message : "Error saving thumbnail");
    WriteFailMarker(data.uri, data.mtime, error);
    g_clear_error(&error);
  }
}

// The error a valid failure marker recorded.
void SetMarkerError(GdkPixbuf* marker, const char* filename, GError** error) {
  const std::string domain = TextOption(marker, "tEXt::X-GdkPixbuf::FailDomain");
  const gint64 code = NumberOption(marker, "tEXt::X-GdkPixbuf::FailCode");
  const std::string message = TextOption(marker, "tEXt::X-GdkPixbuf::FailMessage");
  // Without a known domain and code the recorded error cannot be rebuilt, and the general message
  // below is used.
  if ((domain == "file" || domain == "pixbuf") && code >= 0) {
    // The literal form is needed because the message comes from a file and may contain percent
    // signs, which must not be read as a format.
    g_set_error_literal(error, domain == "file" ? G_FILE_ERROR : GDK_PIXBUF_ERROR,
                        static_cast<gint>(code), message.c_str());
    return;
  }
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
              "Failed to load image '%s': reason not known, probably a corrupt image file",
              DisplayName(filename).c_str());
}

// Carries the wanted size into OnSizePrepared and the picture's original dimensions out of it;
// they stay -1 if the signal never comes.
struct Prepared {
  int size;
  int width = -1;
  int height = -1;
};

// Reduces the picture while it is decoded so that its larger side is `size`.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  // The loader emits this signal before it allocates the picture, which is why a size set here
  // takes effect. The original dimensions are kept first, since the finished pixbuf has only the
  // reduced ones.
  auto* prepared = static_cast<Prepared*>(data);
  prepared->width = width;
  prepared->height = height;
  const int larger = std::max(width, height);
  // A picture that already fits is left alone and not enlarged.
  if (larger <= prepared->size) return;
  // For 1024 x 512 and size 128 the factor is 0.125 and the result 128 x 64. A very flat 1024 x 4
  // would get a height of 0.5, cut to 0, so each side is held at 1 or more.
  const double factor = static_cast<double>(prepared->size) / larger;
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * factor)),
                             std::max(1, static_cast<int>(height * factor)));
}

struct FileCloser {
  void operator()(int* fd) const { close(*fd); }
};

// Decodes the file into a thumbnail and fills in what the loader told.
PixbufPtr MakeThumbnail(const char* filename, int size, ThumbnailData& data, GError** error) {
  const std::string shown = DisplayName(filename);
  // Ask the header for the size first, so that a hostile file cannot make
  // the decoder allocate an absurd picture.
  int infowidth = 0;
  int infoheight = 0;
  // When the header is not understood the function goes on, and the loader reports what is wrong.
  if (gdk_pixbuf_get_file_info(filename, &infowidth, &infoheight)) {
    try {
      imagesource_check_size(infowidth, infoheight);
    } catch (const VL_Error& e) {
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, e.what());
      return nullptr;
    }
  }

  int fd = g_open(filename, O_RDONLY, 0);
  if (fd < 0) {
    const int code = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "Error opening `%s': %s",
                shown.c_str(), g_strerror(code));
    return nullptr;
  }
  // Closes the descriptor on every return below. It holds the address of fd, so fd has to be
  // declared before it and thus outlive it.
  std::unique_ptr<int, FileCloser> closer(&fd);

  LoaderPtr loader(gdk_pixbuf_loader_new());
  Prepared prepared{size};
  // The handler writes into a local variable, so the loader has to be done before this function
  // returns; each path below closes it.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared), &prepared);
  std::vector<guchar> block(kReadBlock);
  gsize total = 0;
  bool failed = false;
  for (;;) {
    const ssize_t count = read(fd, block.data(), block.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "Error reading `%s': %s",
                  shown.c_str(), g_strerror(code));
      failed = true;
      break;
    }
    if (count == 0) break;
    total += static_cast<gsize>(count);
    // The loader sets the error itself when it rejects the data.
    if (!gdk_pixbuf_loader_write(loader.get(), block.data(), static_cast<gsize>(count), error)) {
      failed = true;
      break;
    }
  }
  if (failed) {
    // A loader must be closed before its last reference goes. The error is already set, so any
    // error from closing is dropped.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return nullptr;
  }
  // An empty file gets its own message in place of whatever the loader would say about missing
  // data.
  if (total == 0) {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Error reading `%s': file contains no data.",
                shown.c_str());
    return nullptr;
  }
  // Closing completes the decode, so a file cut short may be reported only here.
  if (!gdk_pixbuf_loader_close(loader.get(), error)) return nullptr;
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!picture) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "Failed to load image '%s': reason not known, probably a corrupt image file",
                shown.c_str());
    return nullptr;
  }

  if (GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader.get())) {
    gchar** types = gdk_pixbuf_format_get_mime_types(format);
    if (types && types[0]) data.mimetype = types[0];
    g_strfreev(types);
  }
  data.description = TextOption(picture, "tEXt::Description");
  // These are the dimensions before reduction, as noted by OnSizePrepared.
  data.imagewidth = prepared.width;
  data.imageheight = prepared.height;
  // The pixbuf belongs to the loader, which is released on return, so the result needs a reference
  // of its own.
  return PixbufPtr(GDK_PIXBUF(g_object_ref(picture)));
}

}  // namespace

GdkPixbuf* egg_pixbuf_get_thumbnail_for_file(const char* filename, int size, GError** error) {
  // Broken preconditions give a GLib critical message and nullptr with error left unset.
  g_return_val_if_fail(filename != nullptr, nullptr);
  g_return_val_if_fail(g_path_is_absolute(filename), nullptr);
  g_return_val_if_fail(size == EGG_PIXBUF_THUMBNAIL_NORMAL || size == EGG_PIXBUF_THUMBNAIL_LARGE,
                       nullptr);
  g_return_val_if_fail(error == nullptr || *error == nullptr, nullptr);

  GStatBuf info;
  // g_stat follows symbolic links, so a link to a regular file passes and the time used is that of
  // its target.
  if (g_stat(filename, &info) != 0) {
    const int code = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "Error verifying `%s': %s",
                DisplayName(filename).c_str(), g_strerror(code));
    return nullptr;
  }
  // Directories, pipes and devices are turned away before anything opens them; reading from a pipe
  // could block.
  if (!S_ISREG(info.st_mode)) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                "Error reading `%s': file is not a regular file or symbolic link.",
                DisplayName(filename).c_str());
    return nullptr;
  }
  GText rawuri(g_filename_to_uri(filename, nullptr, error));
  if (!rawuri) return nullptr;
  const std::string uri = rawuri.get();
  const gint64 mtime = info.st_mtime;

  // The marker is looked up first, so a valid one wins even when a valid thumbnail is also in the
  // cache.
  if (PixbufPtr marker = LoadCached(FailPath(uri)); marker && IsValid(marker.get(), uri, mtime)) {
    SetMarkerError(marker.get(), filename, error);
    return nullptr;
  }
  if (PixbufPtr cached = LoadCached(ThumbnailPath(size, uri));
      cached && IsValid(cached.get(), uri, mtime)) {
    AttachData(cached.get(), ReadData(cached.get(), size));
    return cached.release();
  }

  ThumbnailData data;
  data.size = size;
  data.uri = uri;
  // The time was taken before decoding. If the file is modified meanwhile and its time changes,
  // the stored entry carries the old time and will not match later.
  data.mtime = mtime;
  data.filesize = info.st_size;
  data.software = kSoftware;
  // A local error is used because the caller may pass nullptr, while the marker needs the details
  // in any case.
  GError* failure = nullptr;
  PixbufPtr thumbnail = MakeThumbnail(filename, size, data, &failure);
  if (!thumbnail) {
    // A file whose type no loader knows leaves no marker and is tried anew on each request.
    if (!g_error_matches(failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE))
      WriteFailMarker(uri, mtime, failure);
    // This hands the error over, or frees it when the caller wants none, so the marker must be
    // written before it.
    g_propagate_error(error, failure);
    return nullptr;
  }
  // Saving comes before attaching, because the move empties data.
  SaveThumbnail(thumbnail.get(), data);
  AttachData(thumbnail.get(), std::move(data));
  return thumbnail.release();
}
