#pragma once
// Menus described as the window has always described them: tables of actions
// (name, label with mnemonic, accelerator, tooltip, callback) and small UI
// definitions in GtkUIManager's markup that lay them out, e.g.
//   "<ui><menubar name='MainMenu'><menu action='FileMenu'>
//    <menuitem action='Open'/><separator/>...</menu></menubar></ui>".
// Built from plain GtkMenuBar and GtkMenuItem widgets, so no deprecated API
// is involved. Widgets are found again by their UI paths, such as
// "/MainMenu/FileMenu/SaveTIFF".

#include <map>
#include <string>

#include <gtk/gtk.h>

struct MenuActionEntry {
  const char* name;
  const char* label;        // with a mnemonic, e.g. "_Open..."
  const char* accelerator;  // gtk_accelerator_parse form ("<control>O"); nullptr: none
  const char* tooltip;      // nullptr: none
  GCallback callback;       // void (*)(GtkMenuItem*, gpointer); nullptr: none
};

class MenuBuilder {
public:
  // Accelerators go to `accelgroup` (not owned), which the caller attaches
  // to its window.
  explicit MenuBuilder(GtkAccelGroup* accelgroup) : accelgroup(accelgroup) {}
  MenuBuilder(const MenuBuilder&) = delete;
  MenuBuilder& operator=(const MenuBuilder&) = delete;

  // Makes the `count` actions of `entries` (a static table) known by name;
  // their callbacks get `userdata`.
  void AddActions(const MenuActionEntry* entries, int count, gpointer userdata);
  // The same for actions that are switched on and off: their items are
  // check items, whose state the callbacks read.
  void AddToggleActions(const MenuActionEntry* entries, int count, gpointer userdata);
  // The same for actions of which one is chosen: their items are radio
  // items, one group per call, the first chosen at first.
  void AddRadioActions(const MenuActionEntry* entries, int count, gpointer userdata);
  // Builds the widgets a UI definition describes, adding to menu bars and
  // menus made by earlier definitions. Separators are shown only between
  // items, once. Throws VL_Error with the parser's message when the markup
  // is malformed or names an unknown action.
  void AddUI(const char* definition);
  // The widget at a UI path ("/MainMenu", "/MainMenu/FileMenu/Open"), or
  // nullptr. Owned by GTK; valid while its window lives.
  GtkWidget* GetWidget(const std::string& path) const;

private:
  struct Action {
    const MenuActionEntry* entry;
    gpointer userdata;
    bool toggle = false;
    const MenuActionEntry* radiogroup = nullptr;  // the first entry of its call
  };
  struct Parse;

  GtkAccelGroup* accelgroup;
  std::map<std::string, Action> actions;
  std::map<std::string, GtkWidget*> widgets;
  std::map<const MenuActionEntry*, GtkWidget*> radioitems;  // an item of each group built
};
