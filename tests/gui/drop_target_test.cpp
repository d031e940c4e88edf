// The list a file manager drops on the window: which line is taken, and what
// the others are told on stderr.

#include "gui/drop_target.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Both prefixes end in a space because the rejected line follows directly, and then a line feed.
const std::string kOnlyLocal = "Warning: only local files (file://) are currently supported: ";
const std::string kNoFile = "Warning: not a valid file URI: ";

}  // namespace

// Runs dropped_file_name on whole dropped texts and compares the name it returns and every byte it
// writes to stderr.
TEST(DroppedFileName, TakesTheFirstLocalFileAndWarnsOfEachLineBeforeIt) {
  struct Case {
    const char* what;
    const char* text;
    std::optional<std::string> name;
    std::string warnings;
  };
  // Rejected lines are warned of in the order they come, up to the one that is taken. In the case
  // with several bad lines, mailto:a@b counts as another scheme, file:relative.tif as an invalid
  // file URI, and /photos/c.tif is then returned. Lines starting with # are passed over without a
  // warning. In a good URI %20 becomes a space, whereas %zz is no hex escape and spoils the whole
  // line.
  const Case cases[] = {
      {"one line", "file:///photos/a.tif\r\n", "/photos/a.tif", ""},
      {"last line without its end", "file:///photos/a.tif", "/photos/a.tif", ""},
      {"line ends of LF and of CR", "#list\nfile:///photos/a.tif\rfile:///photos/b.tif", "/photos/a.tif", ""},
      {"escapes, localhost, a comment", "# from the file manager\r\nfile://localhost/photos/my%20a.tif\r\n",
       "/photos/my a.tif", ""},
      {"another scheme first", "https://example.com/a.tif\r\nfile:///photos/b.tif\r\n", "/photos/b.tif",
       kOnlyLocal + "https://example.com/a.tif\n"},
      {"another machine first", "file://server/photos/a.tif\r\nfile:///photos/b.tif", "/photos/b.tif",
       kOnlyLocal + "file://server/photos/a.tif\n"},
      {"a file URI that names no file first", "file:///photos/bad%zz.tif\r\nfile:///photos/b.tif\r\n",
       "/photos/b.tif", kNoFile + "file:///photos/bad%zz.tif\n"},
      {"several bad lines, the file last", "mailto:a@b\r\nfile:relative.tif\r\nfile:///photos/c.tif",
       "/photos/c.tif",
       kOnlyLocal + "mailto:a@b\n" + kNoFile + "file:relative.tif\n"},
      {"only other schemes", "smb://server/a.tif\r\n", std::nullopt, kOnlyLocal + "smb://server/a.tif\n"},
      {"a control character is written as an escape", "ftp://a\x1b[2J.tif\r\n", std::nullopt,
       kOnlyLocal + "ftp://a\\x1b[2J.tif\n"},
      {"empty", "", std::nullopt, ""},
      {"only line ends", "\r\n\r\n", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Both streams are captured around this one call, so a warning sent to stdout by mistake would
    // be caught as well.
    const std::optional<std::string> name = dropped_file_name(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(err, c.warnings);
    EXPECT_EQ(out, "");
  }
}
