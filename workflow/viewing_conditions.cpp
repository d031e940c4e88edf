/*
 * Holds the table of viewing conditions, checks a value against it and builds the tool argument
 * for a value. A value passes as a code of the table or, failing that, as a parameter form judged
 * by its characters alone. Building the argument checks nothing, so the check has to run first if
 * an unknown value is to be reported here.
 */
#include "workflow/viewing_conditions.h"

#include <cctype>

#include "base/error.h"

const std::vector<ViewingCondition>& ViewingConditions() {
  // Built at the first call and kept until the program ends, so the returned reference stays
  // valid. The third field holds 0 to 13, each once, independently of the row order: "pp" is the
  // second row but has place 0. A new row needs a place of its own.
  static const std::vector<ViewingCondition> conditions = {
      {"pc", "Critical print evaluation environment", 10,
       "Critical print evaluation environment (ISO-3664 P1)",
       "A print in a bright viewing booth (2000 lux)"},
      {"pp", "Practical Reflection Print", 0,
       "Practical Reflection Print (ISO-3664 P2)",
       "A print under ordinary good light (500 lux): the usual print destination"},
      {"pe", "Print evaluation environment", 1,
       "Print evaluation environment (CIE 116-1995)", "A print in a typical evaluation room"},
      {"pm", "Print evaluation with partial mid-tone adaptation", 11,
       "Print evaluation with partial Mid-tone adapation",
       "A print in an evaluation room, the eye partly adapted to the mid-tones"},
      {"mb", "Monitor in bright work environment", 3,
       "Monitor in bright work environment", "A screen in a bright office"},
      {"mt", "Monitor in typical work environment", 2,
       "Monitor in typical work environment", "A screen in an ordinary office"},
      {"md", "Monitor in darkened work environment", 4,
       "Monitor in darkened work environment",
       "A screen in a dim room, as photo editing is done: from here to a print (pp) "
       "the print comes out lighter, by design, so that it looks as the screen did"},
      {"jm", "Projector in dim environment", 5,
       "Projector in dim environment", "A projected picture in a dim room"},
      {"jd", "Projector in dark environment", 6,
       "Projector in dark environment", "A projected picture in a dark room"},
      {"tv", "Television/Film Studio", 12,
       "Television/Film Studio", "A studio monitor"},
      {"pcd", "Photo CD - original scene outdoors", 7,
       "Photo CD - original scene outdoors", "The scene itself, outdoors (Photo CD)"},
      {"ob", "Original scene - Bright Outdoors", 8,
       "Original scene - Bright Outdoors", "The scene itself, in bright daylight"},
      {"cx", "Cut Sheet Transparencies on a viewing box", 9,
       "Cut Sheet Transparencies on a viewing box", "A slide on a light box"},
      {kNoViewingCondition, "None (no adaptation)", 13, "None",
       "No viewing conditions given: nothing is adapted between the photo's and the print's "
       "surroundings (as the same code on both sides)"},
  };
  return conditions;
}

namespace {

// Argyll's parameter:value changes: a letter, a colon, then numbers (or
// the surround letter) separated by colons.
bool IsParameterForm(const std::string& value) {
  static const std::string kParameters = "swablfghm";
  // The size is tested first so that both characters exist; it also refuses "s:", which has
  // nothing after the colon.
  if (value.size() < 3 || value[1] != ':' || kParameters.find(value[0]) == std::string::npos)
    return false;
  for (std::size_t i = 2; i < value.size(); ++i) {
    // isalnum is undefined for a negative char, which a byte above 127 can be, hence the cast.
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (!std::isalnum(c) && c != '.' && c != ':' && c != '-' && c != '+') return false;
  }
  return true;
}

}  // namespace

void CheckViewingCondition(const std::string& value) {
  std::string codes;
  // The list for the message grows during the search and is used only when no row matched, so it
  // is complete by then.
  for (const ViewingCondition& condition : ViewingConditions()) {
    if (value == condition.code) return;
    codes += codes.empty() ? "" : ", ";
    codes += condition.code;
  }
  if (IsParameterForm(value)) return;
  throw VL_Error("Unknown viewing condition '" + value + "': one of " + codes);
}

std::vector<std::string> ViewingConditionArguments(const char* flag, const std::string& value) {
  if (value == kNoViewingCondition) return {};
  // "-c" and "pp" give the single word "-cpp".
  return {flag + value};
}
