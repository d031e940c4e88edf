/*
 * Exercises the option store by itself, with no settings file involved. A ConfigDB built from
 * kSettingsTable starts at the table's defaults, then changes through the typed setters or through
 * ParseConfigLine, which turns one line of text into a stored value. Tests here construct their
 * own ConfigDB, so a value set in one does not show up in another.
 */
#include "config/config_db.h"

#include <functional>
#include <stdexcept>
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
  EXPECT_EQ(db.GetString("SrcProfile"), nullptr);
  EXPECT_EQ(db.GetInt("GamutReducePercent"), 90);
  // Lower case on purpose: key lookup ignores case, so this reaches the same option as BlurRadius.
  EXPECT_DOUBLE_EQ(db.GetFloat("blurradius"), 15.0);
}

// A key the table lacks, or one of another type, is the program's mistake:
// each accessor throws naming the key, prints nothing on either stream and
// leaves every option alone.
TEST(ConfigDB, MissingOptionsAndWrongTypesThrow) {
  struct Case {
    const char* what;
    std::function<void(ConfigDB&)> call;
    const char* message;
  };
  const Case cases[] = {
      {"GetString missing", [](ConfigDB& db) { db.GetString("Nope"); }, "no settings key Nope"},
      {"GetString wrong type", [](ConfigDB& db) { db.GetString("Blur"); },
       "settings key Blur is not a string option"},
      {"GetInt missing", [](ConfigDB& db) { db.GetInt("Nope"); }, "no settings key Nope"},
      {"GetInt wrong type", [](ConfigDB& db) { db.GetInt("SourceVC"); },
       "settings key SourceVC is not an integer option"},
      {"GetFloat missing", [](ConfigDB& db) { db.GetFloat("Nope"); }, "no settings key Nope"},
      {"GetFloat wrong type", [](ConfigDB& db) { db.GetFloat("Blur"); },
       "settings key Blur is not a float option"},
      {"SetString missing", [](ConfigDB& db) { db.SetString("Nope", "x"); }, "no settings key Nope"},
      {"SetString wrong type", [](ConfigDB& db) { db.SetString("Blur", "x"); },
       "settings key Blur is not a string option"},
      {"SetInt missing", [](ConfigDB& db) { db.SetInt("Nope", 1); }, "no settings key Nope"},
      {"SetInt wrong type", [](ConfigDB& db) { db.SetInt("BlurRadius", 1); },
       "settings key BlurRadius is not an integer option"},
      {"SetFloat missing", [](ConfigDB& db) { db.SetFloat("Nope", 1.0); }, "no settings key Nope"},
      {"SetFloat wrong type", [](ConfigDB& db) { db.SetFloat("Blur", 1.0); },
       "settings key Blur is not a float option"},
      {"no name", [](ConfigDB& db) { db.GetInt(nullptr); }, "a settings accessor was given no key"},
      // A name differing in more than case is another name.
      {"near miss", [](ConfigDB& db) { db.SetInt("Blur ", 1); }, "no settings key Blur "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh store per case keeps a setter that wrongly wrote something from disturbing the cases
    // after it.
    ConfigDB db(kSettingsTable);
    CaptureStdout();
    CaptureStderr();
    std::string message;
    try {
      c.call(db);
    } catch (const std::logic_error& error) {
      message = error.what();
    }
    fflush(stdout);
    std::string err = GetCapturedStderr();
    std::string out = GetCapturedStdout();
    // The message stays empty when nothing is thrown, so a call that silently succeeds fails here.
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // One option of each type is checked against its default, to show the refused call stored
    // nothing.
    EXPECT_EQ(db.GetInt("Blur"), 0);
    EXPECT_STREQ(db.GetString("SourceVC"), "md");
    EXPECT_DOUBLE_EQ(db.GetFloat("BlurRadius"), 15.0);
  }
}

TEST(ConfigDB, SetStringCopiesAndClears) {
  ConfigDB db(kSettingsTable);
  std::string text = "/usr/share/color/icc/a.icc";
  db.SetString("srcprofile", text.c_str());
  // The caller's buffer changes after the call; a store that kept the pointer would now lend out
  // other text.
  text.assign("changed");
  EXPECT_STREQ(db.GetString("SrcProfile"), "/usr/share/color/icc/a.icc");
  // Setting the text the option lends out keeps it intact.
  db.SetString("SrcProfile", db.GetString("SrcProfile"));
  EXPECT_STREQ(db.GetString("SrcProfile"), "/usr/share/color/icc/a.icc");
  // Null takes the text away, and the getter then returns null rather than an empty string.
  db.SetString("SrcProfile", nullptr);
  EXPECT_EQ(db.GetString("SrcProfile"), nullptr);
}

TEST(ConfigDB, ParseConfigLineConvertsByType) {
  ConfigDB db(kSettingsTable);
  // Leading spaces are skipped and the number ends at the first character that is not a digit, so
  // 12abc gives 12.
  EXPECT_TRUE(db.ParseConfigLine("   Blur=12abc"));
  EXPECT_EQ(db.GetInt("Blur"), 12);
  // Text without a number still counts as a parsed line and stores 0.
  EXPECT_TRUE(db.ParseConfigLine("Downsample=abc"));
  EXPECT_EQ(db.GetInt("Downsample"), 0);
  EXPECT_TRUE(db.ParseConfigLine("BlurRadius=2.5\r\n"));
  EXPECT_DOUBLE_EQ(db.GetFloat("BlurRadius"), 2.5);
  // A number beyond the int range is clamped to the largest 32-bit value instead of wrapping.
  EXPECT_TRUE(db.ParseConfigLine("GamutReducePercent=99999999999"));
  EXPECT_EQ(db.GetInt("GamutReducePercent"), 2147483647);
  // The line splits at its first equals sign; later ones belong to the value.
  EXPECT_TRUE(db.ParseConfigLine("GamutMode=a=b"));
  EXPECT_STREQ(db.GetString("GamutMode"), "a=b");
  // With no equals sign, or nothing after it, the line is rejected and the 12 stored above stays.
  EXPECT_FALSE(db.ParseConfigLine("Blur"));
  EXPECT_FALSE(db.ParseConfigLine("Blur="));
  EXPECT_EQ(db.GetInt("Blur"), 12);
}
