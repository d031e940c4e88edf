/*
 * Turns the result of one image into a line of JSON, and rewrites such lines afterwards.
 * JSONReportLine builds a json-glib tree with the small Add helpers and passes its root to Line,
 * which serialises it through the recursive Write. ReportAs goes the other way first: it parses
 * finished lines, changes a few members and sends the tree through the same Line, so that both
 * give numbers the same form. Figures are rounded before they enter the tree, and no state
 * outlives a call.
 */
#include "app/json_report.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <glib.h>
#include <json-glib/json-glib.h>

#include "base/printable_text.h"
#include "pipeline/difference_figures.h"
#include "workflow/conversion_recipe.h"

namespace {

// `value` as `format` ("%.2f") prints it, read back: the text report's number.
double AsPrinted(double value, const char* format) {
  // Both calls use a decimal point in any locale. With "%.2f", 0.4249 becomes "0.42" and then the
  // double nearest to 0.42. A NaN survives the round trip and ends as null in Write.
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_strtod(g_ascii_formatd(text, sizeof text, format, value), nullptr);
}

const char* UseName(ToolUse use) {
  switch (use) {
    case ToolUse::Ran: return "ran";
    case ToolUse::Cached: return "cached";
    case ToolUse::Skipped: return "skipped";
  }
  return "ran";
}

void AddDouble(JsonBuilder* builder, const char* key, double value) {
  json_builder_set_member_name(builder, key);
  json_builder_add_double_value(builder, value);
}

void AddString(JsonBuilder* builder, const char* key, const std::string& value) {
  json_builder_set_member_name(builder, key);
  json_builder_add_string_value(builder, value.c_str());
}

// `value`, or null when it is "" (none, or not known).
void AddStringOrNull(JsonBuilder* builder, const char* key, const std::string& value) {
  // The builder wants the member's name before its value; every helper keeps that order, as must
  // code that calls the builder directly.
  json_builder_set_member_name(builder, key);
  if (value.empty())
    json_builder_add_null_value(builder);
  else
    json_builder_add_string_value(builder, value.c_str());
}

// What the conversion was asked to be: the target, collink's intent and
// viewing conditions, the ink controls.
void AddRecipe(JsonBuilder* builder, const ImageReport& report) {
  // May be null. Each member taken from it is then written as null rather than left out, so that a
  // reader finds the same keys either way.
  const ConversionRecipe* recipe = report.recipe;
  json_builder_set_member_name(builder, "target");
  json_builder_begin_object(builder);
  AddStringOrNull(builder, "description", PrintableText(report.targetdescription));
  AddStringOrNull(builder, "path", PrintableText(report.targetpath));
  json_builder_end_object(builder);
  AddStringOrNull(builder, "intent", recipe ? PrintableText(recipe->intent) : "");
  json_builder_set_member_name(builder, "viewing_conditions");
  json_builder_begin_object(builder);
  AddStringOrNull(builder, "source", recipe ? PrintableText(recipe->sourcevc) : "");
  AddStringOrNull(builder, "dest", recipe ? PrintableText(recipe->destvc) : "");
  json_builder_end_object(builder);
  json_builder_set_member_name(builder, "ink_limit");
  // Zero and negative limits count as no limit: 280 is written as 280, 0 as null.
  if (recipe && recipe->inklimit > 0)
    json_builder_add_int_value(builder, recipe->inklimit);
  else
    json_builder_add_null_value(builder);
  AddStringOrNull(builder, "black_generation", recipe ? PrintableText(recipe->blackgeneration) : "");
}

// `node` written to `text` as JSON. json-glib's generator writes every
// double with 17 significant digits (0.42 as 0.41999999999999998); the
// shortest form that reads back as the same double is what a reader of the
// line expects. Strings are still escaped by json-glib.
void Write(JsonNode* node, std::string& text) {
  // Containers are walked here rather than given to the generator whole, because a double nested
  // inside one would otherwise get the generator's digits.
  switch (json_node_get_node_type(node)) {
    case JSON_NODE_OBJECT: {
      JsonObject* object = json_node_get_object(node);
      // Members in the order they were added.
      g_autoptr(GList) members = json_object_get_members(object);
      text += '{';
      for (GList* member = members; member; member = member->next) {
        // The name belongs to the object; only the list around it is freed at the end of the
        // block.
        const char* name = static_cast<const char*>(member->data);
        if (member != members) text += ',';
        // Wrapped in a string node, the name takes the same path as a string value and is escaped
        // alike.
        g_autoptr(JsonNode) key = json_node_init_string(json_node_alloc(), name);
        Write(key, text);
        text += ':';
        Write(json_object_get_member(object, name), text);
      }
      text += '}';
      return;
    }
    case JSON_NODE_ARRAY: {
      text += '[';
      JsonArray* array = json_node_get_array(node);
      for (guint i = 0; i < json_array_get_length(array); ++i) {
        if (i) text += ',';
        Write(json_array_get_element(array, i), text);
      }
      text += ']';
      return;
    }
    case JSON_NODE_NULL:
      text += "null";
      return;
    case JSON_NODE_VALUE:
      break;
  }
  // Integers, booleans and strings go on to the generator below. A whole double such as 3.0 is
  // written as 3, which ReportAs reads back as an integer and writes as 3 again.
  if (json_node_get_value_type(node) == G_TYPE_DOUBLE) {
    const double value = json_node_get_double(node);
    char number[32];
    // The shortest form of a double takes at most 24 characters, so the buffer suffices. to_chars
    // ends the text with no null byte, hence the append up to `end`. It writes "nan" or "inf"
    // without an error, so finiteness needs its own test.
    const auto [end, error] = std::to_chars(number, number + sizeof number, value);
    // JSON has no NaN or infinity.
    if (error != std::errc() || !std::isfinite(value))
      text += "null";
    else
      text.append(number, end);
    return;
  }
  g_autoptr(JsonGenerator) generator = json_generator_new();
  json_generator_set_root(generator, node);
  gsize length = 0;
  g_autofree gchar* value = json_generator_to_data(generator, &length);
  text.append(value, length);
}

// `root` as one line of JSON with its "\n".
std::string Line(JsonNode* root) {
  // Line breaks inside strings are escaped by the generator, so the final "\n" is the only one.
  // ReportAs relies on this when it splits a report into lines.
  std::string text;
  Write(root, text);
  return text + "\n";
}

}  // namespace

std::string JSONReportLine(const ImageReport& report) {
  g_autoptr(JsonBuilder) builder = json_builder_new();
  json_builder_begin_object(builder);
  AddString(builder, "name", PrintableText(report.name));
  AddStringOrNull(builder, "output", PrintableText(report.output));
  // Unlike the members that become null, this one is absent without a failure, so its presence
  // alone tells a reader that the image failed.
  if (!report.error.empty()) AddString(builder, "error", PrintableText(report.error));
  AddRecipe(builder, report);

  // Missing figures mean a failure: the measured members become null, and the early return leaves
  // out "tools" and "seconds". The object must be closed before its root is fetched.
  if (!report.figures) {
    for (const char* key : {"difference", "ink_max", "cache_key"}) {
      json_builder_set_member_name(builder, key);
      json_builder_add_null_value(builder);
    }
    json_builder_end_object(builder);
    g_autoptr(JsonNode) root = json_builder_get_root(builder);
    return Line(root);
  }
  const DifferenceFigures& figures = *report.figures;
  json_builder_set_member_name(builder, "difference");
  json_builder_begin_object(builder);
  AddDouble(builder, "mean", AsPrinted(figures.Mean(), "%.2f"));
  AddDouble(builder, "p95", AsPrinted(figures.Percentile95(), "%.2f"));
  AddDouble(builder, "max", AsPrinted(figures.Largest(), "%.2f"));
  AddDouble(builder, "percent_above_2", AsPrinted(figures.PercentAbove2(), "%.1f"));
  json_builder_end_object(builder);

  json_builder_set_member_name(builder, "ink_max");
  if (const auto& ink = figures.LargestInk()) {
    json_builder_begin_object(builder);
    json_builder_set_member_name(builder, "normal");
    // Rounded before the cast, which alone would cut off the fraction: 279.6 gives 280, not 279.
    json_builder_add_int_value(builder, gint64(AsPrinted(ink->normal, "%.0f")));
    json_builder_set_member_name(builder, "devicelink");
    json_builder_add_int_value(builder, gint64(AsPrinted(ink->devicelink, "%.0f")));
    json_builder_end_object(builder);
  } else {
    json_builder_add_null_value(builder);
  }

  json_builder_set_member_name(builder, "cache_key");
  if (report.cachekey.empty())
    json_builder_add_null_value(builder);
  else
    json_builder_add_string_value(builder, report.cachekey.c_str());

  json_builder_set_member_name(builder, "tools");
  json_builder_begin_object(builder);
  AddString(builder, "tiffgamut", UseName(report.tiffgamut));
  AddString(builder, "collink", UseName(report.collink));
  json_builder_end_object(builder);

  json_builder_set_member_name(builder, "seconds");
  json_builder_begin_object(builder);
  // The keys are not all named as the fields: "tiffgamut" is `gamut`, "collink" is `link` and
  // "report" is `measure`. A time of 0.12345 is written as 0.123.
  AddDouble(builder, "stage", AsPrinted(report.stage, "%.3f"));
  AddDouble(builder, "digest", AsPrinted(report.digest, "%.3f"));
  AddDouble(builder, "tiffgamut", AsPrinted(report.gamut, "%.3f"));
  AddDouble(builder, "collink", AsPrinted(report.link, "%.3f"));
  AddDouble(builder, "convert", AsPrinted(report.convert, "%.3f"));
  AddDouble(builder, "report", AsPrinted(report.measure, "%.3f"));
  json_builder_end_object(builder);
  json_builder_end_object(builder);

  g_autoptr(JsonNode) root = json_builder_get_root(builder);
  return Line(root);
}

std::string ReportAs(const std::string& report, const std::string& given, const std::string& name,
                     const std::string& output, const std::string& original, const std::string& error) {
  // The ": " belongs to the prefix, so that the name "a.jpg" does not match a line that begins
  // "a.jpg.tif: ".
  const std::string textprefix = PrintableText(given) + ": ";
  std::string result;
  for (std::size_t at = 0; at < report.size();) {
    // `end` lies one past the newline, or at the report's end for a last line without one, so `at`
    // moves on in every round. "ab\ncd" gives "ab\n" and "cd".
    std::size_t end = report.find('\n', at);
    end = end == std::string::npos ? report.size() : end + 1;
    const std::string line = report.substr(at, end - at);
    at = end;
    // The parser owns the tree. The members are changed in place and written out before it is
    // freed at the end of the round.
    g_autoptr(JsonParser) parser = json_parser_new();
    JsonNode* root = json_parser_load_from_data(parser, line.c_str(), gssize(line.size()), nullptr)
                         ? json_parser_get_root(parser)
                         : nullptr;
    // Text that does not parse, and JSON that is no object, such as a bare number, are both
    // handled as text lines.
    if (!root || !JSON_NODE_HOLDS_OBJECT(root)) {
      result += line.rfind(textprefix, 0) == 0
                    ? PrintableText(name) + ": " + line.substr(textprefix.size())
                    : line;
      continue;
    }
    JsonObject* object = json_node_get_object(root);
    // "name" and "output" are replaced only where the line has them, though a null "output" does
    // count as present. "original" and "error" below are added when missing.
    if (json_object_has_member(object, "name"))
      json_object_set_string_member(object, "name", PrintableText(name).c_str());
    if (!output.empty() && json_object_has_member(object, "output"))
      json_object_set_string_member(object, "output", PrintableText(output).c_str());
    if (!original.empty())
      json_object_set_string_member(object, "original", PrintableText(original).c_str());
    if (!error.empty())
      json_object_set_string_member(object, "error", PrintableText(error).c_str());
    result += Line(root);
  }
  return result;
}
