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
#include "app/options.h"
#include "app/vl_core.h"
#include "devicelink/spawn.h"

int main(int argc, char** argv) {
  InstallTerminationHandlers();
  // The check variant: batch mode must run without a display.
  gtk_init_check(&argc, &argv);
  std::setlocale(LC_ALL, "");
  // Settings floats are written with "%f" and read back with the C library:
  // a decimal comma would make the file unreadable in another locale.
  std::setlocale(LC_NUMERIC, "C");

  try {
    VL_Core core;
    core.LoadSettings();
    const CommandLine line = ParseOptions(core, argc, argv);
    if (line.first >= argc) {
      // No window yet: with nothing to process there is nothing to do.
      PrintUsage(argv[0]);
      return 2;
    }
    RunBatch(core, std::vector<std::string>(argv + line.first, argv + argc), line, argv[0]);
    return 0;
  } catch (const VL_Exit& exit) {
    return exit.status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
}
