/*
 * Checks how ProfileManager turns settings into profiles: options choose a name for each role, the
 * search path resolves that name to a file, and a list of entries shows what the path holds. The
 * fixture gives each test its own settings file, HOME and empty search path, and the tests add
 * scratch directories or Ghostscript's profiles as needed. A profile that is switched off, unnamed
 * or not found comes back as null, while a file that exists but is malformed throws. The list is
 * built on demand and again after a path change, and entries read their files only when asked for
 * details.
 */
#include "cms/profile_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "cms/profile.h"
#include "config/config_file.h"
#include "cms/pixel_type.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/thrown_message.h"

using namespace cms_fixtures;

namespace {

// A manager in a settings file of its own, with HOME in a scratch directory
// and the search path emptied, so nothing outside the test is listed.
class ProfileManagerTest : public testing::Test {
protected:
  // The manager starts with the system's and the user's profile directories in its path, so they
  // are dropped before a test can list anything.
  ProfileManagerTest() { manager.ClearPaths(); }

  // Follows the linked entries from the first to the null after the last, and copies the names so
  // that they stay usable when the list is rebuilt.
  std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    for (ProfileEntry* entry = manager.FirstProfileEntry(); entry; entry = entry->Next())
      names.push_back(entry->GetName());
    return names;
  }

  // The order of these members matters. The directory must exist before HOME points to it, and
  // HOME must be set before the manager is made. The manager keeps to `file`, so it is declared
  // after it and destroyed before it.
  ScratchDir home;
  ScopedEnv env{"HOME", home.Path()};
  ConfigFile file;
  ProfileManager manager{&file, "[ColourMangement]"};
};

}  // namespace

TEST_F(ProfileManagerTest, SectionDefaults) {
  // The fixture's own manager has had its path cleared, so a second, untouched section is needed
  // to see the defaults.
  ProfileManager fresh(&file, "[Fresh]");
  const std::string saved = home / "saved";
  ASSERT_NO_THROW(file.SaveConfigFile(saved.c_str()));
  const std::string text = ReadWholeFile(saved);
  // One unbroken block, so the order of the options is checked along with their values. Options
  // without a value are written as comments, and $HOME is saved unexpanded.
  const std::string expected =
      "\n[Fresh]\n"
      "DefaultRGBProfile=<Built-in sRGB profile>\n"
      "DefaultRGBProfileActive=1\n"
      "DefaultCMYKProfile=USWebCoatedSWOP.icc\n"
      "DefaultCMYKProfileActive=0\n"
      "# DefaultGreyProfile=\n"
      "DefaultGreyProfileActive=0\n"
      "# PrinterProfile=\n"
      "PrinterProfileActive=0\n"
      "MonitorProfile=<System monitor profile>\n"
      "MonitorProfileActive=1\n"
      "RenderingIntent=0\n"
      "ProfilePath=/usr/share/color/icc;/usr/local/share/color/icc;"
      "$HOME/.local/share/icc;$HOME/.color/icc\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST_F(ProfileManagerTest, SettingsFileOverridesDefaultsAndSearchPath) {
  ScratchDir profiles;
  WriteBytes(profiles / "printer.icc", ReadBytes(GhostscriptProfile("default_cmyk.icc")));
  WriteWholeFile(home / ".velluminerc",
                 "[ColourMangement]\n"
                 "PrinterProfile=printer.icc\n"
                 "PrinterProfileActive=1\n"
                 "RenderingIntent=2\n"
                 "ProfilePath=" + profiles.Path() + "\n");
  // Counting here also builds the list while the path is still empty. Without that, the count of 2
  // below would not show that parsing discards a list already made.
  EXPECT_EQ(manager.CountProfileEntries(), 1);  // only the built-in sRGB
  ASSERT_TRUE(file.ParseConfigFile((home / ".velluminerc").c_str()));
  EXPECT_EQ(manager.GetInt("RenderingIntent"), 2);
  // The ProfilePath line replaced the search path and emptied the list.
  EXPECT_EQ(manager.CountProfileEntries(), 2);
  std::unique_ptr<CMSProfile> printer = manager.OpenRoleProfile(PROFILE_ROLE_PRINTER);
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(std::string(printer->GetFilename()), profiles / "printer.icc");
}

// Lines of options older versions wrote are read without a warning and not
// written back; an unknown line still gets its warning.
TEST_F(ProfileManagerTest, RetiredOptionsAreDroppedSilently) {
  // The lower-case exportprofileactive shows that retired names are recognised whatever their
  // case. ProofModes is one letter longer than the retired ProofMode, so a comparison of
  // beginnings alone would wrongly silence its warning.
  const std::string rc = home / ".velluminerc";
  WriteWholeFile(rc,
                 "[ColourMangement]\n"
                 "ExportProfile=export.icc\n"
                 "exportprofileactive=1\n"
                 "ProofMode=2\n"
                 "RenderingIntent=3\n"
                 "ProofModes=1\n");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(file.ParseConfigFile(rc.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: option ProofModes not found\n");
  EXPECT_EQ(manager.GetInt("RenderingIntent"), 3);
  ASSERT_NO_THROW(file.SaveConfigFile(rc.c_str()));
  const std::string saved = ReadWholeFile(rc);
  EXPECT_NE(saved.find("RenderingIntent=3\n"), std::string::npos) << saved;
  // A search for part of a line: "ProofMode" also rules out that the unknown ProofModes was
  // written back.
  for (const char* retired : {"ExportProfile", "ProofMode"})
    EXPECT_EQ(saved.find(retired), std::string::npos) << saved;
}

TEST_F(ProfileManagerTest, RolesAndDefaultProfiles) {
  manager.AddPath(kGhostscriptDir);
  // No display profile is known: the monitor name resolves through the path.
  EXPECT_EQ(manager.OpenRoleProfile(PROFILE_ROLE_DISPLAY), nullptr);
  EXPECT_EQ(manager.OpenRoleProfile(PROFILE_ROLE_DISPLAY_PROOF), nullptr);
  EXPECT_EQ(manager.OpenRoleProfile(PROFILE_ROLE_NONE), nullptr);
  // Role numbers on either side of the known ones give null too, here one above the grey role and
  // -1.
  EXPECT_EQ(manager.OpenRoleProfile(static_cast<ProfileRole>(PROFILE_ROLE_DEFAULT_GREY + 1)), nullptr);
  EXPECT_EQ(manager.OpenRoleProfile(static_cast<ProfileRole>(-1)), nullptr);

  // Alpha makes no difference to the choice: both types get the default RGB profile, which is
  // active from the start.
  for (int type : {IS_TYPE_RGB, IS_TYPE_RGBA}) {
    std::unique_ptr<CMSProfile> rgb = manager.OpenDefaultProfile(type);
    ASSERT_NE(rgb, nullptr) << type;
    EXPECT_TRUE(rgb->IsBuiltin());
  }
  EXPECT_EQ(manager.OpenDefaultProfile(IS_TYPE_CMYK), nullptr);  // inactive by default
  EXPECT_EQ(manager.OpenDefaultProfile(IS_TYPE_GREYA), nullptr);
  // Types without a default profile throw, unlike CMYK and grey above, whose null only means that
  // the option is off.
  for (int type : {IS_TYPE_BW, IS_TYPE_NULL, IS_TYPE_DEVICEN})
    EXPECT_EQ(ThrownMessage([&] { manager.OpenDefaultProfile(type); }),
              "Image colourspace not yet handled...")
        << type;

  // The rows share one manager and leave their options set and active. The printer rows therefore
  // overwrite each other, and the CMYK row is still in force after the loop.
  const struct {
    ProfileRole role;
    const char* option;
    const char* active;
    const char* value;
    int space;  // -1: no profile
  } cases[] = {
      {PROFILE_ROLE_PRINTER, "PrinterProfile", "PrinterProfileActive", "default_cmyk.icc", IS_TYPE_CMYK},
      {PROFILE_ROLE_DEFAULT_GREY, "DefaultGreyProfile", "DefaultGreyProfileActive", "default_gray.icc", IS_TYPE_GREY},
      {PROFILE_ROLE_DEFAULT_CMYK, "DefaultCMYKProfile", "DefaultCMYKProfileActive", "default_cmyk.icc", IS_TYPE_CMYK},
      {PROFILE_ROLE_DISPLAY, "MonitorProfile", "MonitorProfileActive", "<Built-in sRGB profile>", IS_TYPE_RGB},
      {PROFILE_ROLE_PRINTER, "PrinterProfile", "PrinterProfileActive", "", -1},
      {PROFILE_ROLE_PRINTER, "PrinterProfile", "PrinterProfileActive", "missing.icc", -1},
  };
  for (const auto& c : cases) {
    manager.SetString(c.option, c.value);
    // An earlier row may have left the flag at 1. With the name already set, a null here can only
    // come from the flag, and turning the flag on is then the only change.
    manager.SetInt(c.active, 0);
    EXPECT_EQ(manager.OpenRoleProfile(c.role), nullptr) << c.option << " inactive";
    manager.SetInt(c.active, 1);
    std::unique_ptr<CMSProfile> profile = manager.OpenRoleProfile(c.role);
    if (c.space < 0) {
      EXPECT_EQ(profile, nullptr) << c.value;
    } else {
      ASSERT_NE(profile, nullptr) << c.value;
      EXPECT_EQ(profile->GetColourSpace(), c.space) << c.value;
    }
  }
  // Opens the CMYK profile that the table's third row left active; the alpha in the type is
  // ignored again.
  ASSERT_NE(manager.OpenDefaultProfile(IS_TYPE_CMYKA), nullptr);

  // An ICC header starts with the profile's size as a big-endian 32-bit number. Four letters j,
  // 0x6A6A6A6A, read as 1785358954, far more than the 200 bytes written. Unlike missing.icc, a
  // file that is there but malformed throws.
  WriteWholeFile(home / "junk.icc", std::string(200, 'j'));
  manager.SetString("PrinterProfile", (home / "junk.icc").c_str());
  EXPECT_EQ(ThrownMessage([&] { manager.OpenRoleProfile(PROFILE_ROLE_PRINTER); }),
            "Can't open profile " + (home / "junk.icc") + ": its header gives 1785358954 bytes but 200 are present");
}

TEST_F(ProfileManagerTest, ListOrderAndFileNameFilter) {
  ScratchDir first, second;
  const Bytes grey = ReadBytes(GhostscriptProfile("default_gray.icc"));
  const Bytes cmyk = ReadBytes(GhostscriptProfile("default_cmyk.icc"));
  // Four of these pass: a.ICC, b.icm, c.iccx and .icc. Case is ignored, an extension that merely
  // starts with icc is enough, and only the last extension counts, so f.icc.bak is left out.
  for (const char* name : {"a.ICC", "b.icm", "c.iccx", "d.txt", "e", "f.icc.bak", ".icc"})
    WriteBytes(first / name, grey);
  // The same name with other contents, so that the colour space tells which directory's file was
  // taken.
  WriteBytes(second / "a.ICC", cmyk);
  WriteBytes(second / "g.Icm", cmyk);
  manager.AddPath((first.Path() + ";" + second.Path()).c_str());

  testing::internal::CaptureStderr();
  const std::vector<std::string> names = ListedNames();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Found a.ICC\n"), std::string::npos) << log;

  // Newest first: the second directory's file ahead of the first's, whose
  // own order is the directory's; the built-in profile last.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names.front(), "g.Icm");
  EXPECT_EQ(names.back(), "<Built-in sRGB profile>");
  // Compared as a set, because the order in which a directory returns its files is not fixed.
  EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.end() - 1),
            (std::set<std::string>{"a.ICC", "b.icm", "c.iccx", ".icc"}));
  EXPECT_EQ(manager.CountProfileEntries(), 6);
  // Positions count from zero, so 5 is the last of six entries; positions outside the list give
  // null.
  EXPECT_EQ(std::string(manager.ProfileEntryAt(5)->GetName()), names[5]);
  EXPECT_EQ(manager.ProfileEntryAt(6), nullptr);
  EXPECT_EQ(manager.ProfileEntryAt(-1), nullptr);

  // A name in both directories is the first directory's file.
  ProfileEntry* a = manager.FindProfileEntry("a.ICC");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetColourSpace(), IS_TYPE_GREY);
  EXPECT_EQ(std::string(manager.OpenProfile("a.ICC")->GetFilename()), first / "a.ICC");
  // Looking up a name respects case, although the filter on extensions does not.
  EXPECT_EQ(manager.FindProfileEntry("a.icc"), nullptr);

  // Any change of the search path makes the list be built anew.
  manager.RemovePath(second.Path().c_str());
  // Only g.Icm goes. The a.ICC listed was the first directory's, so it stays.
  EXPECT_EQ(manager.CountProfileEntries(), 5);
  EXPECT_EQ(manager.FindProfileEntry("g.Icm"), nullptr);
}

// The folders below a search directory are listed too, named relative to
// it; a file reached by a second name, a second search directory or a
// folder link that loops back is listed once.
TEST_F(ProfileManagerTest, SubfoldersAreListedEachFileOnce) {
  ScratchDir top;
  const Bytes rgb = ReadBytes(GhostscriptProfile("default_rgb.icc"));
  const Bytes cmyk = ReadBytes(GhostscriptProfile("default_cmyk.icc"));
  ASSERT_EQ(mkdir((top / "printers").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((top / "printers/paper").c_str(), 0700), 0);
  WriteBytes(top / "screen.icc", rgb);
  WriteBytes(top / "printers/paper/matte.icc", cmyk);
  WriteBytes(top / "printers/notes.txt", cmyk);
  // Link targets are relative to the folder holding the link: alias.icc leads to screen.icc in
  // `top`, and loop leads back to `top` itself.
  ASSERT_EQ(symlink("../screen.icc", (top / "printers/alias.icc").c_str()), 0);
  ASSERT_EQ(symlink("..", (top / "printers/loop").c_str()), 0);
  // The second search directory is a folder already listed under the first.
  manager.AddPath((top.Path() + ";" + (top / "printers")).c_str());

  std::vector<std::string> names = ListedNames();
  // Sorted because directory order varies; '<' comes before the letters, which puts the built-in
  // profile first.
  std::sort(names.begin(), names.end());
  // screen.icc keeps its own name rather than printers/alias.icc, and matte.icc is named from the
  // first search directory, not as paper/matte.icc from the second.
  EXPECT_EQ(names, (std::vector<std::string>{"<Built-in sRGB profile>", "printers/paper/matte.icc",
                                             "screen.icc"}));
  ProfileEntry* matte = manager.FindProfileEntry("printers/paper/matte.icc");
  ASSERT_NE(matte, nullptr);
  EXPECT_EQ(matte->GetColourSpace(), IS_TYPE_CMYK);
  EXPECT_EQ(matte->GetDeviceClass(), cmsSigOutputClass);
  EXPECT_EQ(std::string(matte->GetFilename()), top / "printers/paper/matte.icc");
  // The built-in profile has no file behind it, so callers must expect a null file name.
  EXPECT_EQ(manager.FindProfileEntry("<Built-in sRGB profile>")->GetFilename(), nullptr);
}

TEST_F(ProfileManagerTest, EntriesLoadLazily) {
  ScratchDir dir;
  const Bytes link = RGBToCMYKDeviceLink();
  WriteBytes(dir / "link.icc", link);
  WriteBytes(dir / "gone.icc", ReadBytes(GhostscriptProfile("default_rgb.icc")));
  WriteWholeFile(dir / "junk.icc", std::string(300, 'x'));
  manager.AddPath(dir.Path().c_str());
  // Three files and the built-in profile. Listing goes by file name and does not look inside, so
  // junk.icc is counted as well.
  ASSERT_EQ(manager.CountProfileEntries(), 4);

  ProfileEntry* devicelink = manager.FindProfileEntry("link.icc");
  ASSERT_NE(devicelink, nullptr);
  // This first question loads the entry, which has to happen before the file is removed below.
  EXPECT_TRUE(devicelink->IsDeviceLink());
  EXPECT_EQ(devicelink->GetColourSpace(), IS_TYPE_RGB);
  CMSProfile direct(link.data(), link.size());
  EXPECT_EQ(std::string(devicelink->GetDescription()), direct.GetDescription());
  // Loaded once: the details stay when the file goes.
  std::remove((dir / "link.icc").c_str());
  EXPECT_TRUE(devicelink->IsDeviceLink());

  ProfileEntry* gone = manager.FindProfileEntry("gone.icc");
  ASSERT_NE(gone, nullptr);
  // Removed before anything was asked of the entry, so the load fails. A missing file gives null,
  // 0 and false instead of throwing.
  std::remove((dir / "gone.icc").c_str());
  EXPECT_EQ(gone->GetDescription(), nullptr);
  EXPECT_EQ(gone->GetColourSpace(), 0);
  EXPECT_FALSE(gone->IsDeviceLink());
  // Still unloaded: it loads when the file is back.
  WriteBytes(dir / "gone.icc", ReadBytes(GhostscriptProfile("default_rgb.icc")));
  EXPECT_EQ(gone->GetColourSpace(), IS_TYPE_RGB);

  ProfileEntry* junk = manager.FindProfileEntry("junk.icc");
  ASSERT_NE(junk, nullptr);
  // The same size check as for the letters j, now with x: 0x78787878 is 2021161080.
  EXPECT_EQ(ThrownMessage([&] { junk->GetDescription(); }),
            "Can't open profile " + (dir / "junk.icc") + ": its header gives 2021161080 bytes but 300 are present");

  ProfileEntry* builtin = manager.FindProfileEntry("<Built-in sRGB profile>");
  ASSERT_NE(builtin, nullptr);
  EXPECT_EQ(builtin->GetColourSpace(), IS_TYPE_RGB);
  EXPECT_EQ(builtin->Next(), nullptr);
}

TEST_F(ProfileManagerTest, NamesThatOpenNothing) {
  EXPECT_EQ(manager.OpenProfile(nullptr), nullptr);
  EXPECT_EQ(manager.OpenProfile(""), nullptr);
  EXPECT_EQ(manager.OpenProfile("nowhere.icc"), nullptr);
  // The monitor's name falls back to the built-in sRGB only when a display profile is known but
  // its copy cannot be read. With none known, as here, it opens nothing.
  EXPECT_EQ(manager.OpenProfile("<System monitor profile>"), nullptr);
  std::unique_ptr<CMSProfile> builtin = manager.OpenProfile("<Built-in sRGB profile>");
  ASSERT_NE(builtin, nullptr);
  EXPECT_TRUE(builtin->IsBuiltin());
  // A path that exists as given opens without a search directory.
  std::unique_ptr<CMSProfile> direct = manager.OpenProfile(GhostscriptProfile("default_gray.icc").c_str());
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->GetColourSpace(), IS_TYPE_GREY);
}
