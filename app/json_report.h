#pragma once
// --report=json: an image's report as one line of JSON, for scripts.

#include <string>

class DifferenceFigures;

// How a tool's result was come by for an image.
enum class ToolUse {
  Ran,      // the tool ran
  Cached,   // its result came from the devicelink cache
  Skipped,  // not needed: the devicelink came from the cache
};

struct ImageReport {
  std::string name;    // the image as named on the command line
  std::string output;  // the path of its output
  const DifferenceFigures* figures = nullptr;  // borrowed, not null
  std::string cachekey;  // the devicelink's; "" when the cache was not used
  ToolUse tiffgamut = ToolUse::Ran, collink = ToolUse::Ran;
  // Seconds per step: staging the image, the digest of its copy (the
  // cache's key), the gamut, the devicelink (without the gamut), converting
  // and writing the output (with the report's measuring, done in the same
  // pass), the report's figures after it.
  double stage = 0, digest = 0, gamut = 0, link = 0, convert = 0, measure = 0;
};

// The report as one JSON object on one line, with its "\n":
//   {"name":..., "output":..., "difference":{"mean":..., "p95":...,
//    "max":..., "percent_above_2":...}, "ink_max":{"normal":...,
//    "devicelink":...} or null, "cache_key":... or null,
//    "tools":{"tiffgamut":"ran"|"cached"|"skipped", "collink":...},
//    "seconds":{"stage":..., "digest":..., "tiffgamut":..., "collink":...,
//    "convert":..., "report":...}}
// The figures are the very numbers DifferenceFigures::Text prints (rounded
// as it rounds them), the seconds to the millisecond; the names are made
// printable (PrintableText) as on stderr, so that whatever bytes a file name
// holds, the line is valid UTF-8 and JSON.
std::string JSONReportLine(const ImageReport& report);

// `report` (an image's stdout: report lines) as it reads for an image its
// process knew as `given`, for one whose output moved after that process
// ended: each JSON line's "name" set to `name` and its "output" to `output`
// (when not empty), made printable, and a text line that begins with the
// name `given` begun with `name` instead; anything else stays as it is.
std::string ReportAs(const std::string& report, const std::string& given, const std::string& name,
                     const std::string& output);
