/*
 * Reports the progress of work done on the main thread in a small window of its own. The
 * constructor builds and shows the window; the worker then calls DoProgress repeatedly, which
 * moves the bar and runs waiting events. Cancel and Escape set a flag from inside those events,
 * and DoProgress returns it inverted, so stopping is up to the caller.
 */
#include "gui/progressbar.h"

ProgressBar::ProgressBar(const char* message, bool cancellable, GtkWidget* parent, bool modal) {
  if (message) this->message = message;

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (parent) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(parent);
    // The topmost ancestor is a window only when the parent already sits in one; otherwise the
    // progress window stands alone.
    if (GTK_IS_WINDOW(toplevel)) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(toplevel));
  }
  gtk_window_set_modal(GTK_WINDOW(window), modal);
  gtk_window_set_title(GTK_WINDOW(window), "Progress...");
  gtk_window_set_default_size(GTK_WINDOW(window), 150, 30);
  // The window lives as long as its owner: closing it from the window manager
  // would leave the owner reporting into a destroyed widget.
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  gtk_widget_show(window);

  gtk_container_set_border_width(GTK_CONTAINER(window), 10);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);

  if (this->message) {
    label = gtk_label_new(this->message->c_str());
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_widget_show(label);
  }
  bar = gtk_progress_bar_new();
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_widget_show(bar);
  if (cancellable) {
    GtkWidget* button = gtk_button_new_with_mnemonic("_Cancel");
    g_signal_connect(button, "clicked", G_CALLBACK(OnCancel), this);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    gtk_widget_show(button);
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnKeyPress), this);
  }
  // An empty bar, and a first run of the events so that the window can be drawn before the work
  // starts.
  DoProgress(0, 1);
}

ProgressBar::~ProgressBar() { gtk_widget_destroy(window); }

bool ProgressBar::DoProgress(int current, int maximum) {
  // The casts keep the fraction: 3 of 4 gives 0.75, where integer division would give 0.
  if (maximum != 0)
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar),
                                  static_cast<float>(current) / static_cast<float>(maximum));
  else
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // Read after the events have run, so a Cancel pressed during this very call already gives false.
  return !cancelled;
}

void ProgressBar::SetMessage(const char* text) {
  if (text)
    message = text;
  else
    message.reset();
  if (label) gtk_label_set_text(GTK_LABEL(label), message ? message->c_str() : "");
}

void ProgressBar::OnCancel(GtkButton*, gpointer data) { static_cast<ProgressBar*>(data)->Cancel(); }

gboolean ProgressBar::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  static_cast<ProgressBar*>(data)->Cancel();
  return TRUE;
}
