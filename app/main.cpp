// vellumine: prepares photographs for print through a devicelink built for
// each image by the Argyll tools.

#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>

#include "app/batch.h"
#include "app/options.h"
#include "base/error.h"
#include "base/info_output.h"
#include "base/printable_text.h"
#include "base/process_umask.h"
#include "base/spawn.h"
#include "gui/vl_gui.h"
#include "workflow/vl_core.h"

namespace {

// The settings file, then the command line's options over it.
CommandLine Configure(VL_Core& core, int argc, char** argv) {
  core.LoadSettings();
  return ParseOptions(core, argc, argv);
}

// What --g-fatal-warnings does under GTK, for a run that never starts it.
void MakeWarningsFatal() {
  const GLogLevelFlags mask = g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK));
  g_log_set_always_fatal(GLogLevelFlags(mask | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
}

}  // namespace

int main(int argc, char** argv) {
  // Read while this is the only thread: the toolkit and the worker pools
  // start others.
  ProcessUmask();
  InstallTerminationHandlers();
  // A write to a closed pipe (a report read by `head`, a tool that has gone)
  // fails as a write, rather than ending the run before its clean-up.
  std::signal(SIGPIPE, SIG_IGN);
  // GLib writes its debug and info messages to stdout, which holds only the report.
  g_log_writer_default_set_use_stderr(TRUE);

  // Which mode, read from the command line without GTK's own options: a
  // batch run (image names, --watch) never starts the toolkit, so that no
  // run and no -j or --watch child opens a display.
  std::vector<char*> words(argv, argv + argc + 1);
  int count = argc;
  char** rest = words.data();
  const bool fatalwarnings = TakeToolkitOptions(count, rest);
  const bool window = WindowRequested(count, rest);
  bool display = false;
  if (window) {
    // The check variant: without a display, the options are still read
    // before the window's error.
    display = gtk_init_check(&argc, &argv);
  } else {
    argc = count;
    argv = rest;
    if (fatalwarnings) MakeWarningsFatal();
  }
  std::setlocale(LC_ALL, "");
  // Settings floats are written with "%f" and read back with the C library:
  // a decimal comma would make the file unreadable in another locale.
  std::setlocale(LC_NUMERIC, "C");
  // Before the core, which already has things to say.
  SetQuiet(QuietRequested(argc, argv));
  // The window has no terminal to pass an option from when a launcher starts it.
  SetVerbose(VerboseRequested(argc, argv) || (window && g_strcmp0(g_getenv("VELLUMINE_VERBOSE"), "1") == 0));

  try {
    if (window) {
      // Options given without an image hold for the window's session.
      VL_GUI gui;
      Configure(gui, argc, argv);
      if (!display) {
        const char* name = gdk_get_display_arg_name();
        if (!name) name = g_getenv("DISPLAY");
        throw VL_Error(name && *name ? std::string("cannot open display: ") + name
                                     : std::string("cannot open display: DISPLAY is not set"));
      }
      gui.Run();
      return 0;
    }
    VL_Core core;
    const CommandLine line = Configure(core, argc, argv);
    RunBatch(core, std::vector<std::string>(argv + line.first, argv + argc), line, argv[0]);
    return 0;
  } catch (const VL_Exit& exit) {
    return exit.status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error: %s\n", PrintableText(error.what()).c_str());
    return 1;
  }
}
