#pragma once
// The viewing conditions the Argyll tools know (CIECAM02 appearance: where
// the photo is judged and where the print is looked at), and "none".

#include <string>
#include <vector>

struct ViewingCondition {
  const char* code;     // what -c / -d take, or "none"
  const char* label;    // what the options dialog shows for it
  int shown;            // its place among the dialog's choices
  const char* name;     // the tools' own name for it
  const char* meaning;  // what it does to a print, for tooltips and help
};

// Argyll's enumerated conditions in the order its tools list them, then
// kNoViewingCondition.
const std::vector<ViewingCondition>& ViewingConditions();

// Passes no -c / -d: the tools use their defaults, which adapt nothing
// between screen and print.
inline constexpr const char* kNoViewingCondition = "none";

// Throws VL_Error("Unknown viewing condition 'XX': one of pc, pp, …, none")
// unless `value` is one of ViewingConditions() or one of Argyll's
// parameter:value forms ("s:d", "a:40", "w:0.33:0.34", …).
void CheckViewingCondition(const std::string& value);

// The tool argument for `value` after `flag` ("-c" or "-d"): none for
// kNoViewingCondition, else the flag and the value as one word.
std::vector<std::string> ViewingConditionArguments(const char* flag, const std::string& value);
