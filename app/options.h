#pragma once
// The command line: options that override settings for this run only.

class VL_Core;

// Applies the options of argv to core.settings (never to the file). -p and -o
// take effect only when the profile manager can open the named profile (the
// name is stored as given). Returns the index of the first image name; the
// parser moves options in front of them. Throws VL_Exit{0} after printing the
// version (-v) or the usage (-h), VL_Exit{2} after printing the usage for an
// unknown option or a missing argument, and VL_Error("Can't open profile")
// when -p or -o names a file that is not a profile.
int ParseOptions(VL_Core& core, int argc, char** argv);

// Writes the usage text to stderr, `invocation` being argv[0].
void PrintUsage(const char* invocation);
