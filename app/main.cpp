// vellumine: prepares photographs for print through a devicelink built for
// each image by the Argyll tools.

#include <clocale>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/batch.h"
#include "base/error.h"
#include "base/info_output.h"
#include "base/process_umask.h"
#include "app/options.h"
#include "base/printable_text.h"
#include "workflow/vl_core.h"
#include "base/spawn.h"
#include "gui/vl_gui.h"

int main(int argc, char** argv) {
  // Read while this is the only thread: the toolkit and the worker pools
  // start others.
  ProcessUmask();
  InstallTerminationHandlers();
  // The check variant: batch mode must run without a display.
  const bool display = gtk_init_check(&argc, &argv);
  std::setlocale(LC_ALL, "");
  // Settings floats are written with "%f" and read back with the C library:
  // a decimal comma would make the file unreadable in another locale.
  std::setlocale(LC_NUMERIC, "C");
  // Before the core, which already has things to say.
  SetQuiet(QuietRequested(argc, argv));

  try {
    // The window's application object in both modes; batch mode uses only
    // its core.
    VL_GUI core;
    core.LoadSettings();
    const CommandLine line = ParseOptions(core, argc, argv);
    if (line.first >= argc && line.watchdir.empty()) {
      if (!display) {
        const char* name = gdk_get_display_arg_name();
        if (!name) name = g_getenv("DISPLAY");
        throw VL_Error(name && *name ? std::string("cannot open display: ") + name
                                     : std::string("cannot open display: DISPLAY is not set"));
      }
      core.Run();
      return 0;
    }
    RunBatch(core, std::vector<std::string>(argv + line.first, argv + argc), line, argv[0]);
    return 0;
  } catch (const VL_Exit& exit) {
    return exit.status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error: %s\n", PrintableText(error.what()).c_str());
    return 1;
  }
}
