/*
 * Exercises SearchPathHandler through its public calls and compares the resulting lists, strings
 * and lookups with literal expectations. The handler walks its directories and file names with
 * cursor-style calls, so two helpers drain those walks into vectors that the tests can compare.
 * Home directory handling runs through many of the cases: text is expanded on the way in and
 * written back with $HOME on the way out. The last test connects a handler to a config section and
 * follows one option from file to list and back to file.
 */
#include "config/search_path.h"

#include <algorithm>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "config/config_db.h"
#include "support/base_scratch.h"

namespace {

// Null starts the walk and each returned pointer is handed back to get the next one. The loop
// tests the pointer and not the text, so an empty directory is collected instead of ending the
// walk.
std::vector<std::string> Directories(SearchPathHandler& paths) {
  std::vector<std::string> result;
  for (const char* dir = paths.GetNextPath(nullptr); dir; dir = paths.GetNextPath(dir))
    result.emplace_back(dir);
  return result;
}

// Passing null restarts the listing from the first directory, so each call gives a full listing
// whatever state an earlier one left behind.
std::vector<std::string> Listing(SearchPathHandler& paths) {
  std::vector<std::string> names;
  for (const char* name = paths.GetNextFilename(nullptr); name;
       name = paths.GetNextFilename(name))
    names.emplace_back(name);
  return names;
}

// Read during static initialisation, before a test body changes HOME, so tests that set the
// variable themselves must not use it.
const std::string kHome = GetHomeDirectory();

}  // namespace

TEST(SearchPath, AddPathCutsAtEverySeparator) {
  SearchPathHandler paths;
  paths.AddPath("a;b;");
  // Two separators make three pieces: the text after the last one is kept as an empty directory.
  EXPECT_EQ(Directories(paths), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(paths.GetPaths(), "a;b;");
  paths.AddPath(nullptr);
  paths.AddPath("");
  // The null and the empty text together add exactly one entry to the three already there.
  EXPECT_EQ(Directories(paths).size(), 4u);
  paths.ClearPaths();
  EXPECT_TRUE(Directories(paths).empty());
  EXPECT_EQ(paths.GetPaths(), "");
}

// A home prefix counts only at the very start, so "x~/$HOME" stays as it is. "~bob" is not looked
// up as another user's home: the rest is simply joined to the current home with a slash.
TEST(SearchPath, ExpandHome) {
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {"~", kHome + "/"},
      {"$HOME/.velluminerc", kHome + "/.velluminerc"},
      {"~/icc", kHome + "/icc"},
      {"~\\icc", kHome + "/icc"},
      {"~bob/x.icc", kHome + "/bob/x.icc"},
      {"/usr/share/color/icc", "/usr/share/color/icc"},
      {"x~/$HOME", "x~/$HOME"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandHome(c.text), c.expected) << c.text;
  EXPECT_EQ(ExpandHome(nullptr), "");
}

TEST(SearchPath, GetPathsWritesHomeOnlyAtASeparator) {
  SearchPathHandler paths;
  // Four entries: a file directory under home, a sibling whose name merely begins with the home
  // text, home itself, and home's text in the middle of a path. Only the first and third may be
  // shortened to $HOME.
  paths.AddPath((kHome + "/icc;" + kHome + "by/icc;" + kHome + ";/opt" + kHome).c_str());
  std::string written = paths.GetPaths();
  EXPECT_EQ(written, "$HOME/icc;" + kHome + "by/icc;$HOME;/opt" + kHome);

  // What GetPaths writes, AddPath reads back as the same directories (the
  // bare home directory comes back with a trailing separator).
  SearchPathHandler again;
  again.AddPath(written.c_str());
  EXPECT_EQ(Directories(again), (std::vector<std::string>{kHome + "/icc", kHome + "by/icc",
                                                          kHome + "/", "/opt" + kHome}));
}

TEST(SearchPath, FindAndRemoveUseTheHomeVariable) {
  // Fixing HOME lets the expected strings be literals.
  ScopedEnv home("HOME", "/home/tester");
  SearchPathHandler paths;
  paths.AddPath("/home/tester/icc;/opt/icc;/home/tester/icc");
  SearchPathEntry* last = paths.FindPath("$HOME/icc");
  ASSERT_NE(last, nullptr);
  // Both spellings expand to the same text, so both lookups must return the same entry object.
  EXPECT_EQ(last, paths.FindPath("/home/tester/icc"));
  // Matching is case-sensitive, so this does not find /opt/icc.
  EXPECT_EQ(paths.FindPath("/opt/ICC"), nullptr);
  EXPECT_EQ(paths.FindPath(nullptr), nullptr);

  paths.RemovePath("$HOME/icc");  // the later of the two equal entries
  EXPECT_EQ(Directories(paths), (std::vector<std::string>{"/home/tester/icc", "/opt/icc"}));
  // Removing a directory that is not listed leaves the list unchanged.
  paths.RemovePath("/nowhere");
  EXPECT_EQ(Directories(paths).size(), 2u);

  // With HOME unset, a lookup that needs it must throw instead of returning null as for an unknown
  // directory.
  ScopedEnv nohome("HOME", std::nullopt);
  try {
    paths.FindPath("$HOME/icc");
    ADD_FAILURE() << "no exception";
  } catch (const VL_Error& error) {
    EXPECT_STREQ(error.what(), "No home directory");
  }
}

TEST(SearchPath, SearchPathsFindsTheFirstExistingCandidate) {
  ScratchDir dir;
  g_mkdir((dir / "one").c_str(), 0700);
  g_mkdir((dir / "two").c_str(), 0700);
  WriteWholeFile(dir / "two/x.icc", "x");
  WriteWholeFile(dir / "one/y.icc", "y");
  WriteWholeFile(dir / "two/y.icc", "y");

  SearchPathHandler paths;
  // The leading separator adds an empty entry and "missing" does not exist; the search has to pass
  // over both. x.icc exists only in "two", while y.icc exists in both and must come from "one",
  // the earlier entry.
  paths.AddPath((";" + dir / "missing" + ";" + dir / "one" + ";" + dir / "two/").c_str());
  // A directory with a trailing separator gets no second one.
  EXPECT_EQ(paths.SearchPaths("x.icc"), dir / "two/x.icc");
  EXPECT_EQ(paths.SearchPaths("y.icc"), dir / "one/y.icc");
  g_mkdir((dir / "two/sub").c_str(), 0700);
  EXPECT_EQ(paths.SearchPaths("sub"), dir / "two/sub");  // a directory counts too
  EXPECT_EQ(paths.SearchPaths("z.icc"), "");
  EXPECT_EQ(paths.SearchPaths(""), "");
  // A name that exists as given is found without any entry matching it.
  EXPECT_EQ(paths.SearchPaths((dir / "one/y.icc").c_str()), dir / "one/y.icc");
}

TEST(SearchPath, MakeRelativeKeepsTheShortestForm) {
  SearchPathHandler none;
  EXPECT_EQ(none.MakeRelative("/p/a.icc"), "/p/a.icc");
  EXPECT_EQ(none.MakeRelative(nullptr), "");

  SearchPathHandler paths;
  // /p/sub/a.icc could become "sub/a.icc" through /p or "a.icc" through /p/sub; the shorter wins
  // although its entry comes later. The empty entry must not strip anything.
  paths.AddPath("/p;;/p/sub;/q/");
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"/p/sub/a.icc", "a.icc"},
      {"/p/b.icc", "b.icc"},
      {"/q/c.icc", "c.icc"},
      {"/p", "/p"},          // nothing left after the directory
      {"/px/d.icc", "/px/d.icc"},  // only a whole directory counts
      {"/elsewhere/e.icc", "/elsewhere/e.icc"},
      {"rel.icc", "rel.icc"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths.MakeRelative(c.name), c.expected) << c.name;
}

TEST(SearchPath, GetNextFilenameListsEveryDirectoryThenRestarts) {
  ScratchDir dir;
  g_mkdir((dir / "a").c_str(), 0700);
  g_mkdir((dir / "b").c_str(), 0700);
  WriteWholeFile(dir / "a/1.icc", "");
  WriteWholeFile(dir / "a/2.icc", "");
  WriteWholeFile(dir / "b/3.icc", "");
  WriteWholeFile(dir / "b/4.icc", "");

  SearchPathHandler paths;
  // The missing directory and the empty entry contribute no names, leaving two from each real
  // directory.
  paths.AddPath((dir / "a" + ";" + dir / "missing" + ";;" + dir / "b").c_str());
  std::vector<std::string> names = Listing(paths);
  ASSERT_EQ(names.size(), 4u);
  // Directories come in order; within one, the listing's own order.
  std::sort(names.begin(), names.begin() + 2);
  std::sort(names.begin() + 2, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.icc", "2.icc", "3.icc", "4.icc"}));
  // The listing has already run out, so continuing from a name gives null and does not start over.
  EXPECT_EQ(paths.GetNextFilename("4.icc"), nullptr);

  const char* first = paths.GetNextFilename(nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(std::string(first) == "1.icc" || std::string(first) == "2.icc");

  // Removing the directory being listed abandons the listing safely.
  paths.RemovePath((dir / "a").c_str());
  EXPECT_EQ(paths.GetNextFilename(first), nullptr);
  // A fresh start finds only the two files of "b".
  EXPECT_EQ(Listing(paths).size(), 2u);
}

namespace {

const ConfigTemplate kColourTable[] = {
    {"ProfilePath", CONFIG_STRING, "/usr/share/color/icc", 0, 0.0},
    {nullptr, CONFIG_NULL, nullptr, 0, 0.0},
};

// Counts the virtual calls the section handler makes, as the profile manager
// overrides them.
class CountingPaths : public SearchPathHandler {
public:
  // Records the text as received, before expansion, then forwards it so the real list still
  // changes. Null gets a placeholder because a std::string cannot be built from it.
  void AddPath(const char* paths) override {
    added.emplace_back(paths ? paths : "(none)");
    SearchPathHandler::AddPath(paths);
  }
  void ClearPaths() override {
    ++cleared;
    SearchPathHandler::ClearPaths();
  }
  std::vector<std::string> added;
  int cleared = 0;
};

}  // namespace

TEST(SearchPath, SectionKeepsListAndOptionInStep) {
  ScratchDir dir;
  ConfigFile file;
  ConfigDB db(kColourTable);
  CountingPaths paths;
  file.AddHandler<SearchPathHandlerDBHandler>("[ColourMangement]", &db, &paths, "ProfilePath");

  WriteWholeFile(dir / "rc", "[ColourMangement]\nProfilePath=$HOME/icc;/opt/icc\n");
  ASSERT_TRUE(file.ParseConfigFile((dir / "rc").c_str()));
  // Parsing replaces the list: one clear, then the whole option value in a single AddPath call.
  EXPECT_EQ(paths.cleared, 1);
  EXPECT_EQ(paths.added, (std::vector<std::string>{"$HOME/icc;/opt/icc"}));
  EXPECT_EQ(Directories(paths), (std::vector<std::string>{kHome + "/icc", "/opt/icc"}));

  // Changes the list directly, without touching the option, so the saved text shows that saving
  // takes its value from the list.
  paths.AddPath((kHome + "/more").c_str());
  ASSERT_NO_THROW(file.SaveConfigFile((dir / "out").c_str()));
  EXPECT_EQ(ReadWholeFile(dir / "out"),
            "\n[ColourMangement]\nProfilePath=$HOME/icc;/opt/icc;$HOME/more\n");
  EXPECT_STREQ(db.GetString("ProfilePath"), "$HOME/icc;/opt/icc;$HOME/more");
}
