// The window's two profile selectors as a user meets them: the target list
// of the system's colour folder (its subfolders included) holding only the
// profiles a devicelink can be made for, printers first, each with a tooltip;
// the profiles picked last offered again at the next start; the embedded
// profile named while it decides the source.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "cms/profile.h"
#include "gui/profileselector.h"
#include "gui/vl_gui.h"
#include "support/base_scratch.h"
#include "support/gtk_fixtures.h"
#include "main_window_fixture.h"
#include "support/workflow_fixtures.h"

using namespace gtk_fixtures;
namespace wf = workflow_fixtures;

namespace {

constexpr const char* kSystemFolder = "/usr/share/color/icc";

GtkComboBox* ComboOf(GtkWidget* selector) {
  return GTK_COMBO_BOX(FindWidget(selector, [](GtkWidget* w) { return GTK_IS_COMBO_BOX(w); }));
}

std::vector<std::string> Rows(GtkWidget* selector) { return ComboRows(ComboOf(selector)); }

std::string Shown(GtkWidget* selector) {
  const int active = gtk_combo_box_get_active(ComboOf(selector));
  const std::vector<std::string> rows = Rows(selector);
  return active >= 0 && active < int(rows.size()) ? rows[active] : "(none)";
}


// Picks the row `label` as a user does.
void Pick(GtkWidget* selector, const std::string& label) {
  const std::vector<std::string> rows = Rows(selector);
  auto found = std::find(rows.begin(), rows.end(), label);
  ASSERT_NE(found, rows.end()) << label;
  gtk_combo_box_set_active(ComboOf(selector), int(found - rows.begin()));
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string result = real ? real : "";
  std::free(real);
  return result;
}

bool ProfileName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return g_ascii_strncasecmp(name.c_str() + dot, ".icc", 4) == 0 ||
         g_ascii_strncasecmp(name.c_str() + dot, ".icm", 4) == 0;
}

struct Found {
  std::set<std::string> printers, others;
};

// What LittleCMS says of every profile in and below `folder`: the files a
// devicelink can be made for, by real path, printers apart.
void Classify(const std::string& folder, Found& found) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return;
  while (const char* name = g_dir_read_name(dir)) {
    const std::string path = folder + "/" + name;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      Classify(path, found);
      continue;
    }
    if (!ProfileName(name)) continue;
    cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
    if (!profile) continue;
    const cmsProfileClassSignature deviceclass = cmsGetDeviceClass(profile);
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    cmsCloseProfile(profile);
    const bool device = deviceclass == cmsSigInputClass || deviceclass == cmsSigDisplayClass ||
                        deviceclass == cmsSigOutputClass || deviceclass == cmsSigColorSpaceClass;
    if (!device || (space != cmsSigRgbData && space != cmsSigCmykData)) continue;
    (deviceclass == cmsSigOutputClass ? found.printers : found.others).insert(RealPath(path));
  }
  g_dir_close(dir);
}

}  // namespace

// The list the window offers on a stock system: every RGB and CMYK device
// profile of the colour folder and its subfolders, printers first, the file
// of each in its tooltip; no grey, Lab or XYZ identity or abstract profile.
TEST_F(MainWindowTest, TargetListOffersTheOutputProfilesPrintersFirst) {
  gui->ClearPaths();
  gui->AddPath(kSystemFolder);
  GtkWidget* target = gui->GetTargetSelector();
  profileselector_refresh(PROFILESELECTOR(target));
  Found expected;
  Classify(kSystemFolder, expected);
  ASSERT_FALSE(expected.printers.empty());

  const std::vector<std::string> rows = Rows(target);
  const std::vector<std::string> tooltips = ComboRowTooltips(ComboOf(target));
  ASSERT_EQ(tooltips.size(), rows.size());
  Found listed;
  bool builtin = false;
  std::size_t other = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i] + "\n" + tooltips[i]);
    if (rows[i] == "Other...") {
      other = i;
      break;
    }
    const std::size_t file = tooltips[i].find("\nFile: ");
    ASSERT_NE(file, std::string::npos);
    const std::string path = tooltips[i].substr(file + 7);
    if (tooltips[i] == "Class: display\nColour space: RGB\nFile: none, built into LittleCMS") {
      builtin = true;
      continue;
    }
    EXPECT_EQ(rows[i], CMSProfile(path.c_str()).GetDescription());
    const bool printer = tooltips[i].rfind("Class: output device (printer)\n", 0) == 0;
    // No printer after the first other profile.
    if (printer) {
      EXPECT_TRUE(listed.others.empty() && !builtin);
    }
    EXPECT_TRUE((printer ? listed.printers : listed.others).insert(RealPath(path)).second)
        << "listed twice";
  }
  EXPECT_EQ(listed.printers, expected.printers);
  EXPECT_EQ(listed.others, expected.others);
  EXPECT_TRUE(builtin);
  EXPECT_EQ(other, rows.size() - 1);

  const std::string cmyk = std::string(kSystemFolder) + "/ghostscript/default_cmyk.icc";
  auto row = std::find(rows.begin(), rows.end(), CMSProfile(cmyk.c_str()).GetDescription());
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(tooltips[row - rows.begin()],
            "Class: output device (printer)\nColour space: CMYK\nFile: " + cmyk);
}

// The profiles picked are stored into the settings file at once, without
// the options changed in memory, and chosen again at the next start unless
// that run is given one of its own.
TEST_F(MainWindowTest, TheProfilesPickedLastAreChosenAtTheNextStart) {
  const std::string settingsfile = gui->GetSettingsFile();
  gui->settings.SetString("GamutMode", "-qh");  // not saved
  const std::string a98 = CMSProfile("/usr/share/color/icc/ghostscript/a98.icc").GetDescription();
  const std::string cmyk = CMSProfile(wf::kPrinterProfile).GetDescription();
  Pick(gui->GetSourceSelector(), a98);
  Pick(gui->GetTargetSelector(), cmyk);
  EXPECT_EQ(messages, std::vector<std::string>{});
  const std::string saved = ReadWholeFile(settingsfile);
  EXPECT_NE(saved.find("\n[UISettings]\nLastSourceProfile=ghostscript/a98.icc\n"
                       "LastTargetProfile=ghostscript/default_cmyk.icc\n"),
            std::string::npos)
      << saved;
  EXPECT_EQ(saved.find("-qh"), std::string::npos) << saved;

  auto restart = [&](const char* dstprofile) {
    gui.reset();
    gui = std::make_unique<VL_GUI>();
    gui->LoadSettings();
    // As -o does.
    if (dstprofile) gui->settings.SetString("DstProfile", dstprofile);
    gui->BuildWindow();
  };
  restart(nullptr);
  EXPECT_STREQ(profileselector_get_filename(PROFILESELECTOR(gui->GetSourceSelector())),
               "ghostscript/a98.icc");
  EXPECT_EQ(Shown(gui->GetSourceSelector()), a98);
  EXPECT_STREQ(profileselector_get_filename(PROFILESELECTOR(gui->GetTargetSelector())),
               "ghostscript/default_cmyk.icc");
  EXPECT_EQ(Shown(gui->GetTargetSelector()), cmyk);
  EXPECT_STREQ(gui->settings.GetString("DstProfile"), "ghostscript/default_cmyk.icc");
  EXPECT_STREQ(gui->settings.GetString("GamutMode"), "-qm -G");

  restart(wf::kSRGBv2Profile);
  EXPECT_STREQ(profileselector_get_filename(PROFILESELECTOR(gui->GetTargetSelector())),
               "ghostscript/srgb.icc");
  EXPECT_STREQ(profileselector_get_filename(PROFILESELECTOR(gui->GetSourceSelector())),
               "ghostscript/a98.icc");
}

// While the photo's own profile is used, the greyed source selector names
// it; a photo without one shows the choice again, which never changed.
TEST_F(MainWindowTest, TheGreyedSourceSelectorNamesTheEmbeddedProfile) {
  SetTarget(wf::kPrinterProfile);
  GtkWidget* source = gui->GetSourceSelector();
  const std::string chosen = Shown(source);
  const std::string filename = profileselector_get_filename(PROFILESELECTOR(source));

  gui->LoadImage(Photo("tagged.tif", 16, 12, kAdobeRGB).c_str());
  EXPECT_FALSE(gtk_widget_get_sensitive(source));
  EXPECT_EQ(Shown(source), "Embedded: " + CMSProfile(kAdobeRGB).GetDescription());
  EXPECT_EQ(profileselector_get_filename(PROFILESELECTOR(source)), filename);
  EXPECT_EQ(Rows(source).back(), Shown(source));

  gui->LoadImage(Photo("untagged.tif", 16, 12, "").c_str());
  EXPECT_TRUE(gtk_widget_get_sensitive(source));
  EXPECT_EQ(Shown(source), chosen);
  const std::vector<std::string> rows = Rows(source);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const std::string& row) { return row.rfind("Embedded: ", 0) == 0; }),
            0);
  EXPECT_EQ(messages, std::vector<std::string>{});
}
