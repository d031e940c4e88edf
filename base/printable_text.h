#pragma once
// Text from outside the program (file names, the descriptions that profiles
// carry) as it may be written to a terminal or a log: one line, with nothing
// a terminal would act on.

#include <cstddef>
#include <string>
#include <string_view>

// How much of a profile's description a message shows.
inline constexpr std::size_t kDescriptionLimit = 200;

// `text` with every control character (C0, DEL, C1), line or paragraph
// separator and bidirectional control written as escapes of its bytes ("\n",
// "\r", "\t", else "\xHH"), and every byte that is not part of valid UTF-8 as
// "\xHH"; other characters, backslashes included, stay as they are, so that
// text already made printable (without a limit) comes back unchanged and
// messages can be made printable at every layer they pass. With `limit`,
// text of more characters is cut after `limit` of them (an escaped one
// counts as one) and "..." is added.
std::string PrintableText(std::string_view text, std::size_t limit = std::string_view::npos);
