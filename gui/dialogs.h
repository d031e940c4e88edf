#pragma once
// The dialogs the window needs, each a function that builds the dialog, runs
// it modally (gtk_dialog_run), destroys it and returns a plain value. A
// `parent` may be nullptr; otherwise the dialog is transient for its toplevel.

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

// An error box showing `text` verbatim (never used as a format) with a Close button.
void ErrorMessage(const char* text, GtkWidget* parent);

// Chooses an existing file. `initialName` (nullptr or "" for none) is selected
// at the start; with `withPreview` the chooser shows a thumbnail of the file
// under the cursor. The chosen file name, or nullopt when cancelled.
std::optional<std::string> FileOpenDialog(const char* title, const char* initialName,
                                          GtkWidget* parent, bool withPreview);

// Chooses a folder, starting in the folder holding `initialPath` (nullptr for
// none). The chosen folder, or nullopt when cancelled.
std::optional<std::string> DirectoryDialog(const char* title, const char* initialPath,
                                           GtkWidget* parent);

// Chooses a file name to write, proposing `initialName` (nullptr for none).
// An existing file is written over only after the user confirms "File exists -
// OK to overwrite?". `extra`, when given, is shown under the chooser (the
// format's options) and goes with it; `accepted` runs when a name is chosen,
// while `extra` is still there to be read. The name, or nullopt when
// cancelled or declined.
std::optional<std::string> FileSaveDialog(const char* title, const char* initialName,
                                          GtkWidget* parent, GtkWidget* extra = nullptr,
                                          const std::function<void()>& accepted = {});
