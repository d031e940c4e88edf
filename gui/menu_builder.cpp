/*
 * Turns tables of actions and UI markup into GTK menu widgets. The methods that add actions fill a
 * map by name; AddUI then runs GLib's markup parser, whose start handler looks up each element's
 * action, builds or reuses the item at its path and pushes a level that the end handler pops.
 * Actions must therefore be registered before a definition that names them. The map of widgets
 * lasts from one AddUI to the next, which is how a later definition extends menus built earlier.
 */
#include "gui/menu_builder.h"

#include <cstring>
#include <vector>

#include "base/error.h"

// The state of one AddUI: the path of open elements and, per open menu, a
// separator waiting for the next item.
struct MenuBuilder::Parse {
  MenuBuilder* builder;
  struct Level {
    std::string path;
    GtkWidget* shell;  // the menu bar or menu items are added to; nullptr for <ui>
    bool separator = false;
  };
  // One level per open element, separators and plain items included, so the end handler can pop
  // without looking at the element's name. The last level is the parent of the element being
  // started. Separators and plain items have a null shell, so a menu, item or separator nested in
  // them is refused.
  std::vector<Level> levels;
};

namespace {

const char* Attribute(const gchar** names, const gchar** values, const char* wanted) {
  for (int i = 0; names[i]; ++i)
    if (std::strcmp(names[i], wanted) == 0) return values[i];
  return nullptr;
}

// Once a handler has set the error, GLib stops parsing and AddUI throws the message, so handlers
// return straight after calling this.
void Fail(GError** error, GMarkupParseContext* context, const std::string& text) {
  int line = 0;
  g_markup_parse_context_get_position(context, &line, nullptr);
  g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "Line %d: %s", line,
              text.c_str());
}

}  // namespace

void MenuBuilder::AddActions(const MenuActionEntry* entries, int count, gpointer userdata) {
  // Only the address of the entry is kept, so the table must outlive the builder. A name added
  // again replaces the earlier action, while items already built keep the callback they were
  // connected with.
  for (int i = 0; i < count; ++i) actions[entries[i].name] = Action{&entries[i], userdata};
}

void MenuBuilder::AddToggleActions(const MenuActionEntry* entries, int count, gpointer userdata) {
  for (int i = 0; i < count; ++i) actions[entries[i].name] = Action{&entries[i], userdata, true};
}

void MenuBuilder::AddRadioActions(const MenuActionEntry* entries, int count, gpointer userdata) {
  // The table's address is the key of the radio group, so a second call with the same table would
  // continue the same group.
  for (int i = 0; i < count; ++i) actions[entries[i].name] = Action{&entries[i], userdata, true, entries};
}

GtkWidget* MenuBuilder::GetWidget(const std::string& path) const {
  auto found = widgets.find(path);
  return found == widgets.end() ? nullptr : found->second;
}

void MenuBuilder::AddUI(const char* definition) {
  static const GMarkupParser parser = {
      // start_element
      [](GMarkupParseContext* context, const gchar* element, const gchar** names,
         const gchar** values, gpointer data, GError** error) {
        auto* parse = static_cast<Parse*>(data);
        MenuBuilder* self = parse->builder;
        if (std::strcmp(element, "ui") == 0 && parse->levels.empty()) {
          parse->levels.push_back({"", nullptr});
          return;
        }
        if (parse->levels.empty()) return Fail(error, context, "the definition must start with <ui>");
        Parse::Level& parent = parse->levels.back();

        if (std::strcmp(element, "menubar") == 0 && !parent.shell) {
          const char* name = Attribute(names, values, "name");
          std::string path = "/";
          path += name ? name : "menubar";
          // A bar made by an earlier definition is found here and reused, so naming 'MainMenu'
          // twice adds to the one widget at "/MainMenu".
          GtkWidget* bar = self->GetWidget(path);
          if (!bar) self->widgets[path] = bar = gtk_menu_bar_new();
          parse->levels.push_back({path, bar});
          return;
        }
        if (std::strcmp(element, "separator") == 0 && parent.shell) {
          // The flag has to be set before the push_back below, which may move the levels in memory
          // and leave `parent` dangling.
          parent.separator = true;
          parse->levels.push_back({parent.path, nullptr});
          return;
        }
        const bool menu = std::strcmp(element, "menu") == 0;
        if ((!menu && std::strcmp(element, "menuitem") != 0) || !parent.shell)
          return Fail(error, context, std::string("unexpected <") + element + ">");

        const char* actionname = Attribute(names, values, "action");
        auto found = actionname ? self->actions.find(actionname) : self->actions.end();
        if (found == self->actions.end())
          return Fail(error, context,
                      std::string("no action called '") + (actionname ? actionname : "") + "'");
        const MenuActionEntry& entry = *found->second.entry;
        const char* name = Attribute(names, values, "name");
        // The name attribute wins over the action's name: action 'Open' below "/MainMenu/FileMenu"
        // gets "/MainMenu/FileMenu/Open" unless it is named otherwise.
        const std::string path = parent.path + "/" + (name ? name : entry.name);

        GtkWidget* item = self->GetWidget(path);
        // An item that exists already is left as it is, and a waiting separator goes on waiting
        // for the next new item.
        if (!item) {
          // A separator shows only between two items of the same menu.
          GList* children = gtk_container_get_children(GTK_CONTAINER(parent.shell));
          const bool first = children == nullptr;
          g_list_free(children);
          // Drawing the separator only when an item follows drops a trailing one together with its
          // level, and two in a row merely set the same flag twice.
          if (parent.separator && !first)
            gtk_menu_shell_append(GTK_MENU_SHELL(parent.shell), gtk_separator_menu_item_new());
          parent.separator = false;

          const Action& action = found->second;
          if (action.radiogroup) {
            // The first lookup of a group inserts nullptr, which makes GTK start a new group;
            // later items join through the one stored last.
            GtkWidget*& member = self->radioitems[action.radiogroup];
            item = gtk_radio_menu_item_new_with_mnemonic_from_widget(
                member ? GTK_RADIO_MENU_ITEM(member) : nullptr, entry.label);
            member = item;
          } else {
            item = action.toggle ? gtk_check_menu_item_new_with_mnemonic(entry.label)
                                 : gtk_menu_item_new_with_mnemonic(entry.label);
          }
          if (entry.tooltip) gtk_widget_set_tooltip_text(item, entry.tooltip);
          if (entry.accelerator) {
            guint key = 0;
            GdkModifierType modifiers = GdkModifierType(0);
            gtk_accelerator_parse(entry.accelerator, &key, &modifiers);
            // GTK sets the key to 0 when it can't parse the accelerator; the item is then built
            // without a shortcut.
            if (key)
              gtk_widget_add_accelerator(item, "activate", self->accelgroup, key, modifiers,
                                         GTK_ACCEL_VISIBLE);
          }
          if (entry.callback)
            g_signal_connect(item, "activate", entry.callback, found->second.userdata);
          if (menu) gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), gtk_menu_new());
          gtk_menu_shell_append(GTK_MENU_SHELL(parent.shell), item);
          self->widgets[path] = item;
        }
        GtkWidget* shell = menu ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
        parse->levels.push_back({path, shell});
      },
      // end_element
      [](GMarkupParseContext*, const gchar*, gpointer data, GError**) {
        auto* parse = static_cast<Parse*>(data);
        if (!parse->levels.empty()) parse->levels.pop_back();
      },
      nullptr, nullptr, nullptr};

  Parse parse{this, {}};
  GMarkupParseContext* context =
      g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &parse, nullptr);
  GError* error = nullptr;
  // The second call catches markup that ends with elements still open. The length -1 means that
  // the text is null-terminated.
  const bool parsed = g_markup_parse_context_parse(context, definition, -1, &error) &&
                      g_markup_parse_context_end_parse(context, &error);
  g_markup_parse_context_free(context);
  if (!parsed) {
    // The message is copied before the GError that owns it is freed. Widgets built before the
    // error stay in the map and in their menus.
    std::string message = error ? error->message : "Can't read the menu definition";
    if (error) g_error_free(error);
    throw VL_Error(message);
  }
  // Paths with no second slash are the menu bars: "/MainMenu" qualifies, "/MainMenu/FileMenu"
  // doesn't. Showing a bar shows the items in it too, including those just added.
  for (auto& [path, widget] : widgets)
    if (path.find('/', 1) == std::string::npos) gtk_widget_show_all(widget);
}
