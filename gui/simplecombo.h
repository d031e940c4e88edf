#pragma once
// SimpleCombo: a combo box over a static table of key and label pairs; the
// labels are shown, the keys are the values. "changed" is emitted whenever
// the entry shown changes.

#include <gtk/gtk.h>

struct SimpleComboOption {
  const char* key;
  const char* label;
};

#define SIMPLECOMBO_TYPE (simplecombo_get_type())
#define SIMPLECOMBO(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), SIMPLECOMBO_TYPE, SimpleCombo))
#define IS_SIMPLECOMBO(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), SIMPLECOMBO_TYPE))

struct SimpleCombo {
  GtkBox parent;
};

struct SimpleComboClass {
  GtkBoxClass parent_class;
  void (*changed)(SimpleCombo* combo);
};

GType simplecombo_get_type();

// A combo showing one entry per table row with a label, up to the row whose
// key is nullptr; the first entry is shown. `table` is not copied: it must
// outlive the widget (the tables are static).
GtkWidget* simplecombo_new(const SimpleComboOption* table);
// Shows the first entry whose key equals `key`. False (and the entry shown
// stays) for nullptr, an empty table or a key not in the table.
bool simplecombo_set(SimpleCombo* combo, const char* key);
// The key of the entry shown (owned by the table), nullptr when none is.
const char* simplecombo_get(SimpleCombo* combo);
