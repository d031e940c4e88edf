#pragma once
// The window's progress reporter: a small "Progress..." window with an
// optional message, a bar and an optional Cancel button. DoProgress runs the
// pending GTK events, so the interface redraws (and the Cancel button can be
// pressed) while the main thread works; their handlers run inside it.

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "base/progress.h"

class ProgressBar : public Progress {
public:
  // `message` (nullptr for none) is copied; a window made without one never
  // shows one. `parent` (nullptr for none) is not owned; the window is
  // transient for its toplevel. Shows the window at once.
  ProgressBar(const char* message, bool cancellable, GtkWidget* parent, bool modal);
  ~ProgressBar() override;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Sets the bar to current / maximum (pulses it when maximum is 0), then runs
  // every pending event. False once Cancel has been pressed.
  bool DoProgress(int current, int maximum) override;
  // Shows `text` (nullptr clears it) when the window has a message line.
  void SetMessage(const char* text) override;

  // The progress window (owned), for callers that place it.
  GtkWidget* GetWindow() const { return window; }
  // What Cancel (or Escape in the window, when it has the button) does: every
  // later DoProgress answers false.
  void Cancel() { cancelled = true; }
  bool IsCancelled() const { return cancelled; }

private:
  static void OnCancel(GtkButton* button, gpointer data);
  static gboolean OnKeyPress(GtkWidget* window, GdkEventKey* event, gpointer data);

  std::optional<std::string> message;
  GtkWidget* window = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
  bool cancelled = false;
};
