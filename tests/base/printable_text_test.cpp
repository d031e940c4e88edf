/*
 * Runs PrintableText over a table of inputs, limits and expected results, then over one very long
 * string. Each row is made printable with its own limit, and the result is passed through again
 * with the default limit, which must leave it unchanged. Control bytes, direction and
 * line-separator characters and malformed UTF-8 come out as escapes, while well-formed letters and
 * backslashes pass through.
 */
#include "base/printable_text.h"

#include <string>

#include <gtest/gtest.h>

TEST(PrintableText, EscapesWhatATerminalWouldActOnAndCutsLongText) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string text;
    // Counted in characters of the input, not in bytes of the result: with 2, three newlines give
    // two escapes and the dots. npos cuts nothing.
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"plain", "sRGB IEC61966-2.1", std::string::npos, "sRGB IEC61966-2.1"},
      {"a line break in a name", "a\nIMAGE: b.tif", std::string::npos, "a\\nIMAGE: b.tif"},
      {"tab and carriage return", "a\tb\rc", std::string::npos, "a\\tb\\rc"},
      {"a terminal's escape sequence", "\x1b]2;owned\x07\x1b[2J", std::string::npos,
       "\\x1b]2;owned\\x07\\x1b[2J"},
      {"NUL and DEL", "a\0b\x7f"s, std::string::npos, "a\\x00b\\x7f"},
      {"C1 CSI as UTF-8", "a\xc2\x9b" "31m", std::string::npos, "a\\xc2\\x9b31m"},
      {"a lone C1 byte", "a\x9b" "31m", std::string::npos, "a\\x9b31m"},
      {"right-to-left override", "photo\xe2\x80\xaegpj.exe", std::string::npos,
       "photo\\xe2\\x80\\xaegpj.exe"},
      {"line separator", "a\xe2\x80\xa8" "b", std::string::npos, "a\\xe2\\x80\\xa8b"},
      {"Latin-1 bytes", "caf\xe9.tif", std::string::npos, "caf\\xe9.tif"},
      {"a cut-off UTF-8 sequence", "ab\xe2\x80", std::string::npos, "ab\\xe2\\x80"},
      {"UTF-8 stays", "Fotografie \xc3\xa9t\xc3\xa9 \xce\x94" "E", std::string::npos,
       "Fotografie \xc3\xa9t\xc3\xa9 \xce\x94" "E"},
      {"backslashes stay", "C:\\x1b\\n", std::string::npos, "C:\\x1b\\n"},
      {"exactly the limit", "abcde", 5, "abcde"},
      {"over the limit", "abcdef", 5, "abcde..."},
      {"cut at characters, not bytes", "\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9..."},
      {"an escape counts as one", "\n\n\n", 2, "\\n\\n..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string printable = PrintableText(c.text, c.limit);
    EXPECT_EQ(printable, c.expected);
    // This holds because input backslashes are kept: doubling them would lengthen every escape on
    // a second pass.
    EXPECT_EQ(PrintableText(printable), printable) << "made printable twice";
  }
  // A 15 MB description is shown as its first 200 characters.
  const std::string description(15u << 20, 'd');
  const std::string shown = PrintableText(description, kDescriptionLimit);
  // The three dots come on top of the limit.
  EXPECT_EQ(shown.size(), kDescriptionLimit + 3);
  EXPECT_EQ(shown.substr(kDescriptionLimit), "...");
}
