/*
 * Wraps a GTK text combo box in a box widget and translates between positions in its list and keys
 * of the caller's table. Construction fills the list and notes the table row behind each entry;
 * setting and getting a key go through that note. A change of the inner combo box, by the user or
 * by code, runs through one handler, which passes it on as the widget's own signal.
 */
#include "gui/simplecombo.h"

#include <cstring>
#include <new>
#include <vector>

#include "gui/changed_signal.h"

namespace {

struct SimpleComboPrivate {
  GtkWidget* combo = nullptr;
  const SimpleComboOption* table = nullptr;
  std::vector<int> rows;  // the table row of each entry shown
  int lastindex = -1;
};

enum { CHANGED, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

}  // namespace

G_DEFINE_TYPE_WITH_PRIVATE(SimpleCombo, simplecombo, GTK_TYPE_BOX)

namespace {

SimpleComboPrivate* Private(SimpleCombo* combo) {
  return static_cast<SimpleComboPrivate*>(simplecombo_get_instance_private(combo));
}

void OnComboChanged(GtkComboBox* box, gpointer data) {
  SimpleComboPrivate* p = Private(SIMPLECOMBO(data));
  const int index = gtk_combo_box_get_active(box);
  // The new index is stored before the signal goes out, so a listener that sets another entry
  // starts from an up-to-date value.
  if (index == p->lastindex) return;
  p->lastindex = index;
  g_signal_emit(data, signals[CHANGED], 0);
}

void simplecombo_finalize(GObject* object) {
  Private(SIMPLECOMBO(object))->~SimpleComboPrivate();
  G_OBJECT_CLASS(simplecombo_parent_class)->finalize(object);
}

}  // namespace

static void simplecombo_class_init(SimpleComboClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = simplecombo_finalize;
  signals[CHANGED] = NewChangedSignal(klass, G_STRUCT_OFFSET(SimpleComboClass, changed));
}

static void simplecombo_init(SimpleCombo* combo) {
  // GObject supplies raw zeroed memory and runs no C++ constructors; the explicit destructor call
  // in simplecombo_finalize is the counterpart.
  new (Private(combo)) SimpleComboPrivate();
  gtk_orientable_set_orientation(GTK_ORIENTABLE(combo), GTK_ORIENTATION_HORIZONTAL);
}

GtkWidget* simplecombo_new(const SimpleComboOption* table) {
  SimpleCombo* combo = SIMPLECOMBO(g_object_new(SIMPLECOMBO_TYPE, nullptr));
  SimpleComboPrivate* p = Private(combo);
  p->table = table;
  p->combo = gtk_combo_box_text_new();
  for (int row = 0; table && table[row].key; ++row) {
    // With labels on rows 0 and 2 only, rows becomes {0, 2}, so entry 1 leads back to table row 2.
    if (!table[row].label) continue;
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(p->combo), table[row].label);
    p->rows.push_back(row);
  }
  gtk_box_pack_start(GTK_BOX(combo), p->combo, TRUE, TRUE, 0);
  gtk_widget_show(p->combo);
  // Connected before the first entry is activated, so lastindex moves from -1 to 0 with it.
  g_signal_connect(p->combo, "changed", G_CALLBACK(OnComboChanged), combo);
  if (!p->rows.empty()) gtk_combo_box_set_active(GTK_COMBO_BOX(p->combo), 0);
  return GTK_WIDGET(combo);
}

bool simplecombo_set(SimpleCombo* combo, const char* key) {
  g_return_val_if_fail(IS_SIMPLECOMBO(combo), false);
  SimpleComboPrivate* p = Private(combo);
  if (!key || p->rows.empty()) return false;
  for (std::size_t index = 0; index < p->rows.size(); ++index) {
    // Only rows with a label are searched, so the key of an unlabelled row counts as not found.
    if (std::strcmp(p->table[p->rows[index]].key, key) == 0) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(p->combo), static_cast<int>(index));
      return true;
    }
  }
  return false;
}

const char* simplecombo_get(SimpleCombo* combo) {
  g_return_val_if_fail(IS_SIMPLECOMBO(combo), nullptr);
  SimpleComboPrivate* p = Private(combo);
  const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(p->combo));
  if (index < 0 || index >= static_cast<int>(p->rows.size())) return nullptr;
  return p->table[p->rows[index]].key;
}
