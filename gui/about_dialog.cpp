/*
 * Asks the configured collink for its version and shows it in a modal about dialog. The version
 * function starts the tool, waits for its output on a private main context under a time limit, and
 * returns the trimmed first line. Each way of getting no text ends in an empty string, which the
 * dialog turns into a line naming the path tried.
 */
#include "gui/about_dialog.h"

#include <gio/gio.h>

#include "base/version.h"
#include "gui/glib_ptr.h"

namespace {

// A tool that waits for input or hangs gets this long before it is killed.
constexpr guint kToolAnswerMilliseconds = 3000;

struct Answer {
  bool done = false;
  GText output;
};

}  // namespace

std::string argyll_version_line(const char* collink) {
  if (!collink || !*collink) return "";
  const gchar* argv[] = {collink, nullptr};
  GError* error = nullptr;
  // Its usage text goes to either stream, depending on the Argyll release.
  std::unique_ptr<GSubprocess, GObjectUnref> tool(g_subprocess_newv(
      argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                             G_SUBPROCESS_FLAGS_STDERR_MERGE),
      &error));
  if (!tool) {
    g_clear_error(&error);
    return "";
  }
  // Answered on a context of its own, so that no handler of the window runs
  // meanwhile.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::unique_ptr<GCancellable, GObjectUnref> cancellable(g_cancellable_new());
  // Lives on this stack frame while the callback writes to it, so the loop below may end only once
  // `done` is set.
  Answer answer;
  g_subprocess_communicate_utf8_async(
      tool.get(), "", cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        gchar* out = nullptr;
        // Fails after a cancel or on output that is not UTF-8; `output` then stays null, but
        // `done` is still set so the loop ends.
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr,
                                                 nullptr))
          answer->output.reset(out);
        answer->done = true;
      },
      &answer);
  // Attached by hand because g_timeout_add would use the default context, which the loop below
  // does not run.
  GSource* limit = g_timeout_source_new(kToolAnswerMilliseconds);
  g_source_set_callback(
      limit,
      [](gpointer cancel) {
        g_cancellable_cancel(G_CANCELLABLE(cancel));
        return G_SOURCE_REMOVE;
      },
      cancellable.get(), nullptr);
  g_source_attach(limit, context);
  while (!answer.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
  // Cancelling stops only the reading, not the process; without the kill, the wait below could
  // block on a hung tool.
  if (g_cancellable_is_cancelled(cancellable.get())) g_subprocess_force_exit(tool.get());
  g_subprocess_wait(tool.get(), nullptr, nullptr);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (!answer.output) return "";
  std::string text = answer.output.get();
  // Without a newline, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\n'));
  GText stripped(g_strstrip(g_strdup(text.c_str())));
  return stripped.get();
}

void AboutDialog(GtkWindow* parent, const char* collink) {
  const std::string argyll = argyll_version_line(collink);
  const std::string tools =
      argyll.empty() ? std::string("Argyll CMS: no collink found at ") +
                           (collink && *collink ? collink : "(none set)")
                     : "Argyll CMS: " + argyll;
  const std::string comments =
      "Prepares photographs for print through a devicelink made for each image.\n\n" + tools;
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, "vellumine");
  gtk_about_dialog_set_version(about, vellumine_version());
  gtk_about_dialog_set_comments(about, comments.c_str());
  // The installed program's icon; run from its build tree it has none.
  const bool icon = gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "vellumine");
  gtk_about_dialog_set_logo_icon_name(about, icon ? "vellumine" : nullptr);
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run returns on a response but leaves the dialog existing.
  gtk_widget_destroy(dialog);
}
