#pragma once
// The devicelink and output options, each described once: its setting, its
// command-line flag, the choices the window and the completion offer with
// their labels, and the help the usage text gives. The parser, the usage
// text, the options dialog and the checks read this table; the manual page
// and the bash completion are tested against it.

#include <string>
#include <vector>

struct OptionChoice {
  const char* value;  // as the setting and the flag take it
  const char* label;  // what the window shows for it
};

// How the command line takes a flag's value.
enum class FlagValue {
  Text,    // stored as given, checked with the run's recipe
  Choice,  // refused at once, with the usage text, unless CheckConversionOption passes it
  Number,  // a whole number that CheckConversionOption passes, else its VL_Error
  Switch,  // no value: the flag sets the setting to 1
};

struct ConversionOption {
  const char* setting;  // its key in [VLSettings]
  char letter;          // its short flag, 0 for none
  const char* flag;     // its long flag without "--", nullptr for none
  FlagValue value;
  const char* usage;    // its lines of the usage text, nullptr for none
  // The values offered, in the window's order; empty for a path or a
  // number. Other values may be allowed as well (CheckConversionOption).
  std::vector<OptionChoice> choices;
};

// Every option, in the order of the usage text.
const std::vector<ConversionOption>& ConversionOptions();

// The option of `setting`. Throws std::out_of_range for a setting that is
// none of them.
const ConversionOption& ConversionOptionOf(const char* setting);

// Throws the option's own VL_Error when `value` is no value of the option
// of `setting` (viewing conditions: CheckViewingCondition; TIFFCompression:
// tiffsaver_compression; InkLimit: ParseInkLimit; BlackGeneration:
// CheckBlackGeneration); any value passes for the others.
void CheckConversionOption(const char* setting, const std::string& value);
