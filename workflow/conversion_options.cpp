/*
 * Builds the table of conversion options on first use, then finds an option's row by its setting
 * name or checks a value for it. The choices for viewing conditions and black generation are
 * copied from the lists of their own modules; the fixed ones are spelled out in the rows. Lookup
 * goes through the table, but the check compares setting names itself, so an option with a rule of
 * its own needs a row and a branch there.
 */
#include "workflow/conversion_options.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "formats/tiff/tiff_saver.h"
#include "workflow/ink_controls.h"
#include "workflow/viewing_conditions.h"

namespace {

// In the options dialog's order, which is not the tools' own.
std::vector<OptionChoice> ViewingConditionChoices() {
  // Pointers are sorted, which leaves the shared list in its own order. They are used after the
  // first loop, so that list has to outlive it.
  std::vector<const ViewingCondition*> shown;
  for (const ViewingCondition& condition : ViewingConditions()) shown.push_back(&condition);
  // Stable, so conditions with an equal `shown` keep the order of the list.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const ViewingCondition* a, const ViewingCondition* b) { return a->shown < b->shown; });
  std::vector<OptionChoice> choices;
  // OptionChoice holds bare pointers: the code and label strings must live as long as the static
  // table.
  for (const ViewingCondition* condition : shown) choices.push_back({condition->code, condition->label});
  return choices;
}

std::vector<OptionChoice> BlackGenerationChoices() {
  std::vector<OptionChoice> choices;
  for (const BlackGeneration& generation : BlackGenerations()) choices.push_back({generation.code, generation.label});
  return choices;
}

}  // namespace

const std::vector<ConversionOption>& ConversionOptions() {
  // Built once and never changed, so a reference ConversionOptionOf returns stays good until the
  // program exits.
  static const std::vector<ConversionOption> options = {
      {"ArgyllPath_TIFFGamut", 't', "tiffgamut-path", FlagValue::Text, "\t-t --tiffgamut-path\tPath to Argyll TIFFGamut utility\n", {}},
      {"ArgyllPath_ICCLink", 'l', "icclink-path", FlagValue::Text, "\t-l --icclink-path\tPath to Argyll ICCLink utility\n", {}},
      {"SourceVC", 's', "sourcevc", FlagValue::Text, "\t-s --sourcevc\t\tSource viewing conditions (Argyll two-letter code)\n",
       ViewingConditionChoices()},
      {"DestVC", 'd', "destvc", FlagValue::Text, "\t-d --destvc\t\tDestination viewing conditions (Argyll two-letter code)\n",
       ViewingConditionChoices()},
      {"TIFFCompression", 0, "compression", FlagValue::Choice, "\t   --compression\tOutput TIFF compression: none, lzw, deflate or zstd\n",
       {{"none", "None"}, {"lzw", "LZW"}, {"deflate", "Deflate"}, {"zstd", "Zstandard"}}},
      {"InkLimit", 0, "ink-limit", FlagValue::Number, "\t   --ink-limit\t\tTotal ink limit of a CMYK target in percent (0: none)\n", {}},
      {"BlackGeneration", 0, "black", FlagValue::Text,
       "\t   --black\t\tBlack generation of a CMYK target (t, e, z, h, x, r,\n"
       "\t\t\t\tp:... or q:... curve parameters, locus:...)\n",
       BlackGenerationChoices()},
      {"SaveLink", 0, "save-link", FlagValue::Switch,
       "\t   --save-link\t\tKeep each image's devicelink beside its output\n"
       "\t\t\t\tas NAME-targetted.icc\n",
       {}},
      {"Rotate", 0, "rotate", FlagValue::Switch,
       "\t   --rotate\t\tTurn the pixels as the image's orientation says\n"
       "\t\t\t\tand write them as stored upright\n",
       {}},
      // The first two end with a blank: the words are split off for collink.
      {"GamutMode", 0, nullptr, FlagValue::Text, nullptr,
       {{"-ql -g ", "Fastest, least accurate"},
        {"-ql -G ", "Faster, less accurate"},
        {"-qm -g", "Slower, more accurate"},
        {"-qm -G", "Slowest, most accurate"}}},
      {"JPEGQuality", 0, nullptr, FlagValue::Number, nullptr, {}},
      {"JPEGSubsampling", 0, nullptr, FlagValue::Choice, nullptr, {{"4:4:4", "4:4:4 (full colour detail)"}, {"4:2:0", "4:2:0 (smaller)"}}},
  };
  return options;
}

// Compares text, not pointers. A setting without a row, such as "Blur", ends in the exception.
const ConversionOption& ConversionOptionOf(const char* setting) {
  for (const ConversionOption& option : ConversionOptions())
    if (std::strcmp(option.setting, setting) == 0) return option;
  throw std::out_of_range(std::string("no conversion option ") + setting);
}

void CheckConversionOption(const char* setting, const std::string& value) {
  const std::string key = setting;
  // Only the throw matters, so what the checks return is dropped. An empty compression counts as
  // "none", as in ConversionRecipe::FromSettings. GamutMode, JPEGQuality and even an unknown
  // setting match no branch and pass unexamined.
  if (key == "SourceVC" || key == "DestVC")
    CheckViewingCondition(value);
  else if (key == "TIFFCompression")
    tiffsaver_compression(value.empty() ? "none" : value);
  else if (key == "InkLimit")
    ParseInkLimit(value);
  else if (key == "BlackGeneration")
    CheckBlackGeneration(value);
}
