/*
 * Drives the progress window through real GTK widgets and checks what a long-running job gets back
 * from it. The job calls DoProgress repeatedly; each call updates the bar, and its result says
 * whether to carry on. Cancelling, by button or by Escape, turns that result false. The helpers
 * find the bar and message by widget type, so the tests need no access to the object's internals.
 */
#include "gui/progressbar.h"

#include <gtest/gtest.h>

#include <string>

#include "support/gtk_fixtures.h"

using namespace gtk_fixtures;

namespace {

GtkProgressBar* BarOf(GtkWidget* window) {
  return GTK_PROGRESS_BAR(FindWidget(window, [](GtkWidget* w) { return GTK_IS_PROGRESS_BAR(w); }));
}

// The message line: a label that is not part of a button.
GtkWidget* MessageOf(GtkWidget* window) {
  return FindWidget(window, [](GtkWidget* w) {
    // The Cancel button holds a label of its own, which a search by type alone could return
    // instead of the message.
    return GTK_IS_LABEL(w) && !GTK_IS_BUTTON(gtk_widget_get_parent(w));
  });
}

}  // namespace

TEST(ProgressBarTest, WindowWithMessageBarAndCancelButton) {
  GtkWidget* parent = ShowInWindow(gtk_label_new("main window"), 300, 200);
  {
    ProgressBar progress("Saving TIFF...", true, parent, false);
    GtkWidget* window = progress.GetWindow();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Progress...");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(window)), GTK_WINDOW(parent));
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(window)));
    EXPECT_TRUE(gtk_widget_get_visible(window));
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
    EXPECT_EQ(width, 150);
    EXPECT_EQ(height, 30);
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(window)), 10u);
    // This pointer is read again after SetMessage, so the new text has to arrive in this same
    // label.
    GtkWidget* label = MessageOf(window);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Saving TIFF...");
    EXPECT_EQ(gtk_label_get_justify(GTK_LABEL(label)), GTK_JUSTIFY_CENTER);

    // 50 of 100 gives the fraction 0.5.
    EXPECT_TRUE(progress.DoProgress(50, 100));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(BarOf(window)), 0.5);
    // Busy without a figure: the bar pulses and keeps its fraction.
    EXPECT_TRUE(progress.DoProgress(5, 0));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(BarOf(window)), 0.5);

    progress.SetMessage("Applying DeviceLink\nto image");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Applying DeviceLink\nto image");

    // The window manager cannot close it; its owner does.
    gtk_window_close(GTK_WINDOW(window));
    // The close request is delivered from the main loop, so visibility means nothing until events
    // have run.
    PumpEvents();
    EXPECT_TRUE(gtk_widget_get_visible(window));

    // A click on Cancel, handled among the events DoProgress runs, stops the work.
    GtkWidget* cancel = FindButton(window, "_Cancel");
    ASSERT_NE(cancel, nullptr);
    // The click is only queued here and fires once, when the next DoProgress call runs the loop.
    g_idle_add(
        [](gpointer button) {
          gtk_button_clicked(GTK_BUTTON(button));
          return G_SOURCE_REMOVE;
        },
        cancel);
    EXPECT_FALSE(progress.DoProgress(60, 100));
    // No second click is queued, so this shows that the cancellation lasts.
    EXPECT_FALSE(progress.DoProgress(61, 100));
  }
  {
    // Escape is its Cancel.
    ProgressBar progress("Generating Devicelink...", true, parent, false);
    EXPECT_TRUE(progress.DoProgress(0, 0));
    EXPECT_TRUE(PressKey(progress.GetWindow(), GDK_KEY_Escape));
    // The key press alone sets the state, before another DoProgress call.
    EXPECT_TRUE(progress.IsCancelled());
    EXPECT_FALSE(progress.DoProgress(0, 0));
  }
  // Destroyed with its owner.
  GList* toplevels = gtk_window_list_toplevels();
  // The one window left is the parent, as both progress windows went with their scopes.
  EXPECT_EQ(g_list_length(toplevels), 1u);
  // Frees the list only; the windows in it are not owned by it.
  g_list_free(toplevels);
  gtk_widget_destroy(parent);
}

TEST(ProgressBarTest, WithoutMessageOrCancelButton) {
  ProgressBar progress(nullptr, false, nullptr, true);
  GtkWidget* window = progress.GetWindow();
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(window)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(window)), nullptr);
  EXPECT_EQ(FindWidget(window, [](GtkWidget* w) { return GTK_IS_BUTTON(w); }), nullptr);
  progress.SetMessage("Rendering preview...");
  // With no label made at the start, setting a message must not create one.
  EXPECT_EQ(FindWidget(window, [](GtkWidget* w) { return GTK_IS_LABEL(w); }), nullptr);
  EXPECT_TRUE(progress.DoProgress(1, 1));
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(BarOf(window)), 1.0);
  // Without a Cancel button there is nothing for Escape to press.
  EXPECT_FALSE(PressKey(window, GDK_KEY_Escape));
  EXPECT_TRUE(progress.DoProgress(1, 1));
}
