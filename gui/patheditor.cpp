/*
 * Implements the editor as a GObject type derived from GtkBox. Between patheditor_new, which
 * copies the search path into a list store, and patheditor_apply, which writes the rows back, that
 * store holds the edits. The button handlers alter the store and then emit "changed", so listeners
 * see the list as it is after the edit. GObject allocates the private data, but its C++ lifetime
 * is managed by hand in patheditor_init and patheditor_finalize.
 */
#include "gui/patheditor.h"

#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "config/search_path.h"
#include "gui/dialogs.h"
#include "gui/changed_signal.h"
#include "gui/glib_ptr.h"

namespace {

struct PathEditorPrivate {
  // The editor's own reference, dropped in patheditor_dispose; the tree view holds another.
  GtkListStore* store = nullptr;  // one string column: the directories, in order
  // Not owned: the scrolled window holds it.
  GtkWidget* view = nullptr;
};

enum { CHANGED, LAST_SIGNAL };
// Filled in by patheditor_class_init, which GObject runs before the first instance is made.
guint signals[LAST_SIGNAL];

}  // namespace

// Declares patheditor_init and patheditor_class_init as static functions at global scope, so their
// definitions must stay outside the unnamed namespaces. It also defines patheditor_parent_class
// and the accessor of the private data used below.
G_DEFINE_TYPE_WITH_PRIVATE(PathEditor, patheditor, GTK_TYPE_BOX)

namespace {

PathEditorPrivate* Private(PathEditor* editor) {
  return static_cast<PathEditorPrivate*>(patheditor_get_instance_private(editor));
}

void Append(PathEditorPrivate* p, const char* directory) {
  GtkTreeIter iter;
  gtk_list_store_append(p->store, &iter);
  // The store copies the string, so the caller's may be temporary. The -1 ends the list of columns
  // and values.
  gtk_list_store_set(p->store, &iter, 0, directory, -1);
}

void OnAdd(GtkButton*, gpointer data) {
  PathEditor* editor = PATHEDITOR(data);
  // If the user cancels there is no directory: the list stays as it is and no signal is emitted.
  if (std::optional<std::string> directory = DirectoryDialog("Select directory...", nullptr, nullptr)) {
    Append(Private(editor), directory->c_str());
    g_signal_emit(editor, signals[CHANGED], 0);
  }
}

void OnRemove(GtkButton*, gpointer data) {
  PathEditor* editor = PATHEDITOR(data);
  PathEditorPrivate* p = Private(editor);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(p->view));
  GtkTreeIter iter;
  // With no row selected there is nothing to remove, and "changed" is not emitted.
  if (!gtk_tree_selection_get_selected(selection, nullptr, &iter)) return;
  gtk_list_store_remove(p->store, &iter);
  g_signal_emit(editor, signals[CHANGED], 0);
}

void AddButton(GtkWidget* box, const char* label, GCallback handler, PathEditor* editor) {
  GtkWidget* button = gtk_button_new_with_label(label);
  g_signal_connect(button, "clicked", handler, editor);
  gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
  gtk_widget_show(button);
}

void patheditor_dispose(GObject* object) {
  PathEditorPrivate* p = Private(PATHEDITOR(object));
  // Dispose may run more than once; clearing the pointer keeps a second run from releasing the
  // store again.
  g_clear_object(&p->store);
  G_OBJECT_CLASS(patheditor_parent_class)->dispose(object);
}

void patheditor_finalize(GObject* object) {
  // Counterpart of the placement new in patheditor_init. Only the destructor is called, since the
  // memory belongs to GObject.
  Private(PATHEDITOR(object))->~PathEditorPrivate();
  G_OBJECT_CLASS(patheditor_parent_class)->finalize(object);
}

}  // namespace

static void patheditor_class_init(PathEditorClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = patheditor_dispose;
  G_OBJECT_CLASS(klass)->finalize = patheditor_finalize;
  signals[CHANGED] = NewChangedSignal(klass, G_STRUCT_OFFSET(PathEditorClass, changed));
}

static void patheditor_init(PathEditor* editor) {
  new (Private(editor)) PathEditorPrivate();
  gtk_orientable_set_orientation(GTK_ORIENTABLE(editor), GTK_ORIENTATION_VERTICAL);
}

GtkWidget* patheditor_new(SearchPathHandler& paths) {
  PathEditor* editor = PATHEDITOR(g_object_new(PATHEDITOR_TYPE, nullptr));
  PathEditorPrivate* p = Private(editor);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_box_pack_start(GTK_BOX(editor), scrolled, TRUE, TRUE, 0);
  gtk_widget_show(scrolled);

  p->store = gtk_list_store_new(1, G_TYPE_STRING);
  // Each directory is handed back to get the one after it; nullptr asks for the first and, when
  // returned, ends the list.
  for (const char* directory = paths.GetNextPath(nullptr); directory;
       directory = paths.GetNextPath(directory))
    Append(p, directory);
  p->view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(p->store));
  GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
      "Path", gtk_cell_renderer_text_new(), "text", 0, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(p->view), column);
  gtk_container_add(GTK_CONTAINER(scrolled), p->view);
  gtk_widget_show(p->view);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(editor), buttons, FALSE, FALSE, 0);
  gtk_widget_show(buttons);
  AddButton(buttons, "Add...", G_CALLBACK(OnAdd), editor);
  AddButton(buttons, "Remove", G_CALLBACK(OnRemove), editor);
  // The children have been shown one by one, but showing the editor itself is left to the caller.
  return GTK_WIDGET(editor);
}

void patheditor_apply(PathEditor* editor, SearchPathHandler& paths) {
  g_return_if_fail(IS_PATHEDITOR(editor));
  PathEditorPrivate* p = Private(editor);
  // The list is written afresh, so removed directories disappear and the order is that of the
  // rows. An editor with no rows leaves the search path empty.
  paths.ClearPaths();
  GtkTreeModel* model = GTK_TREE_MODEL(p->store);
  GtkTreeIter iter;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
       more = gtk_tree_model_iter_next(model, &iter)) {
    gchar* raw = nullptr;
    // GTK returns a newly allocated copy of the string, which GText takes over to free.
    gtk_tree_model_get(model, &iter, 0, &raw, -1);
    GText directory(raw);
    std::cerr << "Adding: " << (directory ? directory.get() : "") << std::endl;
    paths.AddPath(directory ? directory.get() : "");
  }
}
