#include "gui/drop_target.h"

#include <cstring>

void drop_target_set(GtkWidget* widget) {
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 1}};
  gtk_drag_dest_set(widget, GtkDestDefaults(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_DROP),
                    targets, 1, GDK_ACTION_COPY);
}

std::optional<std::string> dropped_file_name(const char* text) {
  const char* p = text;
  for (;;) {
    if (*p == '\0') return std::nullopt;
    const char* end = p + std::strcspn(p, "\r\n");
    if (std::strncmp(p, "file:", 5) == 0) {
      // A URI that runs to the end of the data may have been cut short.
      if (*end == '\0') return std::nullopt;
      const std::string uri(p, end);
      gchar* host = nullptr;
      gchar* name = g_filename_from_uri(uri.c_str(), &host, nullptr);
      // file://server/path names a file on another machine; the same path
      // here is some other file.
      const bool local = !host || host[0] == '\0' || g_ascii_strcasecmp(host, "localhost") == 0;
      g_free(host);
      if (!name) return std::nullopt;
      std::string result = name;
      g_free(name);
      if (local) return result;
    }
    g_print("Warning: only local files (file://) are currently supported\n");
    p = end + std::strspn(end, "\r\n");
  }
}
