/*
 * Records opened photographs in the desktop's recent list and offers them again as a menu.
 * recent_photo_add stores a file with its MIME type and this program's name; the menu's filter,
 * IsRecentPhoto, later tests exactly those two fields. recent_photo_menu_chosen turns the picked
 * item back into a file name.
 */
#include "gui/recent_menu.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "gui/glib_ptr.h"

namespace {

// Both written to new items and compared by the filter, so changing it hides the items recorded
// before.
const char kApplication[] = "vellumine";

// The types of the loaders that are not GdkPixbuf's; GdkPixbuf adds its own.
const char* const kLoaderTypes[] = {
    "image/jpeg", "image/bmp",  "image/tiff", "application/postscript", "application/pdf",
    "image/png",  "image/heic", "image/heif", "image/avif",             "image/webp",
};

// Built on the first call and kept, since the filter consults it for each item it tests.
const std::set<std::string>& PhotoTypes() {
  static const std::set<std::string> types = [] {
    std::set<std::string> made(std::begin(kLoaderTypes), std::end(kLoaderTypes));
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* format = formats; format; format = format->next) {
      gchar** mimes = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(format->data));
      // The set copies each string, so the array can be freed right after the loop.
      for (gchar** mime = mimes; mime && *mime; ++mime) made.insert(*mime);
      g_strfreev(mimes);
    }
    // Only the list is freed; GdkPixbuf owns the formats.
    g_slist_free(formats);
    return made;
  }();
  return types;
}

// An item passes when its type is readable and this program is among the applications that
// registered it. Items without a type are refused.
gboolean IsRecentPhoto(const GtkRecentFilterInfo* info, gpointer) {
  if (!info->mime_type || !PhotoTypes().count(info->mime_type)) return FALSE;
  for (const gchar* const* app = info->applications; app && *app; ++app)
    if (std::strcmp(*app, kApplication) == 0) return TRUE;
  return FALSE;
}

}  // namespace

void recent_photo_add(const char* filename) {
  GText uri(g_filename_to_uri(filename, nullptr, nullptr));
  // The conversion needs an absolute path; when it fails, nothing is recorded.
  if (!uri) return;
  // The type from the name, as the loaders choose by it; the contents decide
  // only where the name says nothing.
  GText type(g_content_type_guess(filename, nullptr, 0, nullptr));
  // A content type is not a MIME type on every platform, so it is converted.
  GText mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
  GtkRecentData data{};
  // The recent manager requires a type, so an unknown one gets the generic name for binary data.
  data.mime_type = mime ? mime.get() : const_cast<gchar*>("application/octet-stream");
  // The structure's fields are not const, but GTK only reads them here.
  data.app_name = const_cast<gchar*>(kApplication);
  // Opening a file from another program's recent list brings up the window
  // (vellumine with an image name would convert it instead).
  data.app_exec = const_cast<gchar*>("vellumine");
  gtk_recent_manager_add_full(gtk_recent_manager_get_default(), uri.get(), &data);
}

GtkWidget* recent_photo_menu_new() {
  GtkWidget* menu = gtk_recent_chooser_menu_new_for_manager(gtk_recent_manager_get_default());
  GtkRecentChooser* chooser = GTK_RECENT_CHOOSER(menu);
  gtk_recent_chooser_set_local_only(chooser, TRUE);
  gtk_recent_chooser_set_show_not_found(chooser, FALSE);
  gtk_recent_chooser_set_show_tips(chooser, TRUE);
  gtk_recent_chooser_set_sort_type(chooser, GTK_RECENT_SORT_MRU);
  gtk_recent_chooser_set_limit(chooser, 10);
  GtkRecentFilter* filter = gtk_recent_filter_new();
  // The flags name the fields GTK must fill in; without them the filter would see neither type nor
  // applications and refuse everything.
  gtk_recent_filter_add_custom(
      filter, GtkRecentFilterFlags(GTK_RECENT_FILTER_MIME_TYPE | GTK_RECENT_FILTER_APPLICATION),
      IsRecentPhoto, nullptr, nullptr);
  // The chooser takes over the new filter's floating reference, so it is not released here.
  gtk_recent_chooser_set_filter(chooser, filter);
  return menu;
}

std::string recent_photo_menu_chosen(GtkRecentChooser* menu) {
  GText uri(gtk_recent_chooser_get_current_uri(menu));
  // Gives null for a URI that is not a local file, which ends as the empty string, just as no
  // selection does.
  GText filename(uri ? g_filename_from_uri(uri.get(), nullptr, nullptr) : nullptr);
  return filename ? filename.get() : "";
}
