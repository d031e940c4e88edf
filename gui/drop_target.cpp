#include "gui/drop_target.h"

#include <cstring>

#include "base/printable_text.h"

namespace {

constexpr const char* kOnlyLocal = "Warning: only local files (file://) are currently supported: %s\n";

// The local file `uri` names; nullopt, with a warning, for anything else.
std::optional<std::string> local_file(const std::string& uri) {
  if (uri.compare(0, 5, "file:") != 0) {
    g_printerr(kOnlyLocal, PrintableText(uri).c_str());
    return std::nullopt;
  }
  g_autofree gchar* host = nullptr;
  g_autofree gchar* name = g_filename_from_uri(uri.c_str(), &host, nullptr);
  if (!name) {
    g_printerr("Warning: not a valid file URI: %s\n", PrintableText(uri).c_str());
    return std::nullopt;
  }
  // file://server/path names a file on another machine; the same path here
  // is some other file.
  if (host && host[0] != '\0' && g_ascii_strcasecmp(host, "localhost") != 0) {
    g_printerr(kOnlyLocal, PrintableText(uri).c_str());
    return std::nullopt;
  }
  return std::string(name);
}

}  // namespace

void drop_target_set(GtkWidget* widget) {
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 1}};
  gtk_drag_dest_set(widget, GtkDestDefaults(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_DROP),
                    targets, 1, GDK_ACTION_COPY);
}

std::optional<std::string> dropped_file_name(const char* text) {
  // The list's lines end with CR LF, but file managers also send bare LF
  // and leave the last line without an end.
  for (const char* p = text; *p != '\0';) {
    const char* end = p + std::strcspn(p, "\r\n");
    const std::string line(p, end);
    p = end + std::strspn(end, "\r\n");
    if (line.empty() || line[0] == '#') continue;
    if (std::optional<std::string> name = local_file(line)) return name;
  }
  return std::nullopt;
}
