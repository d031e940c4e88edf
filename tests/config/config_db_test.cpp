/*
 * Tests the option store built from a table of names, types and defaults. Values are set by name
 * or by parsing a line of text, then read back through the getter of their type. Each test builds
 * its own ConfigDB, so nothing set in one carries over to another.
 */
#include "config/config_db.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/settings_fixture.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(ConfigDB, DefaultsComeFromTheTable) {
  ConfigDB db(kSettingsTable);
  EXPECT_STREQ(db.GetString("GamutMode"), "-qm -G");
  // An option with no default text gives a null pointer, not an empty string.
  EXPECT_EQ(db.GetString("SrcProfile"), nullptr);
  EXPECT_EQ(db.GetInt("GamutReducePercent"), 90);
  EXPECT_DOUBLE_EQ(db.GetFloat("BlurRadius"), 15.0);
  // Names are matched without regard to case.
  EXPECT_EQ(db.GetOptionType("blurradius"), CONFIG_FLOAT);
}

// Each misuse prints its own text on its own stream and leaves the option alone.
TEST(ConfigDB, MissingOptionsAndWrongTypesAreReported) {
  // call does one misuse and checks what it returns; out and err hold the complete text expected
  // on stdout and stderr, empty where nothing may be printed.
  struct Case {
    const char* what;
    std::function<void(ConfigDB&)> call;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"GetString missing", [](ConfigDB& db) { EXPECT_EQ(db.GetString("Nope"), nullptr); }, "",
       "Warning: option Nope not found\n"},
      {"GetString wrong type", [](ConfigDB& db) { EXPECT_EQ(db.GetString("Blur"), nullptr); },
       "", "Error: Blur is not a string option\n"},
      {"GetInt missing", [](ConfigDB& db) { EXPECT_EQ(db.GetInt("Nope"), 0); }, "",
       "Warning: option Nope not found\nNope Not found...\n"},
      {"GetInt wrong type", [](ConfigDB& db) { EXPECT_EQ(db.GetInt("SourceVC"), 0); }, "",
       "Error: SourceVC is not an integer option\n"},
      {"GetFloat missing", [](ConfigDB& db) { EXPECT_EQ(db.GetFloat("Nope"), 0.0); },
       "Not found...\n", "Warning: option Nope not found\n"},
      {"GetFloat wrong type", [](ConfigDB& db) { EXPECT_EQ(db.GetFloat("Blur"), 0.0); }, "",
       "Error: Blur is not a float option\n"},
      {"SetString missing", [](ConfigDB& db) { db.SetString("Nope", "x"); }, "Not found...\n",
       "Warning: option Nope not found\n"},
      {"SetString wrong type", [](ConfigDB& db) { db.SetString("Blur", "x"); }, "",
       "Error: Blur is not a string option\n"},
      {"SetInt missing", [](ConfigDB& db) { db.SetInt("Nope", 1); }, "Not found...\n",
       "Warning: option Nope not found\n"},
      {"SetInt wrong type", [](ConfigDB& db) { db.SetInt("BlurRadius", 1); }, "",
       "Error: BlurRadius is not an integer option\n"},
      {"SetFloat missing", [](ConfigDB& db) { db.SetFloat("Nope", 1.0); }, "Not found...\n",
       "Warning: option Nope not found\n"},
      {"SetFloat wrong type", [](ConfigDB& db) { db.SetFloat("Blur", 1.0); }, "",
       "Error: Blur is not a float option\n"},
      {"GetOptionType missing", [](ConfigDB& db) { EXPECT_EQ(db.GetOptionType("Nope"), 0); },
       "", "Warning: option Nope not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigDB db(kSettingsTable);
    CaptureStdout();
    CaptureStderr();
    c.call(db);
    // stdout is buffered, so pending text has to be pushed out before the capture ends.
    fflush(stdout);
    std::string err = GetCapturedStderr();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    // One option of each type still has its default, so a refused set changed nothing.
    EXPECT_EQ(db.GetInt("Blur"), 0);
    EXPECT_STREQ(db.GetString("SourceVC"), "md");
    EXPECT_DOUBLE_EQ(db.GetFloat("BlurRadius"), 15.0);
  }
}

TEST(ConfigDB, SetStringCopiesAndClears) {
  ConfigDB db(kSettingsTable);
  std::string text = "/usr/share/color/icc/a.icc";
  db.SetString("srcprofile", text.c_str());
  // The caller's string changes right after the call, so the stored text must be a copy.
  text.assign("changed");
  EXPECT_STREQ(db.GetString("SrcProfile"), "/usr/share/color/icc/a.icc");
  // Setting the text the option lends out keeps it intact.
  db.SetString("SrcProfile", db.GetString("SrcProfile"));
  EXPECT_STREQ(db.GetString("SrcProfile"), "/usr/share/color/icc/a.icc");
  db.SetString("SrcProfile", nullptr);
  EXPECT_EQ(db.GetString("SrcProfile"), nullptr);
}

TEST(ConfigDB, ParseConfigLineConvertsByType) {
  ConfigDB db(kSettingsTable);
  // Leading spaces are skipped and the number ends at the first character that is not a digit, so
  // 12abc gives 12.
  EXPECT_TRUE(db.ParseConfigLine("   Blur=12abc"));
  EXPECT_EQ(db.GetInt("Blur"), 12);
  // Text without a number counts as 0 and the line is still accepted.
  EXPECT_TRUE(db.ParseConfigLine("Downsample=abc"));
  EXPECT_EQ(db.GetInt("Downsample"), 0);
  EXPECT_TRUE(db.ParseConfigLine("BlurRadius=2.5\r\n"));
  EXPECT_DOUBLE_EQ(db.GetFloat("BlurRadius"), 2.5);
  // A value too large for an int is held at the largest one instead of wrapping.
  EXPECT_TRUE(db.ParseConfigLine("GamutReducePercent=99999999999"));
  EXPECT_EQ(db.GetInt("GamutReducePercent"), 2147483647);
  // Only the first = separates name from value.
  EXPECT_TRUE(db.ParseConfigLine("GamutMode=a=b"));
  EXPECT_STREQ(db.GetString("GamutMode"), "a=b");
  // A line with no = or nothing after it is refused, and the earlier 12 stays.
  EXPECT_FALSE(db.ParseConfigLine("Blur"));
  EXPECT_FALSE(db.ParseConfigLine("Blur="));
  EXPECT_EQ(db.GetInt("Blur"), 12);
}
