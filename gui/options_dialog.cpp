// Before each generation: how the image's gamut is measured and how collink
// builds the devicelink.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gui/simplecombo.h"
#include "gui/vl_gui.h"
#include "workflow/conversion_options.h"
#include "workflow/ink_controls.h"
#include "workflow/viewing_conditions.h"

namespace {

// The table's choices of `setting` as a combo's rows, ending in the null
// row; static, as the combos keep them.
const SimpleComboOption* ChoicesOf(const char* setting) {
  // One table per setting, filled on first use and not changed afterwards. Map nodes don't move
  // when other settings are added, so a pointer returned earlier stays valid for combos that still
  // hold it.
  static std::map<std::string, std::vector<SimpleComboOption>> tables;
  std::vector<SimpleComboOption>& table = tables[setting];
  // The null row is pushed even when a setting has no choices, so a filled table is never empty
  // and is not filled twice.
  if (table.empty()) {
    for (const OptionChoice& choice : ConversionOptionOf(setting).choices) table.push_back({choice.value, choice.label});
    table.push_back({nullptr, nullptr});
  }
  return table.data();
}

// What the condition shown does, as the combo's tooltip.
void ShowMeaning(SimpleCombo* combo, gpointer) {
  const char* code = simplecombo_get(combo);
  for (const ViewingCondition& condition : ViewingConditions())
    if (code && std::strcmp(code, condition.code) == 0) {
      // GTK copies the tooltip text, so the formatted string is freed here.
      gchar* text = g_strdup_printf("%s (%s): %s", condition.name, condition.code, condition.meaning);
      gtk_widget_set_tooltip_text(GTK_WIDGET(combo), text);
      g_free(text);
      return;
    }
  // No condition has the shown code, or nothing is chosen: clear the tooltip, or the previous
  // condition's meaning would remain.
  gtk_widget_set_tooltip_text(GTK_WIDGET(combo), nullptr);
}

// Builds a combo whose tooltip follows the choice. The direct ShowMeaning call sets the first
// tooltip without relying on simplecombo_set to emit "changed".
GtkWidget* ConditionCombo(const char* setting, const char* value) {
  GtkWidget* combo = simplecombo_new(ChoicesOf(setting));
  g_signal_connect(combo, "changed", G_CALLBACK(ShowMeaning), nullptr);
  simplecombo_set(SIMPLECOMBO(combo), value);
  ShowMeaning(SIMPLECOMBO(combo), nullptr);
  return combo;
}

// Labels a slider that holds the complement of the figure shown: at 75 it reads "25.0%". GTK frees
// the string a "format-value" handler returns, so it must be newly allocated.
gchar* FormatHundredMinus(GtkScale*, gdouble value, gpointer) {
  return g_strdup_printf("%0.1f%%", 100.0 - value);
}

gchar* FormatValue(GtkScale*, gdouble value, gpointer) {
  return g_strdup_printf("%0.1f%%", value);
}

// `scale` can be any widget the check box governs; the ink limit passes a spin button.
void OnToggled(GtkToggleButton* check, gpointer scale) {
  gtk_widget_set_sensitive(GTK_WIDGET(scale), gtk_toggle_button_get_active(check));
}

// Column 0 keeps its natural width; column 1 takes the rest. Five pixels
// either side of every child.
void Attach(GtkWidget* grid, GtkWidget* child, int column, int row) {
  gtk_widget_set_margin_start(child, 5);
  gtk_widget_set_margin_end(child, 5);
  gtk_widget_set_hexpand(child, column == 1);
  gtk_grid_attach(GTK_GRID(grid), child, column, row, 1, 1);
}

// `active` must match the state given to the check box, because OnToggled only runs on later
// changes. GtkRange clamps `value` to low..high. A null `format` leaves GTK's own number label.
GtkWidget* Scale(double low, double high, double step, bool active, double value,
                 GCallback format) {
  GtkWidget* scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, low, high, step);
  gtk_widget_set_sensitive(scale, active);
  gtk_range_set_value(GTK_RANGE(scale), value);
  if (format) g_signal_connect(scale, "format-value", format, nullptr);
  return scale;
}

// The state is set before the handler is connected, so building the box does not touch `scale`;
// the caller sets its first sensitivity.
GtkWidget* Check(const char* label, bool active, GtkWidget* scale) {
  GtkWidget* check = gtk_check_button_new_with_label(label);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), active);
  g_signal_connect(check, "toggled", G_CALLBACK(OnToggled), scale);
  return check;
}

GtkWidget* Combo(const SimpleComboOption* table, const char* value) {
  GtkWidget* combo = simplecombo_new(table);
  simplecombo_set(SIMPLECOMBO(combo), value);
  return combo;
}

// What the spin button offers when the settings give no limit.
constexpr int kSuggestedInkLimit = 300;
constexpr char kCMYKOnly[] = "For a CMYK target only; an RGB target ignores it.";

// "Profile's default" (none), collink's choices, and a curve the settings
// hold (which the dialog keeps unless another entry is chosen). Its keys
// point into `value` and the static choices: both must outlive the combo.
std::vector<SimpleComboOption> BlackGenerationTable(const std::string& value) {
  // The empty key stands for no setting, so an empty `value` selects this row and counts as listed
  // below.
  std::vector<SimpleComboOption> table = {{"", "Profile's default"}};
  bool listed = value.empty();
  for (const OptionChoice& choice : ConversionOptionOf("BlackGeneration").choices) {
    table.push_back({choice.value, choice.label});
    listed = listed || value == choice.value;
  }
  // A value outside the static choices gets its own row, with the raw text as both key and label.
  if (!listed) table.push_back({value.c_str(), value.c_str()});
  table.push_back({nullptr, nullptr});
  return table;
}

}  // namespace

// Builds the widgets from the settings, runs the dialog and writes back only on OK. Cancel or
// closing the window returns false and leaves the settings untouched.
bool DeviceLinkOptionsDialog(GtkWindow* parent, VL_GUI& gui) {
  VL_Settings& settings = gui.settings;
  // These starting values are kept to tell, after OK, whether a check box or slider was changed.
  const bool blur = settings.GetInt("Blur") != 0;
  // Narrowed to float like the slider reading later, so an untouched radius compares equal despite
  // the lost precision.
  const float radius = float(settings.GetFloat("BlurRadius"));
  const bool downsample = settings.GetInt("Downsample") != 0;
  const float downsamplepercent = float(settings.GetFloat("DownsamplePercent"));
  const bool reduce = settings.GetInt("GamutReduce") != 0;
  const int reducepercent = settings.GetInt("GamutReducePercent");

  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "Set devicelink creation options...", parent, GtkDialogFlags(0), "_Cancel",
      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 450, 350);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid, FALSE, FALSE,
                     8);

  // Each scale is made before its check box, which needs it as the toggle handler's data.
  GtkWidget* blurscale = Scale(1, 20, 0.25, blur, radius, nullptr);
  GtkWidget* blurcheck = Check("Gaussian Blur - Radius:", blur, blurscale);
  // The slider runs opposite to the setting: a stored 25 puts it at 75, and the label turns that
  // back into "25.0%".
  GtkWidget* downscale =
      Scale(1, 99, 1, downsample, 100 - downsamplepercent, G_CALLBACK(FormatHundredMinus));
  GtkWidget* downcheck = Check("Downsample to:", downsample, downscale);
  // The setting holds the share kept and the slider the share removed: a stored 70 shows as
  // "30.0%".
  GtkWidget* reducescale = Scale(1, 99, 1, reduce, 100 - reducepercent, G_CALLBACK(FormatValue));
  GtkWidget* reducecheck = Check("Popularity filter - remove:", reduce, reducescale);
  GtkWidget* sourcevc = ConditionCombo("SourceVC", settings.GetString("SourceVC"));
  GtkWidget* destvc = ConditionCombo("DestVC", settings.GetString("DestVC"));
  // Why the default (md to pp) prints lighter than a plain conversion.
  GtkWidget* explanation = gtk_label_new(
      "Input: where the photo was judged; output: where the print is seen. From a screen in a "
      "dim room to a print in good light the print comes out lighter, by design; None, or the "
      "same condition twice, adapts nothing.");
  gtk_label_set_line_wrap(GTK_LABEL(explanation), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(explanation), 50);
  gtk_label_set_xalign(GTK_LABEL(explanation), 0);
  GtkWidget* speed = Combo(ChoicesOf("GamutMode"), settings.GetString("GamutMode"));
  const int inklimit = settings.GetInt("InkLimit");
  GtkWidget* inkspin = gtk_spin_button_new_with_range(1, kMaxInkLimit, 1);
  // A limit of 0 or less means none: the box is unchecked and the greyed spin button offers 300.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(inkspin), inklimit > 0 ? inklimit : kSuggestedInkLimit);
  gtk_widget_set_sensitive(inkspin, inklimit > 0);
  GtkWidget* inkcheck = Check("Total ink limit (%):", inklimit > 0, inkspin);
  const char* black = settings.GetString("BlackGeneration");
  // An own copy, with null turned into the empty key. The table below may point into it, so it
  // must live until the dialog is destroyed.
  const std::string blackvalue = black ? black : "";
  const std::vector<SimpleComboOption> blacktable = BlackGenerationTable(blackvalue);
  GtkWidget* blackcombo = Combo(blacktable.data(), blackvalue.c_str());
  for (GtkWidget* widget : {inkcheck, inkspin, blackcombo}) gtk_widget_set_tooltip_text(widget, kCMYKOnly);

  GtkWidget* rows[8][2] = {
      {blurcheck, blurscale},
      {downcheck, downscale},
      {reducecheck, reducescale},
      {gtk_label_new("Input viewing conditions:"), sourcevc},
      {gtk_label_new("Output viewing conditions:"), destvc},
      {gtk_label_new("Speed / Accuracy:"), speed},
      {inkcheck, inkspin},
      {gtk_label_new("Black generation:"), blackcombo},
  };
  // Grid row 5 is left free for the explanation: entries 0 to 4 keep their row, while 5, 6 and 7
  // move to 6, 7 and 8.
  for (int row = 0; row < 8; ++row)
    for (int column = 0; column < 2; ++column) Attach(grid, rows[row][column], column, row < 5 ? row : row + 1);
  Attach(grid, explanation, 1, 5);

  // gtk_dialog_run shows only the dialog itself, so the grid and its children must be shown first.
  gtk_widget_show_all(dialog);
  const bool confirmed = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (confirmed) {
    auto active = [](GtkWidget* check) {
      return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)) != FALSE;
    };
    auto value = [](GtkWidget* scale) { return float(gtk_range_get_value(GTK_RANGE(scale))); };

    // Switch and radius are stored together when either differs, so a radius is kept even while
    // blur is off.
    if (active(blurcheck) != blur || value(blurscale) != radius) {
      settings.SetInt("Blur", active(blurcheck));
      settings.SetFloat("BlurRadius", value(blurscale));
    }
    // Back from slider to setting: 75 on the slider stores 25.
    const float kept = 100 - value(downscale);
    if (active(downcheck) != downsample || kept != downsamplepercent) {
      settings.SetInt("Downsample", active(downcheck));
      settings.SetFloat("DownsamplePercent", kept);
    }
    // The share removed becomes the share kept again: 30 on the slider stores 70.
    const float share = 100 - value(reducescale);
    if (active(reducecheck) != reduce || share != float(reducepercent)) {
      settings.SetInt("GamutReduce", active(reducecheck));
      settings.SetInt("GamutReducePercent", int(share));
    }
    settings.SetString("SourceVC", simplecombo_get(SIMPLECOMBO(sourcevc)));
    settings.SetString("DestVC", simplecombo_get(SIMPLECOMBO(destvc)));
    settings.SetString("GamutMode", simplecombo_get(SIMPLECOMBO(speed)));
    // Unchecking stores 0, so the number in the spin button is not remembered and the next dialog
    // offers 300 again.
    settings.SetInt("InkLimit", active(inkcheck) ? gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(inkspin)) : 0);
    const char* generation = simplecombo_get(SIMPLECOMBO(blackcombo));
    // The "Profile's default" row has an empty key, which is stored as null; both read back as the
    // default above.
    settings.SetString("BlackGeneration", generation && *generation ? generation : nullptr);
  }
  // Runs on either answer, and only after the widgets have been read, since it destroys them all.
  // The black generation table is still alive here, as its combo requires.
  gtk_widget_destroy(dialog);
  return confirmed;
}
