#pragma once
// Images dropped on the main window from a file manager: a "text/uri-list"
// whose first local file is taken.

#include <optional>
#include <string>

#include <gtk/gtk.h>

// Makes `widget` accept drops of "text/uri-list" (copy), with the default
// motion and drop handling; its "drag_data_received" does the rest.
void drop_target_set(GtkWidget* widget);

// The file name of the first "file:" line of `text` that a line end (CR or
// LF) closes and that names a local file (no host, or "localhost"), in the
// file system's encoding. Every line before it that is not such a URI prints
// a warning on stdout. nullopt when no line is
// taken: the list ends first, the first "file:" line has no line end, or its
// URI names no local file.
std::optional<std::string> dropped_file_name(const char* text);
