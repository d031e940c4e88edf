#pragma once
// The press's ink controls handed to collink for a CMYK target: the total
// ink limit (-l, per cent) and the black generation (-k, or -K for the K
// locus form). Neither given leaves collink's command as it always was.

#include <string>
#include <vector>

// The largest total ink collink takes (four inks at 100 %).
inline constexpr int kMaxInkLimit = 400;

// The black generation choices, as --black and BlackGeneration take them.
struct BlackGeneration {
  const char* code;   // what follows -k
  const char* label;  // for the options dialog
};
// t, e, z, h, x and r in the order collink lists them.
const std::vector<BlackGeneration>& BlackGenerations();

// The value `text` of --ink-limit as a whole number. Throws
// VL_Error("Invalid ink limit 'TEXT': a total ink from 1 to 400 %, or 0 for
// none") unless it is one from 0 to kMaxInkLimit.
int ParseInkLimit(const std::string& text);

// Throws VL_Error as ParseInkLimit unless `percent` is from 0 (none) to
// kMaxInkLimit.
void CheckInkLimit(int percent);

// Throws VL_Error unless `value` is empty (none), one of BlackGenerations(),
// "p:" with five numbers or "q:" with ten (collink's curve parameters:
// start level, start point, end point and end level from 0 to 1, the shape
// from 0 to 2, joined by ':'), any of them optionally after "locus:".
// Messages: "Unknown black generation 'XX': one of t, e, z, h, x, r,
// p:STLE:STPO:ENPO:ENLE:SHAPE or q: with ten numbers, optionally after
// locus:" and "Black generation 'XX': p takes 5 numbers (start level, start
// point, end point, end level from 0 to 1, shape from 0 to 2)" (10 for q).
void CheckBlackGeneration(const std::string& value);

// True when `limit` (per cent, 0 for none) or `black` (empty for none) is
// given.
bool InkControlsGiven(int limit, const std::string& black);

// The collink words of `limit` and `black` ("-l", "240", "-k", "p", "0",
// ...), none when neither is given. For a target of colour space
// `targetspace` (IS_TYPE_*) other than CMYK none either: when some are
// given, a line saying they are not passed goes to stderr, once per process
// (InkControlsNotPassed).
std::vector<std::string> InkArguments(int limit, const std::string& black, int targetspace);

// The line InkArguments writes for a target that is not CMYK, once per
// process.
void InkControlsNotPassed();
