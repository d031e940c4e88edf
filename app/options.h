#pragma once
// The command line: options that override settings for this run only.

#include <cstdio>
#include <string>
#include <vector>

class VL_Core;

struct CommandLine {
  int first = 0;  // argv index of the first image name
  int jobs = 1;   // -j: images processed at once; 0: one per core
  bool report = false;  // --report: each image's difference from a normal conversion on stdout
  bool json = false;    // --report=json: that report as one JSON object per image
  bool quiet = false;   // -q: no informational lines (SetQuiet)
  std::string outputdir;  // -O: the folder of the outputs; empty: beside each image
  std::string watchdir;   // --watch: the hot folder; empty: none
  // The options that took effect on the settings, --report, --no-cache, -q,
  // --verbose and -O, as words
  // ("-t", "/opt/tg", ...): given to another vellumine, they set up the same
  // run for its images.
  std::vector<std::string> applied;
};

// Applies the options of argv to core.settings (never to the file), and
// --no-cache to core.useLinkCache. -p and -o
// must name a profile the profile manager can open (the name is stored as
// given); one that finds no file throws VL_Error("Can't open profile NAME:
// No such file or directory") before any work. The parser moves options in front of the image
// names. Throws VL_Exit{0} after printing the version (-v, stderr) or the usage
// (-h, stdout),
// VL_Exit{2} after printing the usage for an unknown option, a missing
// argument, a -j that is no number from 0 up, a --compression that names
// no compression or a --report= other than json (after a line saying why), VL_Error("Can't open profile")
// when -p or -o names a file that is not a profile, and what ParseInkLimit
// throws for an --ink-limit that is none. --black is checked later, with
// the run's recipe (ConversionRecipe::CheckForBatch).
CommandLine ParseOptions(VL_Core& core, int argc, char** argv);

// Whether argv asks for quiet mode (-q, --quiet), read before anything
// else so that quiet mode holds from the first line on. Prints nothing and
// leaves argv as it is.
bool QuietRequested(int argc, char** argv);

// Whether argv asks for the developer's trace (--verbose), read as
// QuietRequested is.
bool VerboseRequested(int argc, char** argv);

// Whether argv asks for the window: it names no image and no --watch folder,
// as ParseOptions reads it, and holds no -h, -v or option the parser
// refuses, with which ParseOptions ends the run before any window. Read
// before anything else, so that no other run starts the toolkit; prints
// nothing and leaves argv as it is. GTK's own options must be out of argv
// first (TakeToolkitOptions).
bool WindowRequested(int argc, char** argv);

// Takes GTK's own options (--display, --class, --name, --gtk-module with
// their values, --g-fatal-warnings) out of `argc` and `argv` as gtk_init
// would, with GLib's parser as GTK has it, but without starting the toolkit
// or opening a display. `argv` is a copy of main's, ending in nullptr.
// Returns whether --g-fatal-warnings was among them.
bool TakeToolkitOptions(int& argc, char**& argv);

// Writes the usage text to `to`: stdout for --help, stderr after a usage error.
void PrintUsage(std::FILE* to);
