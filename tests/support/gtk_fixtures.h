#pragma once
// Helpers for the window tests: running the main loop until something has
// happened, showing a widget in a real window, rendering it into an image
// surface to look at its pixels, finding widgets, answering the dialogs a
// call runs from a timeout, and small PNG files.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace gtk_fixtures {

// Starts a private Xvfb for the whole test program, with HOME and the XDG
// folders in a private scratch directory (set before GLib first reads them),
// and initialises GTK on it. Call once, from a gtest Environment's SetUp.
// Returns false (the tests then fail) when no display could be had.
bool StartPrivateDisplay();
// The private scratch directory that is HOME ($HOME/.cache is XDG_CACHE_HOME).
const std::string& PrivateHome();
// The X display name (":N").
const std::string& DisplayName();

// Runs pending events.
void PumpEvents();
// Runs the main loop until `done` holds or `milliseconds` pass; whether it held.
bool PumpUntil(const std::function<bool()>& done, int milliseconds = 5000);

// A new toplevel window of `width` x `height` holding `child`, shown and
// allocated. The caller destroys it.
GtkWidget* ShowInWindow(GtkWidget* child, int width, int height, GdkScreen* screen = nullptr);

struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
// The widget drawn (gtk_widget_draw) into an RGB image surface of its size
// times `scale`, with that device scale, over a background of `background`.
SurfacePtr RenderWidget(GtkWidget* widget, int scale = 1, std::uint32_t background = 0xff00ff);
// A wheel turned over `widget` at (x, y) with the modifiers `state`, as the
// pointer sends it.
void Scroll(GtkWidget* widget, GdkScrollDirection direction, double x, double y, guint state);
// The pointer moved to (x, y) of `widget`, as the server reports it.
void Motion(GtkWidget* widget, double x, double y);
// The pointer leaving `widget`.
void Leave(GtkWidget* widget);
// The colour 0xRRGGBB of a device pixel of an image surface.
std::uint32_t PixelAt(cairo_surface_t* surface, int x, int y);

// The first widget under `root` (itself included, internal children too) for
// which `match` holds, or nullptr.
GtkWidget* FindWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
// The button under `root` labelled `label` (mnemonics as written, "_Cancel").
GtkWidget* FindButton(GtkWidget* root, const std::string& label);
// The texts of a text combo box's rows, and the tooltips of the items of its
// popup menu, in row order.
std::vector<std::string> ComboRows(GtkComboBox* combo);
std::vector<std::string> ComboRowTooltips(GtkComboBox* combo);
// The visible toplevel dialogs, newest last.
std::vector<GtkWidget*> OpenDialogs();
// What a screen reader is told about `widget` besides its name ("" for
// nothing): its ATK description.
std::string AccessibleDescription(GtkWidget* widget);

// Answers dialogs that code under test runs modally. Each step waits (polling
// from a timeout) for a visible dialog for which it returns true once it has
// answered it (usually with gtk_dialog_response); steps run in order. The
// answerer must outlive the call that runs the dialogs.
class DialogAnswers {
public:
  using Step = std::function<bool(GtkWidget* dialog)>;
  explicit DialogAnswers(std::vector<Step> steps);
  ~DialogAnswers();
  DialogAnswers(const DialogAnswers&) = delete;
  DialogAnswers& operator=(const DialogAnswers&) = delete;
  // How many steps have answered.
  std::size_t Answered() const { return next; }
  // The "text" of every message dialog answered, in order.
  const std::vector<std::string>& Messages() const { return messages; }

private:
  static gboolean Poll(gpointer data);
  std::vector<Step> steps;
  std::size_t next = 0;
  std::vector<std::string> messages;
  gint64 waitingsince = 0;
  guint source = 0;
};
// Steps for the usual answers: any dialog, or only a message dialog (a file
// chooser may still be up while it checks the name it was given).
DialogAnswers::Step Respond(int response);
DialogAnswers::Step AnswerMessage(int response);
// For a file chooser: pick `path` (a file to open, a name to save, a folder),
// wait until the chooser reports it, then respond GTK_RESPONSE_ACCEPT.
DialogAnswers::Step ChooseFile(const std::string& path);
// The "text" of a message dialog ("" for other widgets).
std::string MessageText(GtkWidget* dialog);

// A key press delivered to the realized toplevel `window` as the keyboard
// would deliver it; whether a handler took it.
bool PressKey(GtkWidget* window, guint keyval, GdkModifierType state = GdkModifierType(0));

// A PNG of `width` x `height` filled with 0xRRGGBB, written by GdkPixbuf.
void WritePNG(const std::string& path, int width, int height, std::uint32_t colour);

}  // namespace gtk_fixtures
