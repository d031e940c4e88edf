#pragma once
// Images dropped on the main window from a file manager: a "text/uri-list"
// whose first local file is taken.

#include <optional>
#include <string>

#include <gtk/gtk.h>

// Makes `widget` accept drops of "text/uri-list" (copy), with the default
// motion and drop handling; its "drag_data_received" does the rest.
void drop_target_set(GtkWidget* widget);

// The file name, in the file system's encoding, of the first line of the
// "text/uri-list" `text` that is a "file:" URI of a local file (no host, or
// "localhost"). Lines end with CR LF, CR or LF, the last one also with none;
// empty lines and comments ("#") are passed over. Each other line before the
// one taken prints a warning on stderr (another scheme or another machine:
// "Warning: only local files (file://) are currently supported: URI"; a
// "file:" URI that names no file: "Warning: not a valid file URI: URI") and
// the scan goes on. nullopt when no line is taken.
std::optional<std::string> dropped_file_name(const char* text);
