// Every settings key the program's sources hand to a settings accessor is a
// key of the section it reaches, of the accessor's type: a mistyped key
// throws std::logic_error at run time, and this finds it before that. The
// sources are read from VELLUMINE_SOURCE_DIR; the tables are the program's
// own ([VLSettings], [ColourMangement], [UISettings]).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cms/profile_manager.h"
#include "config/config_file.h"
#include "gui/gui_settings.h"
#include "support/workflow_fixtures.h"
#include "workflow/vl_settings.h"

namespace fs = std::filesystem;
namespace wf = workflow_fixtures;

namespace {

enum Section { VL, CM, UI };
const char* const kSectionNames[] = {"[VLSettings]", "[ColourMangement]", "[UISettings]"};
// CONFIG_NULL: a key of any type (a value stored as text).
constexpr int kAnyType = CONFIG_NULL;

struct Key {
  Section section;
  int type;
};

// A way keys reach the accessors other than a literal in the call: a helper
// or a table that carries the key, then an accessor call whose first argument
// is a variable (`carriers`, as written in that call). `item` finds each use
// in `file` (inside the first group of `block`, when given); its groups are
// the keys, one Key each, in order.
struct Route {
  const char* file;
  std::vector<std::string> carriers;  // "FILE:ARGUMENT" of the accessor calls it feeds
  const char* block;
  const char* item;
  std::vector<Key> keys;
  std::size_t atleast;  // uses expected, so that a changed layout is noticed
};

const std::vector<Route>& Routes() {
  static const std::vector<Route> routes = {
      {"cms/profile_manager.cpp", {"config/search_path.cpp:option"}, nullptr,
       R"rx(SearchPathHandlerDBHandler>\([^;]*"(\w+)"\))rx", {{CM, CONFIG_STRING}}, 1},
      {"cms/profile_manager.cpp",
       {"cms/profile_manager.cpp:options.profile", "cms/profile_manager.cpp:options.active"},
       R"rx(kRoles\[\] = \{([\s\S]*?)\n\};)rx", R"rx(\{"(\w+)", "(\w+)"\})rx",
       {{CM, CONFIG_STRING}, {CM, CONFIG_INTEGER}}, 6},
      {"workflow/vl_core.cpp", {"workflow/vl_core.cpp:option"},
       R"rx(for \(const char\* option : \{([^}]*)\}\))rx", R"rx("(\w+)")rx", {{VL, CONFIG_STRING}}, 2},
      {"workflow/conversion_recipe.cpp", {"workflow/conversion_recipe.cpp:key"}, nullptr,
       R"rx(\bText\(core, "(\w+)"\))rx", {{VL, CONFIG_STRING}}, 8},
      {"workflow/conversion_recipe.cpp", {}, nullptr, R"rx(\bname\(\w+, "(\w+)"\))rx",
       {{VL, CONFIG_STRING}}, 2},
      // The parser stores each flag of the options' table under its setting.
      {"workflow/conversion_options.cpp", {"app/options.cpp:entry.setting"},
       R"rx(options = \{([\s\S]*?)\n  \};)rx", R"rx(\{"(\w+)", (?:'\w'|0), )rx", {{VL, kAnyType}}, 10},
      {"gui/previews.cpp", {"gui/previews.cpp:option"}, nullptr,
       R"rx(IS_TYPE_\w+\s*\?\s*"(\w+)")rx", {{CM, CONFIG_STRING}}, 2},
      {"gui/vl_gui.cpp",
       {"gui/vl_gui.cpp:option", "gui/vl_gui.cpp:seed", "gui/vl_gui.cpp:last"}, nullptr,
       R"rx(RestoreLastProfile\("(\w+)", "(\w+)", "(\w+)"\))rx",
       {{VL, CONFIG_STRING}, {CM, CONFIG_STRING}, {UI, CONFIG_STRING}}, 2},
      {"gui/vl_gui.cpp", {"gui/vl_gui.cpp:last"}, nullptr,
       R"rx(RememberProfile\([^,()]+, "(\w+)"\))rx", {{UI, CONFIG_STRING}}, 2},
      // Stored into the file as text, read back by the key's own accessor.
      {"gui/vl_gui.cpp", {}, nullptr, R"rx(StoreUISetting\("(\w+)")rx", {{UI, kAnyType}}, 1},
      {"gui/view_menu.cpp", {}, nullptr, R"rx(StoreUISetting\("(\w+)")rx", {{UI, kAnyType}}, 2},
      {"gui/preferences_dialog.cpp",
       {"gui/preferences_dialog.cpp:entry.activeoption", "gui/preferences_dialog.cpp:entry.profileoption",
        "gui/preferences_dialog.cpp:kProfileRows[row].activeoption",
        "gui/preferences_dialog.cpp:kProfileRows[row].profileoption"},
       R"rx(kProfileRows\[\] = \{([\s\S]*?)\n\};)rx", R"rx(\{"[^"]*", "(\w+)", \d+, "(\w+)"\})rx",
       {{CM, CONFIG_INTEGER}, {CM, CONFIG_STRING}}, 4},
      {"gui/preferences_dialog.cpp",
       {"gui/preferences_dialog.cpp:entry.option", "gui/preferences_dialog.cpp:kToolRows[row].option"},
       R"rx(kToolRows\[\] = \{([\s\S]*?)\n\};)rx", R"rx(\{"[^"]*",\s*"[^"]*",\s*"(\w+)"\})rx",
       {{VL, CONFIG_STRING}}, 2},
      {"app/options.cpp", {"app/options.cpp:setting"}, nullptr,
       R"rx(Set(?:Profile)?Option\(core, line, '\w', "(\w+)")rx", {{VL, CONFIG_STRING}}, 2},
  };
  return routes;
}

// Accessor calls whose key is no literal and needs no route: a section
// walking its own table.
const char* const kOwnTables[] = {"workflow/vl_settings.cpp:entry->name"};

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(VELLUMINE_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program's own sources, relative to the source folder; the accessors'
// own declarations and definitions left out.
std::vector<std::string> ProgramSources() {
  std::vector<std::string> files;
  for (const char* folder : {"base", "config", "cms", "pipeline", "formats", "workflow", "gui", "app"})
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VELLUMINE_SOURCE_DIR) / folder)) {
      const std::string ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string relative = fs::relative(entry.path(), VELLUMINE_SOURCE_DIR).string();
      if (relative.rfind("config/config_db.", 0) != 0) files.push_back(relative);
    }
  return files;
}

int TypeOf(const std::string& accessor) {
  if (accessor == "String") return CONFIG_STRING;
  if (accessor == "Int") return CONFIG_INTEGER;
  return CONFIG_FLOAT;
}

const char* TypeName(int type) {
  switch (type) {
    case CONFIG_STRING: return "string";
    case CONFIG_INTEGER: return "integer";
    case CONFIG_FLOAT: return "float";
    default: return "any";
  }
}

// The program's three sections, as the core and the window register them.
class Tables {
public:
  // Whether `key` is a key of `section` of `type`, as the accessors see it.
  bool Has(Section section, const std::string& key, int type) {
    ConfigDB& db = section == VL ? static_cast<ConfigDB&>(vl) : section == CM ? static_cast<ConfigDB&>(cm) : ui;
    for (int candidate : {CONFIG_STRING, CONFIG_INTEGER, CONFIG_FLOAT}) {
      if (type != kAnyType && type != candidate) continue;
      try {
        if (candidate == CONFIG_STRING) db.GetString(key.c_str());
        if (candidate == CONFIG_INTEGER) db.GetInt(key.c_str());
        if (candidate == CONFIG_FLOAT) db.GetFloat(key.c_str());
        return true;
      } catch (const std::logic_error&) {
      }
    }
    return false;
  }

private:
  ConfigFile file;
  ProfileManager cm{&file, "[ColourMangement]"};
  VL_Settings vl{file, "[VLSettings]"};
  VL_GUISettings ui{file};
};

// The section an accessor called on `receiver` (the word before its "." or
// "->", "" for none) in `file` reaches.
Section SectionOf(const std::string& file, const std::string& receiver) {
  if (receiver == "guiSettings") return UI;
  if (receiver == "settings") return VL;
  if (receiver.empty() && file == "workflow/vl_settings.cpp") return VL;
  if (receiver.empty() && file == "gui/gui_settings.cpp") return UI;
  // The core and the window are the profile manager.
  return CM;
}

}  // namespace

TEST(SettingsKeys, EveryKeyTheSourcesUseIsInItsTableWithItsType) {
  wf::WorkflowEnv env;
  Tables tables;
  std::vector<std::string> problems;
  const auto check = [&](const std::string& where, Section section, const std::string& key, int type) {
    if (!tables.Has(section, key, type))
      problems.push_back(where + ": " + key + " is no " + TypeName(type) + " key of " + kSectionNames[section]);
  };

  // Literal keys in the calls, and the carriers of the others.
  const std::regex literal(R"rx((?:(\w+)\s*(?:\.|->)\s*)?\b(Get|Set)(String|Int|Float)\(\s*"([^"]*)")rx");
  const std::regex carried(R"rx(\b(?:Get|Set)(?:String|Int|Float)\(\s*([^"\s,)][^,)]*))rx");
  std::size_t literals = 0;
  std::map<std::string, int> carriers;  // "FILE:ARGUMENT" -> calls
  for (const std::string& file : ProgramSources()) {
    const std::string text = ReadSource(file);
    for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m) {
      ++literals;
      check(file + ": " + (*m)[2].str() + (*m)[3].str(), SectionOf(file, (*m)[1]), (*m)[4],
            TypeOf((*m)[3]));
    }
    for (std::sregex_iterator m(text.begin(), text.end(), carried), end; m != end; ++m) {
      std::string argument = (*m)[1];
      argument.erase(argument.find_last_not_of(" \t\n") + 1);
      ++carriers[file + ":" + argument];
    }
  }
  EXPECT_GT(literals, 60u) << "the accessor calls were not found";

  // Each carrier is fed by a route, and each route's keys are checked.
  for (const Route& route : Routes()) {
    SCOPED_TRACE(std::string(route.file) + " " + route.item);
    const std::string text = ReadSource(route.file);
    std::string region = text;
    if (route.block) {
      std::smatch block;
      ASSERT_TRUE(std::regex_search(text, block, std::regex(route.block))) << "no block " << route.block;
      region = block[1];
    }
    const std::regex item(route.item);
    std::size_t uses = 0;
    for (std::sregex_iterator m(region.begin(), region.end(), item), end; m != end; ++m) {
      ++uses;
      ASSERT_EQ(m->size(), route.keys.size() + 1);
      for (std::size_t k = 0; k < route.keys.size(); ++k)
        check(route.file, route.keys[k].section, (*m)[k + 1], route.keys[k].type);
    }
    EXPECT_GE(uses, route.atleast);
    for (const std::string& carrier : route.carriers)
      EXPECT_TRUE(carriers.count(carrier)) << carrier << " no longer reaches an accessor";
  }
  for (const auto& [carrier, calls] : carriers) {
    bool fed = std::find(std::begin(kOwnTables), std::end(kOwnTables), carrier) != std::end(kOwnTables);
    for (const Route& route : Routes())
      fed = fed || std::find(route.carriers.begin(), route.carriers.end(), carrier) != route.carriers.end();
    EXPECT_TRUE(fed) << carrier << " hands an accessor a key this test does not follow: add its route";
  }
  EXPECT_EQ(problems, std::vector<std::string>{});
}

// The check itself tells a key of the wrong section or type from a good one.
TEST(SettingsKeys, TheTablesAreTheProgramsOwn) {
  wf::WorkflowEnv env;
  Tables tables;
  EXPECT_TRUE(tables.Has(VL, "InkLimit", CONFIG_INTEGER));
  EXPECT_FALSE(tables.Has(VL, "InkLimit", CONFIG_STRING));
  EXPECT_FALSE(tables.Has(CM, "InkLimit", kAnyType));
  EXPECT_TRUE(tables.Has(CM, "MonitorProfileActive", CONFIG_INTEGER));
  EXPECT_TRUE(tables.Has(UI, "DifferenceScale", kAnyType));
  EXPECT_FALSE(tables.Has(UI, "ProofMode", kAnyType));
  EXPECT_FALSE(tables.Has(CM, "ExportProfile", kAnyType));
}
