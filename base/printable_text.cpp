/*
 * Walks the text one UTF-8 character at a time, copying harmless ones and handing the rest to
 * AppendEscaped.
 */
#include "base/printable_text.h"

#include <algorithm>
#include <cstdio>

#include <glib.h>

namespace {

// Characters that move the cursor, start a terminal's control sequence, end
// a line in some viewers or reorder the text around them.
bool NeedsEscape(gunichar c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
         c == 0x200f || c == 0x061c;
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  // Unsigned, or a byte such as 0xe2 could turn negative and print as ffffffe2.
  for (unsigned char byte : bytes) {
    switch (byte) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default: {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
    }
  }
}

}  // namespace

std::string PrintableText(std::string_view text, std::size_t limit) {
  std::string out;
  // Four bytes is UTF-8's longest character and three are for the dots: a limit of 200 reserves at
  // most 803. Escapes may need more, and the string then grows.
  out.reserve(std::min(text.size(), limit == std::string_view::npos ? text.size() : 4 * limit + 3));
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++characters) {
    // Tested only while text remains, so text of exactly the limit gets no dots.
    if (characters == limit) {
      out += "...";
      break;
    }
    const gunichar c = g_utf8_get_char_validated(text.data() + at, gssize(text.size() - at));
    // Invalid or cut-off sequence: skipping just one byte lets a valid character right after it
    // survive.
    if (c == gunichar(-1) || c == gunichar(-2)) {
      AppendEscaped(out, text.substr(at, 1));
      ++at;
      continue;
    }
    const std::size_t length = std::size_t(g_utf8_next_char(text.data() + at) - (text.data() + at));
    if (NeedsEscape(c))
      AppendEscaped(out, text.substr(at, length));
    else
      out.append(text.substr(at, length));
    at += length;
  }
  return out;
}
