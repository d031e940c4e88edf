/*
 * Checks the ink limit and black generation and turns them into separate collink arguments. The
 * Check functions and ParseInkLimit throw on bad values, while InkArguments only splits and passes
 * on what it gets, so checking has to come first. CheckBlackGeneration and InkArguments share
 * ChoiceWords, so the words that were checked are the words that are passed. The only state is the
 * flag that limits the warning to one per process.
 */
#include "workflow/ink_controls.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "cms/pixel_type.h"

namespace {

constexpr char kLocus[] = "locus:";
constexpr std::size_t kCurveParameters = 5;

// Empty parts are kept ("p::1" gives "p", "" and "1"), so a missing number is refused later
// instead of shifting the others. The result has at least one part, even for empty text, which
// makes words[0] valid for callers.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// A whole decimal number, nothing before or after it (from_chars ignores the
// locale, as collink's reading of its arguments does not matter here).
bool ParseNumber(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  // from_chars also accepts "inf" and "nan", hence isfinite; the test on `last` refuses trailing
  // text as in "0.5x".
  return error == std::errc() && last == end && std::isfinite(value);
}

// The curve parameters of p (one set) or q (two), shape last in each.
bool CurveParametersFit(const std::vector<std::string>& words, std::size_t sets) {
  if (words.size() != 1 + sets * kCurveParameters) return false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    double value;
    // Word 0 is the letter, so the shapes fall at words 5 and 10, the multiples of five, and may
    // reach 2; the others stop at 1.
    const double top = i % kCurveParameters == 0 ? 2.0 : 1.0;
    if (!ParseNumber(words[i], value) || value < 0.0 || value > top) return false;
  }
  return true;
}

// The choice after an optional "locus:", split into collink's words.
std::vector<std::string> ChoiceWords(const std::string& value, bool& locus) {
  locus = value.rfind(kLocus, 0) == 0;
  // sizeof counts the closing NUL, so six characters are dropped: "locus:z" leaves "z".
  return Split(locus ? value.substr(sizeof kLocus - 1) : value, ':');
}

}  // namespace

const std::vector<BlackGeneration>& BlackGenerations() {
  static const std::vector<BlackGeneration> choices = {
      {"t", "Transfer K from the source"},
      {"e", "Retain K of the target's table"},
      {"z", "Zero K"},
      {"h", "Half K"},
      {"x", "Maximum K"},
      {"r", "Ramp K"},
  };
  return choices;
}

int ParseInkLimit(const std::string& text) {
  int percent = -1;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, percent);
  // Empty text, a leading "+", a fraction such as "240.5" and a number too large for int all fail
  // here, as does anything outside the range.
  if (error != std::errc() || last != end || percent < 0 || percent > kMaxInkLimit)
    throw VL_Error("Invalid ink limit '" + text + "': a total ink from 1 to " + std::to_string(kMaxInkLimit) +
                   " %, or 0 for none");
  return percent;
}

// Goes through text so that the range and the message are kept in one place.
void CheckInkLimit(int percent) { ParseInkLimit(std::to_string(percent)); }

void CheckBlackGeneration(const std::string& value) {
  // Only a wholly empty value means none; "locus:" alone splits into one empty word and ends in
  // the last throw.
  if (value.empty()) return;
  bool locus;
  const std::vector<std::string> words = ChoiceWords(value, locus);
  const std::string& choice = words[0];
  if (choice == "p" || choice == "q") {
    const std::size_t sets = choice == "p" ? 1 : 2;
    if (CurveParametersFit(words, sets)) return;
    throw VL_Error("Black generation '" + value + "': " + choice + " takes " +
                   std::to_string(sets * kCurveParameters) +
                   " numbers (start level, start point, end point, end level from 0 to 1, shape from 0 to 2)");
  }
  std::string codes;
  for (const BlackGeneration& generation : BlackGenerations()) {
    // The size test refuses a plain code with parameters, such as "t:0".
    if (words.size() == 1 && choice == generation.code) return;
    codes += generation.code;
    codes += ", ";
  }
  throw VL_Error("Unknown black generation '" + value + "': one of " + codes +
                 "p:STLE:STPO:ENPO:ENLE:SHAPE or q: with ten numbers, optionally after " + kLocus);
}

void InkControlsNotPassed() {
  static std::atomic<bool> said{false};
  // exchange sets the flag and returns its old value in one step, so only one of several threads
  // prints.
  if (said.exchange(true)) return;
  std::fputs("Warning: the ink limit and black generation apply to CMYK targets only; not passed to "
             "collink for the RGB target\n",
             stderr);
  std::fflush(stderr);
}

bool InkControlsGiven(int limit, const std::string& black) { return limit != 0 || !black.empty(); }

std::vector<std::string> InkArguments(int limit, const std::string& black, int targetspace) {
  if (!InkControlsGiven(limit, black)) return {};
  if (targetspace != IS_TYPE_CMYK) {
    InkControlsNotPassed();
    return {};
  }
  std::vector<std::string> words;
  if (limit) words.insert(words.end(), {"-l", std::to_string(limit)});
  if (!black.empty()) {
    bool locus;
    std::vector<std::string> choice = ChoiceWords(black, locus);
    // With limit 300 and "locus:p:0:0:1:1:0.5" the words are -l 300 -K p 0 0 1 1 0.5; the prefix
    // survives only as the capital K.
    words.push_back(locus ? "-K" : "-k");
    words.insert(words.end(), choice.begin(), choice.end());
  }
  return words;
}
