// The window at its edges: a save whose target profile has gone since the
// devicelink was made, the names the save dialogs propose, the source
// selector after a grey image, and a tool path that no longer exists.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "cms/profile.h"
#include "gui/profileselector.h"
#include "gui/vl_gui.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/gtk_fixtures.h"
#include "main_window_fixture.h"
#include "support/workflow_fixtures.h"
#include "workflow/vl_core.h"

using namespace gtk_fixtures;
namespace wf = workflow_fixtures;

namespace {

// Answers the next save chooser with Cancel, keeping the name it proposed.
std::function<bool(GtkWidget*)> KeepProposal(std::string& proposed) {
  return [&proposed](GtkWidget* dialog) {
    if (!GTK_IS_FILE_CHOOSER(dialog)) return false;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The chooser takes its folder from the main loop: ask again until it has.
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    if (!folder) return false;
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    proposed = std::string(folder) + "/" + (name ? name : "");
    g_free(folder);
    g_free(name);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return true;
  };
}

GtkComboBox* ComboOf(GtkWidget* selector) {
  return GTK_COMBO_BOX(FindWidget(selector, [](GtkWidget* w) { return GTK_IS_COMBO_BOX(w); }));
}

}  // namespace

// The target profile only labels the saved file, but a file without it does
// not say how its inks are meant: when it cannot be opened at save time,
// nothing is written and the message names the file and the reason.
TEST_F(MainWindowTest, ASaveWhoseTargetProfileCannotBeOpenedWritesNothing) {
  const std::string printer = folder / "printer.icc";
  const std::vector<std::uint8_t> profile = wf::ReadBytes(wf::kPrinterProfile);
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string reason;
  };
  const Case cases[] = {
      {"removed", [&] { g_remove(printer.c_str()); }, "No such file or directory"},
      {"cut short",
       [&] { wf::WriteBytes(printer, std::vector<std::uint8_t>(profile.begin(), profile.begin() + 1000)); },
       "its header gives " + std::to_string(profile.size()) + " bytes but 1000 are present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wf::WriteBytes(printer, profile);
    SetTarget(printer);
    gui->LoadImage(Photo("photo.tif", 24, 16, kAdobeRGB).c_str());
    Generate();
    ASSERT_NE(gui->GetDeviceLink(), nullptr);
    c.spoil();
    const std::vector<std::string> before = ListDirectory(folder.Path());
    messages.clear();
    answers.push_back(ChooseFile(folder / "saved.tif"));
    gui->SaveTargettedTIFF();
    answers.push_back(ChooseFile(folder / "saved.jpg"));
    gui->SaveTargettedJPEG();
    EXPECT_TRUE(answers.empty());
    answers.clear();
    const std::string expected = "Can't open profile " + printer + ": " + c.reason;
    EXPECT_EQ(messages, (std::vector<std::string>{expected, expected}));
    EXPECT_EQ(ListDirectory(folder.Path()), before);
  }
}

// The proposed names keep the image's folder and replace only the file
// name's own extension; they always end in the format's extension.
TEST_F(MainWindowTest, SaveDialogsProposeNamesWithTheFormatsExtension) {
  SetTarget(wf::kPrinterProfile);
  const std::string dotted = folder / "dir.d";
  g_mkdir(dotted.c_str(), 0755);
  struct Case {
    const char* image;
    const char* tiff;
    const char* jpeg;
    const char* link;
  };
  const Case cases[] = {
      {"img", "img_targetted.tif", "img_targetted.jpg", "img_devlink.icc"},
      {"img.x.png", "img.x_targetted.tif", "img.x_targetted.jpg", "img.x_devlink.icc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string image = dotted + "/" + c.image;
    WritePNG(image, 12, 8, 0x3070c0);
    gui->LoadImage(image.c_str());
    Generate();
    ASSERT_NE(gui->GetDeviceLink(), nullptr);
    std::string tiff, jpeg, link;
    answers.push_back(KeepProposal(tiff));
    gui->SaveTargettedTIFF();
    answers.push_back(KeepProposal(jpeg));
    gui->SaveTargettedJPEG();
    answers.push_back(KeepProposal(link));
    gui->SaveDeviceLinkProfile();
    EXPECT_TRUE(answers.empty());
    answers.clear();
    EXPECT_EQ(tiff, dotted + "/" + c.tiff);
    EXPECT_EQ(jpeg, dotted + "/" + c.jpeg);
    EXPECT_EQ(link, dotted + "/" + c.link);
    EXPECT_EQ(messages, std::vector<std::string>{});
  }
}

// A grey image while an RGB source profile is chosen: the selector turns to
// the grey profiles and, without an enabled grey default, shows the first of
// them as its choice rather than nothing.
TEST_F(MainWindowTest, SourceSelectorShowsItsFirstGreyProfileAfterAGreyImage) {
  gui->SetInt("DefaultGreyProfileActive", 0);
  SetTarget(wf::kPrinterProfile);
  const std::string grey = folder / "grey.tif";
  cms_fixtures::WriteTIFF16(grey, 16, 12, 1, std::vector<std::uint16_t>(16 * 12, 30000));
  GtkWidget* selector = gui->GetSourceSelector();
  std::unique_ptr<CMSProfile> rgb = gui->OpenProfile(profileselector_get_filename(PROFILESELECTOR(selector)));
  ASSERT_NE(rgb, nullptr);
  ASSERT_EQ(rgb->GetColourSpace(), 3);

  gui->LoadImage(grey.c_str());
  EXPECT_EQ(messages, std::vector<std::string>{"Unsupported colour space"});
  GtkComboBox* combo = ComboOf(selector);
  EXPECT_EQ(gtk_combo_box_get_active(combo), 0);
  const char* chosen = profileselector_get_filename(PROFILESELECTOR(selector));
  ASSERT_NE(chosen, nullptr);
  std::unique_ptr<CMSProfile> profile = gui->OpenProfile(chosen);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->GetColourSpace(), 2);
  gchar* shown = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  EXPECT_EQ(std::string(shown ? shown : ""), profile->GetDescription());
  g_free(shown);

  // What it shows is what the next image is taken in.
  messages.clear();
  gui->LoadImage(grey.c_str());
  EXPECT_EQ(messages, std::vector<std::string>{});
  EXPECT_NE(gui->GetPreview(0), nullptr);
}

// A tool path whose file is gone shows as "(None)" in the Preferences, and
// Save stores that: the key is cleared, so the next start finds the tool at
// its default place again.
TEST_F(MainWindowTest, PreferencesSaveAToolPathThatNoLongerExistsAsCleared) {
  gui->settings.SetString("ArgyllPath_TIFFGamut", "/nonexistent/tiffgamut");
  std::string shown;
  answers.push_back([&](GtkWidget* d) {
    if (std::string(gtk_window_get_title(GTK_WINDOW(d))) != "Preferences...") return false;
    GtkWidget* chooser = NthWidget(d, [](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_BUTTON(w); }, 0);
    // The button learns of the file (or of its absence) from the main loop.
    PumpUntil([&] {
      GtkWidget* label = FindWidget(chooser, [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && *gtk_label_get_text(GTK_LABEL(w)) == '(';
      });
      if (label) shown = gtk_label_get_text(GTK_LABEL(label));
      return label != nullptr;
    }, 2000);
    gtk_dialog_response(GTK_DIALOG(d), 1);
    return true;
  });
  PreferencesDialog(GTK_WINDOW(gui->GetWindow()), *gui);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(shown, "(None)");

  const std::string saved = ReadWholeFile(gui->GetSettingsFile());
  EXPECT_EQ(saved.find("/nonexistent/"), std::string::npos) << saved;
  EXPECT_NE(saved.find("# ArgyllPath_TIFFGamut=\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("ArgyllPath_ICCLink=" + folder / "collink" + "\n"), std::string::npos) << saved;

  VL_Core next;
  next.LoadSettings();
  EXPECT_STREQ(next.settings.GetString("ArgyllPath_TIFFGamut"), "/usr/bin/tiffgamut");
  EXPECT_TRUE(next.CheckArgyllPaths());
}

// An image deleted after the window opened it, before the devicelink is
// made from it: the error box names the file and says it is not there.
TEST_F(MainWindowTest, AnImageDeletedAfterItWasOpenedIsToldAsGone) {
  SetTarget(wf::kPrinterProfile);
  const std::string photo = Photo("gone.tif", 8, 6, wf::kSRGBv2Profile);
  testing::internal::CaptureStderr();
  gui->LoadImage(photo.c_str());
  ASSERT_EQ(g_remove(photo.c_str()), 0);
  answers.push_back([](GtkWidget* dialog) {
    if (std::string(gtk_window_get_title(GTK_WINDOW(dialog))) != "Set devicelink creation options...")
      return false;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return true;
  });
  gui->GenerateDeviceLink();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages, std::vector<std::string>{"Unable to open file " + photo + ": No such file or directory"});
  EXPECT_EQ(Runs(), (ToolRuns{0, 0}));
}
