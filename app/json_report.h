#pragma once
// --report=json: an image's report as one line of JSON, for scripts.

#include <string>

class DifferenceFigures;
struct ConversionRecipe;

// How a tool's result was come by for an image.
enum class ToolUse {
  Ran,      // the tool ran
  Cached,   // its result came from the devicelink cache
  Skipped,  // not needed: the devicelink came from the cache
};

struct ImageReport {
  std::string name;    // the image as named on the command line
  std::string output;  // the path of its output; "" when none was written
  // Why the image failed; "" when it did not.
  std::string error;
  // The conversion asked for (borrowed, may be null: not known), and its
  // target profile's description and path ("" when unknown).
  const ConversionRecipe* recipe = nullptr;
  std::string targetdescription, targetpath;
  const DifferenceFigures* figures = nullptr;  // borrowed; null for a failure
  std::string cachekey;  // the devicelink's; "" when the cache was not used
  ToolUse tiffgamut = ToolUse::Ran, collink = ToolUse::Ran;
  // Seconds per step: staging the image, the digest of its copy (the
  // cache's key), the gamut, the devicelink (without the gamut), converting
  // and writing the output (with the report's measuring, done in the same
  // pass), the report's figures after it.
  double stage = 0, digest = 0, gamut = 0, link = 0, convert = 0, measure = 0;
};

// The report as one JSON object on one line, with its "\n":
//   {"name":..., "output":... or null, ["error":...,]
//    "target":{"description":..., "path":...}, "intent":...,
//    "viewing_conditions":{"source":..., "dest":...}, "ink_limit":... or
//    null, "black_generation":... or null, "difference":{"mean":..., "p95":...,
//    "max":..., "percent_above_2":...}, "ink_max":{"normal":...,
//    "devicelink":...} or null, "cache_key":... or null,
//    "tools":{"tiffgamut":"ran"|"cached"|"skipped", "collink":...},
//    "seconds":{"stage":..., "digest":..., "tiffgamut":..., "collink":...,
//    "convert":..., "report":...}}
// A failure has its "error" and what is known: the recipe's members (null
// when not known), "difference", "ink_max" and "cache_key" null, and no
// "tools" or "seconds".
// The figures are the very numbers DifferenceFigures::Text prints (rounded
// as it rounds them), the seconds to the millisecond; the names are made
// printable (PrintableText) as on stderr, so that whatever bytes a file name
// holds, the line is valid UTF-8 and JSON.
std::string JSONReportLine(const ImageReport& report);

// `report` (an image's stdout: report lines) as it reads for an image its
// process knew as `given`, for one whose output moved after that process
// ended: each JSON line's "name" set to `name` and its "output" to `output`
// (when not empty), made printable, its "original" set to `original` (the
// image's own final path, when not empty) and its "error" to `error` (the
// failure as this process words it, when not empty); a text line that begins with the name
// `given` begun with `name` instead; anything else stays as it is.
std::string ReportAs(const std::string& report, const std::string& given, const std::string& name,
                     const std::string& output, const std::string& original = {},
                     const std::string& error = {});
