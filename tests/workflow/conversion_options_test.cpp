// The options' table against what documents them: the manual page names
// every flag and setting of the table and lists the choices where it lists
// any, the bash completion offers every flag and, after a flag with choices,
// each of them; the checks the table names take its choices.

#include "workflow/conversion_options.h"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(VELLUMINE_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The manual's source with roff's escaped hyphens plain.
std::string Manual() { return std::regex_replace(ReadSource("packaging/vellumine.1"), std::regex(R"(\\-)"), "-"); }

// The part of `text` from the line starting `from` to the next line starting
// with ".SH".
std::string Section(const std::string& text, const std::string& from) {
  const std::size_t start = text.find("\n" + from);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find("\n.SH", start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The words of the macro lines (.B, .BR, .BI) of `text`, quotes and commas
// taken for blanks.
std::set<std::string> MacroWords(const std::string& text) {
  std::set<std::string> words;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".B ", 0) != 0 && line.rfind(".BR ", 0) != 0 && line.rfind(".BI ", 0) != 0) continue;
    for (char& c : line)
      if (c == '"' || c == ',') c = ' ';
    std::istringstream in(line.substr(line.find(' ')));
    for (std::string word; in >> word;) words.insert(word);
  }
  return words;
}

bool HasWord(const std::string& text, const std::string& word) {
  return std::regex_search(text, std::regex("(^|[^A-Za-z_-])" + word + "([^A-Za-z_-]|$)"));
}

// The settings whose choices the manual lists.
const std::set<std::string> kListedChoices = {"SourceVC", "DestVC", "TIFFCompression", "BlackGeneration",
                                              "JPEGSubsampling"};

}  // namespace

TEST(ConversionOptions, TheManualNamesEveryFlagSettingAndListedChoice) {
  const std::string manual = Manual();
  const std::string options = Section(manual, ".SH OPTIONS");
  const std::string settings = Section(manual, ".SH SETTINGS FILE");
  ASSERT_FALSE(options.empty());
  ASSERT_FALSE(settings.empty());
  const std::set<std::string> optionwords = MacroWords(options), settingwords = MacroWords(settings);
  for (const ConversionOption& option : ConversionOptions()) {
    SCOPED_TRACE(option.setting);
    EXPECT_TRUE(HasWord(settings, option.setting));
    if (option.flag) {
      EXPECT_TRUE(HasWord(options, std::string("--") + option.flag));
    }
    if (option.letter) {
      EXPECT_TRUE(HasWord(options, std::string("-") + option.letter));
    }
    if (!kListedChoices.count(option.setting)) continue;
    ASSERT_FALSE(option.choices.empty());
    for (const OptionChoice& choice : option.choices)
      EXPECT_TRUE((option.flag ? optionwords : settingwords).count(choice.value)) << choice.value;
  }
}

TEST(ConversionOptions, TheCompletionOffersEveryFlagAndItsChoices) {
  const std::string completion = ReadSource("packaging/vellumine.bash-completion");
  ASSERT_FALSE(completion.empty());
  for (const ConversionOption& option : ConversionOptions()) {
    if (!option.flag) continue;
    SCOPED_TRACE(option.flag);
    const std::string flag = std::string("--") + option.flag;
    EXPECT_TRUE(HasWord(completion, flag));
    if (option.letter) {
      EXPECT_TRUE(HasWord(completion, std::string("-") + option.letter));
    }
    if (option.choices.empty()) continue;
    // The branch of `case $prev` for the flag, and the words it offers.
    std::smatch branch;
    ASSERT_TRUE(std::regex_search(completion, branch,
                                  std::regex("\\n *([^\\n]*[ |]|)" + flag + "( [^\\n]*)?\\)\\n([\\s\\S]*?);;")));
    std::smatch offered;
    const std::string body = branch[3];
    ASSERT_TRUE(std::regex_search(body, offered, std::regex("-W '([^']*)'")));
    std::istringstream in(offered[1].str());
    std::set<std::string> words;
    for (std::string word; in >> word;) words.insert(word);
    for (const OptionChoice& choice : option.choices) EXPECT_TRUE(words.count(choice.value)) << choice.value;
  }
}

// What the window offers the checks take; every flag once, every setting once.
TEST(ConversionOptions, ChoicesPassTheirChecksAndNamesAreUnique) {
  std::set<std::string> settings, flags;
  for (const ConversionOption& option : ConversionOptions()) {
    SCOPED_TRACE(option.setting);
    EXPECT_TRUE(settings.insert(option.setting).second);
    if (option.flag) {
      EXPECT_TRUE(flags.insert(option.flag).second);
    }
    EXPECT_EQ(option.flag != nullptr, option.usage != nullptr);
    if (option.usage) {
      EXPECT_NE(std::string(option.usage).find(std::string("--") + option.flag), std::string::npos);
    }
    for (const OptionChoice& choice : option.choices) {
      EXPECT_NO_THROW(CheckConversionOption(option.setting, choice.value)) << choice.value;
      EXPECT_TRUE(choice.label && *choice.label);
    }
  }
  EXPECT_ANY_THROW(CheckConversionOption("SourceVC", "xx"));
  EXPECT_ANY_THROW(CheckConversionOption("TIFFCompression", "jpeg"));
  EXPECT_EQ(&ConversionOptionOf("DestVC"), &ConversionOptions()[3]);
}
