/*
 * Builds GTK 3 message boxes and file choosers, runs each in a nested main loop and hands back
 * plain strings. The helpers in the unnamed namespace resolve the parent window, build a chooser
 * and copy out its name. The public functions fill in the starting state, run the dialog and
 * return nullopt for every response but Accept. DialogPtr owns each dialog, so anything read from
 * a chooser or its extra widget has to be read before the function returns.
 */
#include "gui/dialogs.h"

#include <iostream>
#include <memory>

#include <glib/gstdio.h>

#include "gui/glib_ptr.h"
#include "gui/thumbnail.h"

namespace {


// Destroys a dialog however its function is left.
struct WidgetDestroyer {
  // GTK itself holds the reference to a toplevel window, so it is closed with gtk_widget_destroy
  // and not with an unref.
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
using DialogPtr = std::unique_ptr<GtkWidget, WidgetDestroyer>;

// For a widget not yet placed in a window, gtk_widget_get_toplevel returns its topmost ancestor or
// the widget itself, hence the type check; such a widget gives a dialog without a parent.
GtkWindow* ParentWindow(GtkWidget* parent) {
  if (!parent) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(parent);
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// Closing the window or pressing Escape gives a response other than both buttons' codes, so
// callers compare with GTK_RESPONSE_ACCEPT instead of testing for Cancel.
DialogPtr NewChooser(const char* title, GtkWidget* parent, GtkFileChooserAction action,
                     const char* acceptLabel) {
  return DialogPtr(gtk_file_chooser_dialog_new(title, ParentWindow(parent), action, "_Cancel",
                                               GTK_RESPONSE_CANCEL, acceptLabel,
                                               GTK_RESPONSE_ACCEPT, nullptr));
}

// Copies the name while GText still owns GLib's buffer. A choice without a local path has no file
// name and looks to the caller like a cancel.
std::optional<std::string> TakeFilename(GtkWidget* chooser) {
  GText name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
  if (!name) return std::nullopt;
  return std::string(name.get());
}

// Shows a thumbnail of the file under the chooser's cursor, when one can be had.
void UpdatePreview(GtkFileChooser* chooser, gpointer data) {
  GtkImage* preview = GTK_IMAGE(data);
  bool shown = false;
  GText filename(gtk_file_chooser_get_preview_filename(chooser));
  if (filename && g_path_is_absolute(filename.get())) {
    GError* error = nullptr;
    if (GdkPixbuf* thumbnail = egg_pixbuf_get_thumbnail_for_file(
            filename.get(), EGG_PIXBUF_THUMBNAIL_NORMAL, &error)) {
      gtk_image_set_from_pixbuf(preview, thumbnail);
      // The image widget took its own reference, so the one obtained with the thumbnail is dropped
      // here.
      g_object_unref(thumbnail);
      shown = true;
    }
    // A file without a thumbnail is no error for the user: the message is discarded and the
    // preview just hides. Clearing a null error does nothing.
    g_clear_error(&error);
  }
  // Set on every path, so that the thumbnail of an earlier file does not stay beside another one.
  gtk_file_chooser_set_preview_widget_active(chooser, shown);
}

}  // namespace

void ErrorMessage(const char* text, GtkWidget* parent) {
  DialogPtr dialog(gtk_message_dialog_new(ParentWindow(parent), GtkDialogFlags(0),
                                          GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                          text ? text : ""));
  gtk_dialog_run(GTK_DIALOG(dialog.get()));
}

std::optional<std::string> FileOpenDialog(const char* title, const char* initialName,
                                          GtkWidget* parent, bool withPreview) {
  DialogPtr dialog = NewChooser(title, parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  if (initialName && *initialName) gtk_file_chooser_select_filename(chooser, initialName);
  if (withPreview) {
    GtkWidget* preview = gtk_image_new();
    gtk_file_chooser_set_preview_widget(chooser, preview);
    // The chooser owns the preview widget, so the pointer passed as user data lives as long as the
    // signal can fire.
    g_signal_connect(chooser, "update-preview", G_CALLBACK(UpdatePreview), preview);
  }
  if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
  return TakeFilename(dialog.get());
}

std::optional<std::string> DirectoryDialog(const char* title, const char* initialPath,
                                           GtkWidget* parent) {
  DialogPtr dialog = NewChooser(title, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open");
  if (initialPath && *initialPath) {
    // The last component is cut off whatever it is: "/a/b/c.icc" and "/a/b/c" both start in
    // "/a/b".
    GText folder(g_path_get_dirname(initialPath));
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog.get()), folder.get());
  }
  if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
  return TakeFilename(dialog.get());
}

std::optional<std::string> FileSaveDialog(const char* title, const char* initialName,
                                          GtkWidget* parent, GtkWidget* extra,
                                          const std::function<void()>& accepted) {
  DialogPtr dialog = NewChooser(title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  if (extra) gtk_file_chooser_set_extra_widget(chooser, extra);
  if (initialName && *initialName) {
    std::cerr << "Setting old filename to: " << initialName << std::endl;
    // Folder and name are set separately because the proposed file need not exist yet:
    // "/a/b/x.tif" opens "/a/b" with "x.tif" in the name field.
    GText folder(g_path_get_dirname(initialName));
    GText base(g_path_get_basename(initialName));
    gtk_file_chooser_set_current_folder(chooser, folder.get());
    // The name field takes UTF-8 while file names are in the file system's encoding; a name that
    // cannot be converted is passed as it is.
    GText shown(g_filename_to_utf8(base.get(), -1, nullptr, nullptr, nullptr));
    gtk_file_chooser_set_current_name(chooser, shown ? shown.get() : base.get());
  }
  if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
  std::optional<std::string> name = TakeFilename(dialog.get());
  if (!name) return std::nullopt;

  std::cerr << "Checking if file " << *name << " already exists?" << std::endl;
  GStatBuf info;
  // Success means that something of that name exists, a folder included. Any failure of the call,
  // not just a missing file, skips the question.
  if (g_stat(name->c_str(), &info) == 0) {
    std::cerr << "Yes - asking for confirmation before overwriting..." << std::endl;
    DialogPtr question(gtk_message_dialog_new(ParentWindow(parent), GtkDialogFlags(0),
                                              GTK_MESSAGE_WARNING, GTK_BUTTONS_OK_CANCEL, "%s",
                                              "File exists - OK to overwrite?"));
    const int response = gtk_dialog_run(GTK_DIALOG(question.get()));
    std::cerr << "Response: " << response << std::endl;
    // Closing the question counts as declining, and declining ends the whole call instead of going
    // back to the chooser.
    if (response != GTK_RESPONSE_OK) return std::nullopt;
  }
  if (accepted) accepted();
  return name;
}
