/*
 * Drives the profile selector as a live widget in a GTK window and checks what a user would see of
 * it: rows, shown entry, tooltips, file name and the number of "changed" signals. The fixture
 * fills a scratch folder with profiles and makes it the manager's only search path; each test then
 * calls Show before any other helper, since those look inside the selector it creates. Expected
 * row texts are read from the profile files themselves, then ordered by Listing. The signal
 * counter is never reset, so each expected count includes the signals from earlier in the same
 * test.
 */
#include "gui/profileselector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cms/profile.h"
#include "cms/profile_manager.h"
#include "config/config_file.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/gtk_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/thrown_message.h"
#include "support/verbose_trace.h"

using namespace gtk_fixtures;
using cms_fixtures::GhostscriptProfile;
using cms_fixtures::ReadBytes;
using cms_fixtures::WriteBytes;

namespace {

// Reads the description straight from the file, bypassing the manager and the selector, so
// expected labels do not depend on the code under test. The text is copied into the returned
// string before the temporary profile is destroyed.
std::string Description(const std::string& path) { return CMSProfile(path.c_str()).GetDescription(); }

// A profile manager whose search path is one scratch folder of RGB, CMYK and
// grey profiles and a devicelink; a selector over it in a window, counting
// its "changed" signals.
class ProfileSelectorTest : public testing::Test {
protected:
  // The files must be in place before the folder joins the search path. Clearing the paths first
  // keeps profiles installed on the machine out of the lists, whose exact contents the tests
  // compare.
  ProfileSelectorTest() {
    for (const char* name : {"default_rgb.icc", "ps_rgb.icc", "a98.icc", "default_cmyk.icc", "default_gray.icc"})
      WriteBytes(profiles / name, ReadBytes(GhostscriptProfile(name)));
    WriteBytes(profiles / "link.icc", cms_fixtures::RGBToCMYKDeviceLink());
    manager.ClearPaths();
    manager.AddPath(profiles.Path().c_str());
  }
  // Runs before any member is destroyed, so the selector goes while the manager it was given a
  // pointer to still exists.
  ~ProfileSelectorTest() override {
    if (window) gtk_widget_destroy(window);
  }

  // The handler is connected only after construction, so signals from building the widget would
  // not be counted. The window pointer is overwritten: a test that calls Show twice has to destroy
  // the first window itself, as the destructor only knows the last one.
  void Show(int colourspace, bool devicelinks) {
    testing::internal::CaptureStderr();
    selector = profileselector_new(&manager, colourspace, devicelinks);
    log = testing::internal::GetCapturedStderr();
    g_signal_connect(selector, "changed", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       ++*static_cast<int*>(data);
                     }),
                     &changes);
    window = ShowInWindow(selector, 400, 40);
  }
  ProfileSelector* Selector() { return PROFILESELECTOR(selector); }
  GtkComboBox* Combo() {
    return GTK_COMBO_BOX(FindWidget(selector, [](GtkWidget* w) { return GTK_IS_COMBO_BOX(w); }));
  }
  std::vector<std::string> Items() { return ComboRows(Combo()); }
  // With no active row GTK gives -1, which becomes "(none)" instead of an index outside the list.
  std::string Shown() {
    const int active = gtk_combo_box_get_active(Combo());
    const std::vector<std::string> items = Items();
    return active >= 0 && active < int(items.size()) ? items[active] : "(none)";
  }
  std::string Tooltip() {
    // GTK returns a newly allocated string, or null when no tooltip is set; g_free accepts both.
    gchar* text = gtk_widget_get_tooltip_text(GTK_WIDGET(Combo()));
    std::string result = text ? text : "(none)";
    g_free(text);
    return result;
  }
  std::vector<std::string> RowTooltips() { return ComboRowTooltips(Combo()); }
  std::string Filename() {
    const char* name = profileselector_get_filename(Selector());
    return name ? name : "(none)";
  }
  // Picks the entry `label` as a user does.
  void Pick(const std::string& label) {
    const std::vector<std::string> items = Items();
    auto found = std::find(items.begin(), items.end(), label);
    // A fatal assertion leaves only this helper. The calling test goes on with the selection
    // unchanged.
    ASSERT_NE(found, items.end()) << label;
    // Setting the row that is already active emits nothing in GTK, so a test that counts a signal
    // has to pick a different entry. If two rows share a label, the first is picked.
    gtk_combo_box_set_active(Combo(), int(found - items.begin()));
  }

  ScratchDir profiles;
  ScratchDir elsewhere;
  // Declared before the manager, which holds its address: members are built in this order and
  // destroyed in reverse.
  ConfigFile file;
  ProfileManager manager{&file, "[ColourMangement]"};
  GtkWidget* selector = nullptr;
  GtkWidget* window = nullptr;
  std::string log;
  int changes = 0;
};

// The descriptions sorted from Z to A, then "Other...".
std::vector<std::string> Listing(std::vector<std::string> descriptions) {
  // Compares bytes, not by locale, so "b" comes before "a" and both before "B". "Other..." is
  // added after the sort, because sorting it too would move it off the end.
  std::sort(descriptions.begin(), descriptions.end(),
            [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) > 0; });
  descriptions.push_back("Other...");
  return descriptions;
}

}  // namespace

TEST_F(ProfileSelectorTest, ListsTheProfilesOfItsColourSpaceFromZToA) {
  ScopedVerbose verbose;  // the trace lines are the point
  Show(3, false);
  const std::vector<std::string> rgb =
      Listing({Description(profiles / "default_rgb.icc"), Description(profiles / "ps_rgb.icc"),
               Description(profiles / "a98.icc"), CMSProfile().GetDescription()});
  // Colour space 3 leaves out the CMYK, grey and devicelink files but includes the built-in
  // profile, which has no file in the folder: four descriptions and "Other...", five rows.
  EXPECT_EQ(Items(), rgb);
  EXPECT_NE(log.find("Building profile option list\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Done\n"), std::string::npos) << log;
  // The first entry is chosen, silently; its file name is the tooltip.
  EXPECT_EQ(Shown(), rgb.front());
  EXPECT_EQ(Tooltip(), Filename());
  // Opening the reported name through the manager proves that name and label belong to the same
  // profile, not merely that each looks plausible.
  EXPECT_EQ(manager.OpenProfile(Filename().c_str())->GetDescription(), rgb.front());
  EXPECT_EQ(changes, 0);
  gtk_widget_destroy(window);
  // Keeps the destructor away from the destroyed widget until Show stores the next one.
  window = nullptr;

  Show(0, true);
  // Colour space 0 does not filter, and the flag lets the devicelink in: seven descriptions and
  // "Other...", eight rows.
  EXPECT_EQ(Items(),
            Listing({Description(profiles / "default_rgb.icc"), Description(profiles / "ps_rgb.icc"),
                     Description(profiles / "a98.icc"), CMSProfile().GetDescription(),
                     Description(profiles / "default_cmyk.icc"),
                     Description(profiles / "default_gray.icc"), Description(profiles / "link.icc")}));
}

TEST_F(ProfileSelectorTest, PickingAProfileEmitsChanged) {
  Show(3, false);
  const std::string psrgb = Description(profiles / "ps_rgb.icc");
  Pick(psrgb);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Filename(), "ps_rgb.icc");
  EXPECT_EQ(Tooltip(), "ps_rgb.icc");
  EXPECT_EQ(Shown(), psrgb);
  // Setting from code selects without a signal; a full name on the search
  // path is shortened and found in the list.
  const std::string a98 = Description(profiles / "a98.icc");
  // Counted before the call so that a row appended for the full path, instead of a match with the
  // listed one, would show up.
  const std::size_t listed = Items().size();
  profileselector_set_profile(Selector(), (profiles / "a98.icc").c_str());
  EXPECT_EQ(Filename(), "a98.icc");
  EXPECT_EQ(Shown(), a98);
  EXPECT_EQ(Items().size(), listed);
  EXPECT_EQ(changes, 1);
}

TEST_F(ProfileSelectorTest, ProfilesOffTheListAreAppendedAfterOther) {
  Show(3, false);
  // The count includes "Other...". With five rows, "Other..." has index 4 and the first appended
  // profile index 5.
  const std::size_t listed = Items().size();
  const std::string outside = elsewhere / "mine.icc";
  WriteBytes(outside, ReadBytes(GhostscriptProfile("rommrgb.icc")));
  profileselector_set_profile(Selector(), outside.c_str());
  std::vector<std::string> items = Items();
  ASSERT_EQ(items.size(), listed + 1);
  EXPECT_EQ(items[listed - 1], "Other...");
  EXPECT_EQ(items[listed], Description(outside));
  EXPECT_EQ(Shown(), Description(outside));
  EXPECT_EQ(Filename(), outside);
  EXPECT_EQ(Tooltip(), outside);

  // Names that cannot be opened are shown as such: one that finds no file,
  // and one whose file is not a profile.
  profileselector_set_profile(Selector(), "missing.icc");
  EXPECT_EQ(Shown(), "Please choose a valid ICC profile");
  EXPECT_EQ(Filename(), "missing.icc");
  // The text is 13 bytes long, the number the complaint quotes. The file lies on the search path,
  // so the short name resolves and the message can give the full path.
  WriteWholeFile(profiles / "broken.icc", "not a profile");
  testing::internal::CaptureStderr();
  profileselector_set_profile(Selector(), "broken.icc");
  const std::string complaint = testing::internal::GetCapturedStderr();
  EXPECT_NE(complaint.find("Profile Selector: Can't open profile " + (profiles / "broken.icc") +
                           ": it is only 13 bytes long\n"),
            std::string::npos)
      << complaint;
  EXPECT_EQ(Shown(), "Please choose a valid ICC profile");
  EXPECT_EQ(Filename(), "broken.icc");
  // One row each for the outside file, the missing one and the broken one. The last two carry the
  // same text but remain separate rows.
  EXPECT_EQ(Items().size(), listed + 3);
  EXPECT_EQ(changes, 0);
}

TEST_F(ProfileSelectorTest, OtherOpensAFileChooser) {
  Show(3, false);
  const std::string outside = elsewhere / "chosen.icc";
  WriteBytes(outside, ReadBytes(GhostscriptProfile("rommrgb.icc")));
  const DialogAnswers::Step choose = ChooseFile(outside);
  // The answer is queued before the pick because the dialog is run and closed inside Pick. The
  // wrapper checks the title while the dialog still exists, then passes it on to the real answer.
  DialogAnswers chosen({[&](GtkWidget* dialog) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose ICC Profile...");
    return choose(dialog);
  }});
  Pick("Other...");
  EXPECT_EQ(chosen.Answered(), 1u);
  EXPECT_EQ(Filename(), outside);
  EXPECT_EQ(Shown(), Description(outside));
  EXPECT_EQ(changes, 1);

  // Cancelled, it shows the previous profile again, and still signals.
  DialogAnswers cancelled({Respond(GTK_RESPONSE_CANCEL)});
  Pick("Other...");
  EXPECT_EQ(cancelled.Answered(), 1u);
  EXPECT_EQ(Filename(), outside);
  EXPECT_EQ(Shown(), Description(outside));
  EXPECT_EQ(changes, 2);
}

TEST_F(ProfileSelectorTest, RefreshListsANewSearchPathKeepingTheChoice) {
  Show(3, false);
  const std::string psrgb = Description(profiles / "ps_rgb.icc");
  Pick(psrgb);
  ASSERT_EQ(changes, 1);
  ScratchDir more;
  WriteBytes(more / "extra.icc", ReadBytes(GhostscriptProfile("esrgb.icc")));
  manager.AddPath(more.Path().c_str());
  // The new folder is on the manager's path by now; this call makes the selector list it, without
  // a signal.
  profileselector_refresh(Selector());
  const std::vector<std::string> items = Items();
  EXPECT_NE(std::find(items.begin(), items.end(), Description(more / "extra.icc")), items.end());
  EXPECT_EQ(items.back(), "Other...");
  EXPECT_EQ(Filename(), "ps_rgb.icc");
  EXPECT_EQ(Shown(), psrgb);
  EXPECT_EQ(changes, 1);
  // The entry shown before the refresh is no longer the current index: picking
  // another one signals.
  Pick(Description(profiles / "a98.icc"));
  EXPECT_EQ(changes, 2);
}

TEST_F(ProfileSelectorTest, ColourSpaceChangeListsAndChoosesTheDefault) {
  Show(3, false);
  // The default is stored before the colour space changes, since that change is what looks it up.
  manager.SetString("DefaultCMYKProfile", "default_cmyk.icc");
  manager.SetInt("DefaultCMYKProfileActive", 1);
  profileselector_set_colourspace(Selector(), 4 | 8);
  EXPECT_EQ(Items(), Listing({Description(profiles / "default_cmyk.icc")}));
  EXPECT_EQ(Filename(), "default_cmyk.icc");
  EXPECT_EQ(Shown(), Description(profiles / "default_cmyk.icc"));
  EXPECT_EQ(changes, 0);

  // Lifting the restriction gives no reason to choose again, so the CMYK profile stays.
  profileselector_set_colourspace(Selector(), 0);
  EXPECT_EQ(Filename(), "default_cmyk.icc");
  // Without an enabled default the first profile listed is chosen, and shown.
  WriteBytes(profiles / "test_grey.icc", photofix::grey_profile());
  // The grey file was written after the manager's folder had been listed, so the list is rebuilt
  // to include it. With two grey profiles, choosing the first is a real choice.
  manager.RebuildProfileList();
  manager.SetInt("DefaultGreyProfileActive", 0);
  profileselector_set_colourspace(Selector(), 2);
  const std::vector<std::string> greys =
      Listing({Description(profiles / "default_gray.icc"), Description(profiles / "test_grey.icc")});
  EXPECT_EQ(Items(), greys);
  EXPECT_EQ(Shown(), greys.front());
  EXPECT_EQ(Description(profiles / Filename()), greys.front());
  EXPECT_EQ(Tooltip(), Filename());
  Pick(greys[1]);
  EXPECT_EQ(Description(profiles / Filename()), greys[1]);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ThrownMessage([&] { profileselector_set_colourspace(Selector(), 1); }),
            "Image colourspace not yet handled...");
}

// A ranking groups the list (lower first, below 0 left out), each group from
// Z to A; every row's menu item tells what the profile is.
TEST_F(ProfileSelectorTest, RankingGroupsTheListAndEveryRowHasATooltip) {
  Show(0, false);
  // The plus sign turns the lambda into a plain function pointer, which is possible only because
  // it captures nothing. CMYK (4) gets rank 0, RGB (3) rank 1, and grey falls to -1 and drops out.
  profileselector_set_ranking(Selector(), +[](ProfileEntry& entry) {
    switch (entry.GetColourSpace()) {
      case 4: return 0;
      case 3: return 1;
      default: return -1;
    }
  });
  std::vector<std::string> expected = Listing({Description(profiles / "default_rgb.icc"),
                                               Description(profiles / "ps_rgb.icc"),
                                               Description(profiles / "a98.icc"),
                                               CMSProfile().GetDescription()});
  // The CMYK group has a single member, so putting it in front of the sorted RGB group gives the
  // whole expected order, with "Other..." still last.
  expected.insert(expected.begin(), Description(profiles / "default_cmyk.icc"));
  EXPECT_EQ(Items(), expected);
  EXPECT_EQ(Shown(), expected.front());
  EXPECT_EQ(Filename(), "default_cmyk.icc");
  EXPECT_EQ(changes, 0);

  std::vector<std::string> tooltips = RowTooltips();
  ASSERT_EQ(tooltips.size(), expected.size());
  EXPECT_EQ(tooltips[0], "Class: output device (printer)\nColour space: CMYK\nFile: " +
                             (profiles / "default_cmyk.icc"));
  // The built-in profile's place depends on how its description sorts, so its index is looked up
  // and used for the tooltips, which run parallel to the rows.
  const auto builtin = std::find(expected.begin(), expected.end(), CMSProfile().GetDescription());
  ASSERT_NE(builtin, expected.end());
  EXPECT_EQ(tooltips[builtin - expected.begin()],
            "Class: display\nColour space: RGB\nFile: none, built into LittleCMS");
  EXPECT_EQ(tooltips.back(), "Choose a profile file that is not listed");
  // A profile off the list gets one too.
  const std::string outside = elsewhere / "grey.icc";
  WriteBytes(outside, ReadBytes(GhostscriptProfile("sgray.icc")));
  // The ranking gives grey -1, yet a profile set by name is still appended: the ranking filters
  // the list, not the choice.
  profileselector_set_profile(Selector(), outside.c_str());
  tooltips = RowTooltips();
  ASSERT_EQ(tooltips.size(), expected.size() + 1);
  EXPECT_EQ(tooltips.back(), "Class: display\nColour space: grey\nFile: " + outside);
}

// The embedded profile's row stands in for the choice, last in the list,
// and goes again without a trace; the choice itself never changes.
TEST_F(ProfileSelectorTest, AnEmbeddedProfileIsShownInPlaceOfTheChoice) {
  Show(3, false);
  const std::vector<std::string> listed = Items();
  const std::string chosen = Filename();
  profileselector_show_embedded(Selector(), "ProPhoto \xff RGB");
  // The byte ff is not valid UTF-8, which GTK needs for its text, so it appears as the replacement
  // character U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(Shown(), "Embedded: ProPhoto \xef\xbf\xbd RGB");
  EXPECT_EQ(Items().back(), Shown());
  EXPECT_EQ(Filename(), chosen);
  EXPECT_EQ(RowTooltips().back(), Tooltip());

  // A profile set meanwhile goes ahead of it; a refresh keeps it.
  const std::string outside = elsewhere / "mine.icc";
  WriteBytes(outside, ReadBytes(GhostscriptProfile("rommrgb.icc")));
  profileselector_set_profile(Selector(), outside.c_str());
  profileselector_refresh(Selector());
  std::vector<std::string> items = Items();
  // Two rows beyond the original list: the outside profile at index listed.size() and the embedded
  // one after it.
  ASSERT_EQ(items.size(), listed.size() + 2);
  EXPECT_EQ(items[listed.size()], Description(outside));
  EXPECT_EQ(Shown(), "Embedded: ProPhoto \xef\xbf\xbd RGB");
  EXPECT_EQ(Filename(), outside);

  // Null takes the embedded row away. The choice shown again is the profile set while that row
  // covered it, not the one from the start.
  profileselector_show_embedded(Selector(), nullptr);
  items = Items();
  EXPECT_EQ(items.size(), listed.size() + 1);
  EXPECT_EQ(Shown(), Description(outside));
  EXPECT_EQ(Tooltip(), outside);
  EXPECT_EQ(changes, 0);
}
