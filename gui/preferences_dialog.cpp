// Default, display and output profiles, the profile search path and the
// Argyll tools; the only place from which the settings file is written.

#include <string>

#include "base/error.h"
#include "gui/dialogs.h"
#include "gui/patheditor.h"
#include "gui/profileselector.h"
#include "gui/vl_gui.h"

namespace {

// Positive, because GTK's own response ids are negative and must not be matched by accident.
constexpr int kResponseSave = 1;

// One line of the colour page. Its index in kProfileRows is also the index of its widgets in
// Preferences, and the page and Store both rely on that.
struct ProfileRow {
  const char* label;
  // An integer setting, 0 for off; the file name is kept apart from it under profileoption.
  const char* activeoption;
  int colourspace;
  const char* profileoption;
};

// The output profile is chosen among RGB profiles here, unlike the main
// window's target selector.
const ProfileRow kProfileRows[] = {
    {"Default RGB Profile:", "DefaultRGBProfileActive", 3, "DefaultRGBProfile"},
    {"Default CMYK Profile:", "DefaultCMYKProfileActive", 4, "DefaultCMYKProfile"},
    {"Monitor Profile:", "MonitorProfileActive", 3, "MonitorProfile"},
    {"Default Output Profile:", "PrinterProfileActive", 3, "PrinterProfile"},
};

struct ToolRow {
  const char* label;
  const char* title;
  const char* option;
};

// The order gives the index into `choosers`, which PathsPage fills and Store reads; another row
// needs that array and both loops enlarged.
const ToolRow kToolRows[] = {
    {"Path to Argyll's 'tiffgamut' command", "Path to Argyll utilities (TIFFGamut and ICCLink)",
     "ArgyllPath_TIFFGamut"},
    {"Path to Argyll's 'collink' command", "Path to Argyll's collink command",
     "ArgyllPath_ICCLink"},
};

// What the handlers share while the dialog runs.
struct Preferences {
  // Borrowed, as are the widgets below, which belong to the dialog and are gone once it is
  // destroyed.
  VL_GUI* gui;
  GtkWidget* selectors[4];
  GtkWidget* checks[4];
  GtkWidget* alarm;
};

// Which box was toggled does not matter: each selector is set again from the box of its own row.
void OnCheckToggled(GtkToggleButton*, gpointer data) {
  auto* prefs = static_cast<Preferences*>(data);
  for (int i = 0; i < 4; ++i)
    gtk_widget_set_sensitive(prefs->selectors[i],
                             gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(prefs->checks[i])));
}

// Works on the live search path while the dialog is open, which is why Cancel has something to
// undo. The new paths are applied before the selectors refresh, so that they can list what those
// paths hold.
void OnPathsChanged(GtkWidget* editor, gpointer data) {
  auto* prefs = static_cast<Preferences*>(data);
  patheditor_apply(PATHEDITOR(editor), *prefs->gui);
  for (GtkWidget* selector : prefs->selectors) profileselector_refresh(PROFILESELECTOR(selector));
}

// Builds the page from the current settings and fills the selectors, checks and alarm of `prefs`,
// which the handlers and Store use later without testing for null.
GtkWidget* ColourManagementPage(Preferences& prefs) {
  VL_GUI& gui = *prefs.gui;
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_box_pack_start(GTK_BOX(page), grid, FALSE, FALSE, 5);
  for (int row = 0; row < 4; ++row) {
    const ProfileRow& entry = kProfileRows[row];
    GtkWidget* check = prefs.checks[row] = gtk_check_button_new_with_label(entry.label);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), gui.GetInt(entry.activeoption) != 0);
    GtkWidget* selector = prefs.selectors[row] = profileselector_new(&gui, entry.colourspace, false);
    profileselector_set_profile(PROFILESELECTOR(selector), gui.GetString(entry.profileoption));
    gtk_widget_set_hexpand(check, TRUE);
    gtk_widget_set_hexpand(selector, TRUE);
    gtk_widget_set_margin_end(check, 10);
    gtk_grid_attach(GTK_GRID(grid), check, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), selector, 1, row, 1, 1);
  }
  GtkWidget* label = gtk_label_new("Gamut warning colour:");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  const GamutAlarm alarm = gui.GetGamutAlarm();
  // GdkRGBA runs from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2. The alarm has no opacity to
  // edit, hence the fixed 1.0 and the alpha control switched off below.
  const GdkRGBA colour = {alarm.red / 255.0, alarm.green / 255.0, alarm.blue / 255.0, 1.0};
  prefs.alarm = gtk_color_button_new_with_rgba(&colour);
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(prefs.alarm), FALSE);
  gtk_grid_attach(GTK_GRID(grid), label, 0, 4, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), prefs.alarm, 1, 4, 1, 1);
  // Connected once every state is set, so building the page toggles nothing.
  for (GtkWidget* check : prefs.checks)
    g_signal_connect(check, "toggled", G_CALLBACK(OnCheckToggled), &prefs);
  return page;
}

// Fills `choosers` in the order of kToolRows. The path editor is not handed back, as its edits
// reach the gui through the signal rather than through Store.
GtkWidget* PathsPage(Preferences& prefs, GtkWidget* choosers[2]) {
  VL_GUI& gui = *prefs.gui;
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(page), column, TRUE, TRUE, 8);

  GtkWidget* label = gtk_label_new("ICC colour profile paths");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.5f);
  gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 8);

  GtkWidget* editor = patheditor_new(gui);
  // The handler refreshes the selectors of the other page, so that page has to be built before the
  // user can edit a path.
  g_signal_connect(editor, "changed", G_CALLBACK(OnPathsChanged), &prefs);
  gtk_box_pack_start(GTK_BOX(column), editor, TRUE, TRUE, 0);

  GtkWidget* grid = gtk_grid_new();
  gtk_box_pack_start(GTK_BOX(column), grid, FALSE, FALSE, 16);
  for (int row = 0; row < 2; ++row) {
    const ToolRow& entry = kToolRows[row];
    GtkWidget* text = gtk_label_new(entry.label);
    gtk_widget_set_margin_end(text, 10);
    GtkWidget* chooser = choosers[row] =
        gtk_file_chooser_button_new(entry.title, GTK_FILE_CHOOSER_ACTION_OPEN);
    // The button shows "(None)" for a file that does not exist but would
    // still report it: a tool that has gone is not offered, so that what
    // Save stores is what the button shows.
    const char* path = gui.settings.GetString(entry.option);
    if (path && g_file_test(path, G_FILE_TEST_EXISTS))
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path);
    gtk_widget_set_hexpand(chooser, TRUE);
    gtk_grid_attach(GTK_GRID(grid), text, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), chooser, 1, row, 1, 1);
  }
  return page;
}

// Takes the widgets' state into the gui's settings in memory; writing the file is left to the
// caller. It must run while the dialog still exists.
void Store(Preferences& prefs, GtkWidget* const choosers[2]) {
  VL_GUI& gui = *prefs.gui;
  // The file name is stored whether or not its box is ticked, so switching a profile off does not
  // forget it.
  for (int row = 0; row < 4; ++row)
    gui.SetString(kProfileRows[row].profileoption,
                  profileselector_get_filename(PROFILESELECTOR(prefs.selectors[row])));
  for (int row = 0; row < 4; ++row)
    gui.SetInt(kProfileRows[row].activeoption,
               gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(prefs.checks[row])) ? 1 : 0);
  // Read from the gui, since OnPathsChanged has already put each edit there.
  gui.SetString("ProfilePath", gui.GetPaths().c_str());
  GdkRGBA colour;
  gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(prefs.alarm), &colour);
  gui.SetGamutAlarm(gamut_alarm_from_rgba(colour));
  for (int row = 0; row < 2; ++row) {
    // A newly allocated string, or null when no file is chosen; g_free accepts both.
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(choosers[row]));
    gui.settings.SetString(kToolRows[row].option, path);
    g_free(path);
  }
  // A tool or a profile found elsewhere now makes other results.
  gui.RecipeChanged();
}

}  // namespace

// Runs the dialog until it is answered. OK applies the choices to this run, Save also writes them
// to the settings file, and Cancel leaves the settings as they were.
void PreferencesDialog(GtkWindow* parent, VL_GUI& gui) {
  // The path editor changes the search path as the user works; Cancel puts
  // this back.
  const std::string savedpaths = gui.GetPaths();

  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "Preferences...", parent, GtkDialogFlags(0), "_Save", kResponseSave, "_Cancel",
      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 450, 350);
  GtkWidget* notebook = gtk_notebook_new();
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), notebook, TRUE,
                     TRUE, 0);

  // The signal handlers hold the address of this local, so the dialog must be destroyed before the
  // function returns.
  Preferences prefs{&gui, {}, {}, nullptr};
  GtkWidget* choosers[2] = {};
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), ColourManagementPage(prefs),
                           gtk_label_new("Colour Management"));
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), PathsPage(prefs, choosers),
                           gtk_label_new("Paths"));
  gtk_widget_show_all(dialog);

  // gtk_dialog_run keeps a close request from destroying the dialog, so another turn of the loop
  // shows the same widgets with the user's edits intact.
  for (;;) {
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == GTK_RESPONSE_OK || response == kResponseSave) {
      // Comes before SaveSettings, so that the file receives the new choices and not the old ones.
      Store(prefs, choosers);
      if (response == kResponseSave) {
        gui.SaveGeometry();
        // What was chosen holds for this run either way, as with OK.
        try {
          gui.SaveSettings();
        } catch (const VL_Error& error) {
          // A failed write is reported over the dialog, which then closes as it does after a
          // successful one.
          ErrorMessage(error.what(), dialog);
        }
      }
      break;
    }
    if (response == GTK_RESPONSE_CANCEL) {
      // Cleared first, because AddPath would otherwise add the old paths to the edited ones.
      // Nothing else needs undoing: the other choices stay in their widgets until Store runs.
      gui.ClearPaths();
      gui.AddPath(savedpaths.c_str());
      break;
    }
    // Closing through the window manager is not an answer.
  }
  gtk_widget_destroy(dialog);
}
