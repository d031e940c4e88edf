/*
 * Drives a combo built from a table of key and label pairs: the box shows the labels, while
 * simplecombo_set and simplecombo_get speak in keys. A counter hooked to the widget's "changed"
 * signal tells real changes from refused or repeated choices. A table holding nothing but its end
 * marker must give no key at all.
 */
#include "gui/simplecombo.h"

#include <gtest/gtest.h>

#include <string>

#include "support/gtk_fixtures.h"

using namespace gtk_fixtures;

namespace {

// The pair of nulls ends the table and is no entry, so the box lists four rows. Keys are compared
// with their spaces, as in the first one's trailing space.
const SimpleComboOption kSpeeds[] = {
    {"-ql -g ", "Fastest, least accurate"},
    {"-ql -G ", "Faster, less accurate"},
    {"-qm -g", "Slower, more accurate"},
    {"-qm -G", "Slowest, most accurate"},
    {nullptr, nullptr},
};

GtkComboBox* ComboOf(GtkWidget* widget) {
  return GTK_COMBO_BOX(FindWidget(widget, [](GtkWidget* w) { return GTK_IS_COMBO_BOX(w); }));
}

}  // namespace

TEST(SimpleComboTest, ShowsTheLabelsAndGivesTheKeys) {
  GtkWidget* widget = simplecombo_new(kSpeeds);
  int changes = 0;
  g_signal_connect(widget, "changed", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     ++*static_cast<int*>(data);
                   }),
                   &changes);
  GtkWidget* window = ShowInWindow(widget, 300, 40);
  SimpleCombo* combo = SIMPLECOMBO(widget);
  GtkComboBox* box = ComboOf(widget);
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(box), nullptr), 4);
  gchar* first = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(box));
  EXPECT_STREQ(first, "Fastest, least accurate");
  g_free(first);

  // A key that is not in the table leaves the first entry shown.
  EXPECT_FALSE(simplecombo_set(combo, "-qh"));
  EXPECT_FALSE(simplecombo_set(combo, nullptr));
  EXPECT_STREQ(simplecombo_get(combo), "-ql -g ");
  EXPECT_EQ(changes, 0);

  EXPECT_TRUE(simplecombo_set(combo, "-qm -G"));
  EXPECT_STREQ(simplecombo_get(combo), "-qm -G");
  EXPECT_EQ(changes, 1);
  // The user picks an entry; picking the one shown changes nothing.
  gtk_combo_box_set_active(box, 1);
  EXPECT_STREQ(simplecombo_get(combo), "-ql -G ");
  EXPECT_EQ(changes, 2);
  gtk_combo_box_set_active(box, 1);
  EXPECT_EQ(changes, 2);
  gtk_widget_destroy(window);
}

TEST(SimpleComboTest, AnEmptyTableShowsNothing) {
  const SimpleComboOption empty[] = {{nullptr, nullptr}};
  // This widget never enters a window, so the test sinks the floating reference and owns it until
  // the unref after the destroy.
  GtkWidget* widget = g_object_ref_sink(simplecombo_new(empty));
  EXPECT_FALSE(simplecombo_set(SIMPLECOMBO(widget), "pp"));
  EXPECT_EQ(simplecombo_get(SIMPLECOMBO(widget)), nullptr);
  gtk_widget_destroy(widget);
  g_object_unref(widget);
}
