/*
 * Runs GTK 3 widgets on a virtual X server of the tests' own and drives them without a user.
 * StartPrivateDisplay has to succeed before the rest is used, since it redirects the environment,
 * starts the server and initialises GTK. Widgets are then mapped in a window, drawn into cairo
 * surfaces whose pixels can be read back, and fed synthetic pointer and key events. Blocking
 * dialogs are answered from a main-loop timer, which works through a queue of steps while
 * gtk_dialog_run spins its nested loop.
 */
#include "support/gtk_fixtures.h"

#include <cstdlib>
#include <memory>

#include "support/base_scratch.h"
#include "support/xvfb.h"

namespace gtk_fixtures {

namespace {

// Members are destroyed in reverse order, so the server goes before the home directory that the
// environment points to.
struct PrivateDisplay {
  ScratchDir home;
  XvfbServer server;
  std::string name;
};
// Null until the server has a name; PrivateHome and DisplayName dereference it unchecked.
std::unique_ptr<PrivateDisplay> display;

constexpr int kPollMilliseconds = 20;
// A dialog nobody answers ends the wait with this, so that a test fails
// instead of hanging in gtk_dialog_run.
constexpr gint64 kGiveUpMicroseconds = 20 * G_USEC_PER_SEC;

}  // namespace

bool StartPrivateDisplay() {
  // The home directory comes first: GLib reads HOME and the XDG variables once,
  // on first use, and keeps them.
  auto created = std::make_unique<PrivateDisplay>();
  const std::string& home = created->home.Path();
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  setenv("TMPDIR", home.c_str(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // Turns off only the bridge to the accessibility bus; the in-process accessible objects read by
  // ComboRowTooltips and AccessibleDescription still work.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  // A scale inherited from the desktop would multiply window sizes in pixels.
  unsetenv("GDK_SCALE");
  unsetenv("WAYLAND_DISPLAY");
  if (created->server.Name().empty()) return false;
  created->name = created->server.Name();
  setenv("DISPLAY", created->name.c_str(), 1);
  // Ownership moves to the static before GTK connects, so the server outlives this call for as
  // long as the connection is used.
  display = std::move(created);
  return gtk_init_check(nullptr, nullptr);
}

const std::string& PrivateHome() { return display->home.Path(); }
const std::string& DisplayName() { return display->name; }

void PumpEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// The condition is tested before the deadline, so one that already holds succeeds even with 0
// milliseconds. Events are handled one at a time to retest it after each, and an idle loop sleeps
// 1 ms rather than spinning.
bool PumpUntil(const std::function<bool()>& done, int milliseconds) {
  // Widened before multiplying: 3,000,000 ms is 3,000,000,000 µs, too large for a 32-bit int.
  const gint64 end = g_get_monotonic_time() + gint64(milliseconds) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
    else
      g_usleep(1000);
  }
  return true;
}

GtkWidget* ShowInWindow(GtkWidget* child, int width, int height, GdkScreen* screen) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (screen) gtk_window_set_screen(GTK_WINDOW(window), screen);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), child);
  gtk_widget_show_all(window);
  // Mapping and allocation happen in the main loop after show_all. The result is ignored, so the
  // window is returned even if the child never reaches the requested size.
  PumpUntil([&] {
    return gtk_widget_get_mapped(child) && gtk_widget_get_allocated_width(child) == width &&
           gtk_widget_get_allocated_height(child) == height;
  });
  PumpEvents();
  return window;
}

// The widget draws in its own units while the surface holds device pixels: 100 x 50 at scale 2
// gives 200 x 100 pixels. `background` is 0xRRGGBB, so 0x336699 becomes 0.2, 0.4, 0.6.
SurfacePtr RenderWidget(GtkWidget* widget, int scale, std::uint32_t background) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width * scale, height * scale));
  cairo_surface_set_device_scale(surface.get(), scale, scale);
  cairo_t* cr = cairo_create(surface.get());
  cairo_set_source_rgb(cr, ((background >> 16) & 255) / 255.0, ((background >> 8) & 255) / 255.0,
                       (background & 255) / 255.0);
  cairo_paint(cr);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  // Pending drawing must reach memory before PixelAt reads the data directly.
  cairo_surface_flush(surface.get());
  return surface;
}

namespace {

// Hands `event` (owned) to `widget`'s window as coming from the pointer.
void DeliverPointerEvent(GtkWidget* widget, GdkEvent* event) {
  // The widget must be realised. One without a window of its own yields its parent's, and event
  // coordinates are then relative to that.
  GdkWindow* window = gtk_widget_get_window(widget);
  // gdk_event_free drops a reference to the window, so the event needs its own.
  event->any.window = GDK_WINDOW(g_object_ref(window));
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
  // Dispatch is synchronous: handlers have run by the time this returns. GTK grabs apply as for
  // real input.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

void Scroll(GtkWidget* widget, GdkScrollDirection direction, double x, double y, guint state) {
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.direction = direction;
  event->scroll.x = x;
  event->scroll.y = y;
  event->scroll.state = state;
  DeliverPointerEvent(widget, event);
}

void Motion(GtkWidget* widget, double x, double y) {
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.x = x;
  event->motion.y = y;
  event->motion.time = GDK_CURRENT_TIME;
  DeliverPointerEvent(widget, event);
}

void Leave(GtkWidget* widget) {
  GdkEvent* event = gdk_event_new(GDK_LEAVE_NOTIFY);
  event->crossing.time = GDK_CURRENT_TIME;
  DeliverPointerEvent(widget, event);
}

// Coordinates are device pixels: at scale 2, widget point (10, 5) is pixel (20, 10). The stride is
// in bytes and may include padding, and the mask drops RGB24's unused top byte.
std::uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
  return row[x] & 0xffffff;
}

// Depth first, parent before children. gtk_container_forall also visits internal children, and
// since it can't be stopped early, `found` turns the remaining calls into no-ops.
GtkWidget* FindWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  struct Search {
    const std::function<bool(GtkWidget*)>* match;
    GtkWidget* found = nullptr;
  } search{&match};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (!s->found) s->found = FindWidget(child, *s->match);
      },
      &search);
  return search.found;
}

// Reads top-level rows only, and column 0 must hold strings. A null text becomes an empty entry,
// which keeps positions equal to row numbers.
std::vector<std::string> ComboRows(GtkComboBox* combo) {
  std::vector<std::string> rows;
  GtkTreeModel* model = gtk_combo_box_get_model(combo);
  GtkTreeIter iter;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
       more = gtk_tree_model_iter_next(model, &iter)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    rows.push_back(text ? text : "");
    g_free(text);
  }
  return rows;
}

std::vector<std::string> ComboRowTooltips(GtkComboBox* combo) {
  GtkWidget* menu = gtk_accessible_get_widget(GTK_ACCESSIBLE(gtk_combo_box_get_popup_accessible(combo)));
  std::vector<std::string> tooltips;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* item = items; item; item = item->next) {
    gchar* text = gtk_widget_get_tooltip_text(GTK_WIDGET(item->data));
    tooltips.push_back(text ? text : "");
    g_free(text);
  }
  g_list_free(items);
  return tooltips;
}

// The label must match exactly, including any mnemonic underscore: "_Save" is not "Save".
GtkWidget* FindButton(GtkWidget* root, const std::string& label) {
  return FindWidget(root, [&](GtkWidget* w) {
    if (!GTK_IS_BUTTON(w)) return false;
    const char* text = gtk_button_get_label(GTK_BUTTON(w));
    return text && label == text;
  });
}

std::vector<GtkWidget*> OpenDialogs() {
  std::vector<GtkWidget*> dialogs;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window)) dialogs.push_back(window);
  }
  // Frees only the list; the dialogs still belong to GTK.
  g_list_free(toplevels);
  return dialogs;
}

std::string AccessibleDescription(GtkWidget* widget) {
  const char* text = atk_object_get_description(gtk_widget_get_accessible(widget));
  return text ? text : "";
}

// The timer holds `this`, so the object must stay at its address until the destructor removes the
// source.
DialogAnswers::DialogAnswers(std::vector<Step> steps) : steps(std::move(steps)) {
  source = g_timeout_add(kPollMilliseconds, Poll, this);
}

DialogAnswers::~DialogAnswers() {
  if (source) g_source_remove(source);
}

// Takes at most one step per tick, in order, offering it to each visible dialog until one accepts.
// After the last step the timer ends, and later dialogs are left alone.
gboolean DialogAnswers::Poll(gpointer data) {
  auto* self = static_cast<DialogAnswers*>(data);
  if (self->next >= self->steps.size()) {
    // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep the destructor
    // from removing it again.
    self->source = 0;
    return G_SOURCE_REMOVE;
  }
  const gint64 now = g_get_monotonic_time();
  // Zero means not yet timed. The wait includes the time before a dialog appears, and every step
  // starts afresh.
  if (!self->waitingsince) self->waitingsince = now;
  for (GtkWidget* dialog : OpenDialogs()) {
    const std::string text = MessageText(dialog);
    if (self->steps[self->next](dialog)) {
      if (GTK_IS_MESSAGE_DIALOG(dialog)) self->messages.push_back(text);
      ++self->next;
      self->waitingsince = 0;
      return G_SOURCE_CONTINUE;
    }
  }
  // Giving up closes the visible dialogs but doesn't skip the step, which stays due for another
  // full wait.
  if (now - self->waitingsince > kGiveUpMicroseconds) {
    self->waitingsince = 0;
    for (GtkWidget* dialog : OpenDialogs()) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  }
  return G_SOURCE_CONTINUE;
}

DialogAnswers::Step Respond(int response) {
  return [response](GtkWidget* dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    return true;
  };
}

DialogAnswers::Step AnswerMessage(int response) {
  return [response](GtkWidget* dialog) {
    // Refusing keeps the step pending until a message dialog turns up.
    if (!GTK_IS_MESSAGE_DIALOG(dialog)) return false;
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    return true;
  };
}

// Works over several ticks: the first sets the choice and refuses, later ones accept once the
// chooser reports exactly `path`, because it loads folders asynchronously. `path` must therefore
// be spelled as GTK returns it, absolute and without a trailing slash.
DialogAnswers::Step ChooseFile(const std::string& path) {
  // Shared so that copies of the step agree on whether the choice was already made.
  auto asked = std::make_shared<bool>(false);
  return [path, asked](GtkWidget* dialog) {
    if (!GTK_IS_FILE_CHOOSER(dialog)) return false;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (!*asked) {
      *asked = true;
      const GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gchar* folder = g_path_get_dirname(path.c_str());
        gchar* name = g_path_get_basename(path.c_str());
        // A file to be saved may not exist yet, so it is given as folder and name:
        // "/tmp/a/out.png" becomes "/tmp/a" and "out.png".
        gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(folder);
        g_free(name);
      } else if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
        // A folder chooser with nothing selected answers with the folder it
        // shows; selecting the folder inside its parent instead depends on
        // the parent's listing, which may come late on a busy machine.
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
      } else {
        gtk_file_chooser_select_filename(chooser, path.c_str());
      }
      return false;
    }
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    const bool ready = chosen && path == chosen;
    g_free(chosen);
    if (ready) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return ready;
  };
}

std::string MessageText(GtkWidget* dialog) {
  if (!GTK_IS_MESSAGE_DIALOG(dialog)) return "";
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// Sends the event straight to `window`, past any grab, and returns whether a handler took it. The
// window must be realised.
bool PressKey(GtkWidget* window, guint keyval, GdkModifierType state) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // GTK's key bindings look at the hardware keycode too, so the first key producing `keyval` is
  // used; without one it stays 0.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(window)),
                                        keyval, &keys, &count) && count > 0)
    event->key.hardware_keycode = guint16(keys[0].keycode);
  g_free(keys);
  const gboolean handled = gtk_widget_event(window, event);
  gdk_event_free(event);
  return handled;
}

void WritePNG(const std::string& path, int width, int height, std::uint32_t colour) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // The fill colour is RGBA: 0x336699 becomes 0x336699ff.
  gdk_pixbuf_fill(pixbuf, (colour << 8) | 0xff);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

}  // namespace gtk_fixtures
