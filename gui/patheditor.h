#pragma once
// PathEditor: edits a list of directories (a profile search path) in a list
// with the buttons "Add..." and "Remove". The edits stay in the widget until
// patheditor_apply writes them into a search path. "changed" is emitted after
// a directory was added or removed.

#include <gtk/gtk.h>

class SearchPathHandler;

#define PATHEDITOR_TYPE (patheditor_get_type())
#define PATHEDITOR(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), PATHEDITOR_TYPE, PathEditor))
#define IS_PATHEDITOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), PATHEDITOR_TYPE))

struct PathEditor {
  GtkBox parent;
};

struct PathEditorClass {
  GtkBoxClass parent_class;
  void (*changed)(PathEditor* editor);
};

GType patheditor_get_type();

// An editor listing the directories of `paths`, in order. `paths` is read
// here only; it is not kept.
GtkWidget* patheditor_new(SearchPathHandler& paths);
// Replaces the directories of `paths` by the editor's list, writing
// "Adding: DIRECTORY" on stderr for each.
void patheditor_apply(PathEditor* editor, SearchPathHandler& paths);
