/*
 * Drives a GTK search-path editor through its buttons and tree view and checks the directory list
 * it writes back. The fixture builds the editor from a handler holding two directories, shows it
 * in a window and counts its "changed" signals. Tests read the edited list by applying it to a
 * separate handler, which leaves the source handler free for comparison.
 */
#include "gui/patheditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glib/gstdio.h>

#include "config/search_path.h"
#include "support/base_scratch.h"
#include "support/gtk_fixtures.h"

using namespace gtk_fixtures;

namespace {

// Null starts the walk, each returned pointer is passed back to fetch its successor, and a null
// return ends it.
std::vector<std::string> Directories(SearchPathHandler& paths) {
  std::vector<std::string> list;
  for (const char* d = paths.GetNextPath(nullptr); d; d = paths.GetNextPath(d)) list.push_back(d);
  return list;
}

class PathEditorTest : public testing::Test {
protected:
  PathEditorTest() {
    paths.AddPath("/usr/share/color/icc;/opt/icc");
    editor = patheditor_new(paths);
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast.
    g_signal_connect(editor, "changed", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       ++*static_cast<int*>(data);
                     }),
                     &changes);
    window = ShowInWindow(editor, 300, 200);
  }
  // Runs before the members are destroyed, so the handler's pointer to changes stays valid during
  // widget teardown.
  ~PathEditorTest() override { gtk_widget_destroy(window); }

  GtkTreeView* View() {
    return GTK_TREE_VIEW(FindWidget(editor, [](GtkWidget* w) { return GTK_IS_TREE_VIEW(w); }));
  }
  // The directories as the editor writes them into a search path.
  std::vector<std::string> Applied() {
    SearchPathHandler target;
    // Seeded so that the exact comparisons in the tests fail if applying appends to the old
    // entries instead of replacing them.
    target.AddPath("/stale");
    testing::internal::CaptureStderr();
    patheditor_apply(PATHEDITOR(editor), target);
    log = testing::internal::GetCapturedStderr();
    return Directories(target);
  }

  SearchPathHandler paths;
  GtkWidget* editor = nullptr;
  GtkWidget* window = nullptr;
  int changes = 0;
  std::string log;
};

}  // namespace

TEST_F(PathEditorTest, ListsTheDirectoriesAndAppliesThem) {
  GtkTreeViewColumn* column = gtk_tree_view_get_column(View(), 0);
  ASSERT_NE(column, nullptr);
  EXPECT_STREQ(gtk_tree_view_column_get_title(column), "Path");
  EXPECT_EQ(Applied(), (std::vector<std::string>{"/usr/share/color/icc", "/opt/icc"}));
  EXPECT_EQ(log, "Adding: /usr/share/color/icc\nAdding: /opt/icc\n");
}

TEST_F(PathEditorTest, AddAndRemove) {
  ScratchDir folder;
  // Declared before answers because the lambda captures it by reference and must not outlive it.
  const DialogAnswers::Step choose = ChooseFile(folder.Path());
  DialogAnswers answers({[&](GtkWidget* dialog) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Select directory...");
    return choose(dialog);
  }});
  gtk_button_clicked(GTK_BUTTON(FindButton(editor, "Add...")));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Applied(), (std::vector<std::string>{"/usr/share/color/icc", "/opt/icc", folder.Path()}));

  // Cancelling the folder chooser adds nothing.
  DialogAnswers cancelled({Respond(GTK_RESPONSE_CANCEL)});
  gtk_button_clicked(GTK_BUTTON(FindButton(editor, "Add...")));
  EXPECT_EQ(changes, 1);

  // Remove without a selection does nothing; with one it removes that row.
  GtkWidget* remove = FindButton(editor, "Remove");
  // Clears whatever selection the earlier steps may have left.
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(View()));
  gtk_button_clicked(GTK_BUTTON(remove));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Applied().size(), 3u);
  GtkTreePath* first = gtk_tree_path_new_first();
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(View()), first);
  gtk_tree_path_free(first);
  gtk_button_clicked(GTK_BUTTON(remove));
  // One addition plus one removal; the cancelled dialog and the empty removal counted nothing.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(Applied(), (std::vector<std::string>{"/opt/icc", folder.Path()}));
  // The search path it was made from is untouched until applied.
  EXPECT_EQ(Directories(paths), (std::vector<std::string>{"/usr/share/color/icc", "/opt/icc"}));
}
