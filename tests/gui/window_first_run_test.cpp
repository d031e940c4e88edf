// What a first run meets in the window: pages that say what fills them, a
// generation that can be cancelled (or quit) while its tool runs, the title,
// File > Open Recent and Help > About.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <glib/gstdio.h>

#include "gui/glib_ptr.h"
#include "gui/pixbufview.h"
#include "gui/profileselector.h"
#include "gui/recent_menu.h"
#include "gui/vl_gui.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/gtk_fixtures.h"
#include "main_window_fixture.h"
#include "support/workflow_fixtures.h"
#include "workflow/device_link.h"
#include "workflow/src_image.h"

using namespace gtk_fixtures;
namespace wf = workflow_fixtures;

namespace {

const char kOpenHint[] = "Open a photograph (Ctrl+O) or drop it here";
const char kTargetHint[] = "Choose a Target Profile to see the proof";
const char kGenerateHint[] = "Generate optimal devicelink\u2026 fills this page";

// The visible progress window, or nullptr.
GtkWidget* ProgressWindow() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item && !found; item = item->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (title && std::string(title) == "Progress..." && gtk_widget_get_visible(GTK_WIDGET(item->data)))
      found = GTK_WIDGET(item->data);
  }
  g_list_free(toplevels);
  return found;
}

bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

class FirstRunTest : public MainWindowTest {
public:
  // What each page says to a screen reader: the hint it draws while empty.
  std::vector<std::string> Hints() const {
    std::vector<std::string> hints;
    for (int page = 0; page < VL_GUI::PAGES; ++page)
      hints.push_back(gtk_fixtures::AccessibleDescription(gui->GetView(page)));
    return hints;
  }

  // Once the waiting tool has written `pidfile`, `stop` is done to the
  // progress window (pressing Cancel, Escape, Ctrl+Q); gives the tool's id.
  struct Stopper {
    std::string pidfile;
    std::function<void(GtkWidget* progress)> stop;
    pid_t pid = 0;
  };
  // Makes the tool at `setting` a stand-in that writes its process id and
  // then waits far longer than any test, to be stopped with `stop`.
  Stopper WaitingTool(const char* setting, std::function<void(GtkWidget* progress)> stop) {
    const std::string path = folder / (std::string(setting) + "-waits");
    const std::string pidfile = folder / (std::string(setting) + ".pid");
    wf::WriteRecordingTool(path, folder / "waiting.runs",
                           "echo $$ > " + pidfile + "\nexec sleep 60");
    gui->settings.SetString(setting, path.c_str());
    return Stopper{pidfile, std::move(stop)};
  }
  static gboolean StopOnceRunning(gpointer data) {
    auto* stopper = static_cast<Stopper*>(data);
    GtkWidget* progress = ProgressWindow();
    const std::vector<std::string> lines = wf::ReadLines(stopper->pidfile);
    if (!progress || lines.empty()) return G_SOURCE_CONTINUE;
    stopper->pid = std::stoi(lines[0]);
    stopper->stop(progress);
    return G_SOURCE_REMOVE;
  }
  // The waiting tool ran and was stopped at once, without an error box, and
  // the window takes input again.
  void ExpectStopped(const Stopper& stopper) {
    ASSERT_NE(stopper.pid, 0) << "the tool never ran";
    EXPECT_LT(took, 5000);
    EXPECT_FALSE(Alive(stopper.pid));
    EXPECT_EQ(messages, std::vector<std::string>{});
    EXPECT_FALSE(gui->IsBusy());
    EXPECT_TRUE(gtk_widget_get_sensitive(gui->GetWindow()));
  }
  // Generates, stopping the waiting tool as `stopper` says; true when it was.
  bool GenerateAndStop(Stopper& stopper) {
    const guint source = g_timeout_add(10, StopOnceRunning, &stopper);
    answers.push_back([](GtkWidget* dialog) {
      if (std::string(gtk_window_get_title(GTK_WINDOW(dialog))) != "Set devicelink creation options...")
        return false;
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      return true;
    });
    const gint64 start = g_get_monotonic_time();
    gui->GenerateDeviceLink();
    took = (g_get_monotonic_time() - start) / 1000;
    if (!stopper.pid) g_source_remove(source);
    return stopper.pid != 0;
  }
  gint64 took = 0;  // milliseconds of the last GenerateAndStop
};

void PressCancel(GtkWidget* progress) { gtk_button_clicked(GTK_BUTTON(FindButton(progress, "_Cancel"))); }
void PressEscape(GtkWidget* progress) { PressKey(progress, GDK_KEY_Escape); }

}  // namespace

// No modal box on opening without a target: each empty page says what
// fills it, as the window goes from empty to a devicelink.
TEST_F(FirstRunTest, EmptyPagesSayWhatFillsThem) {
  EXPECT_EQ(Hints(), (std::vector<std::string>(4, kOpenHint)));
  // Drawn in the empty window, in the middle of the first page.
  gtk_widget_set_size_request(gui->GetWindow(), 700, 500);
  PumpEvents();
  {
    GtkWidget* view = gui->GetView(VL_GUI::ORIGINAL_PAGE);
    SurfacePtr shown = RenderWidget(view);
    const int w = gtk_widget_get_allocated_width(view), h = gtk_widget_get_allocated_height(view);
    const std::uint32_t background = PixelAt(shown.get(), 0, 0);
    int inked = 0;
    for (int x = 0; x < w; ++x) inked += PixelAt(shown.get(), x, h / 2) != background;
    EXPECT_GT(inked, 20) << "no hint drawn across the middle";
  }

  gui->LoadImage(Photo("first.tif", 16, 12, wf::kSRGBv2Profile).c_str());
  EXPECT_EQ(messages, std::vector<std::string>{});
  EXPECT_NE(gui->GetPreview(VL_GUI::ORIGINAL_PAGE), nullptr);
  EXPECT_EQ(gui->GetPreview(VL_GUI::NORMAL_PROOF_PAGE), nullptr);
  EXPECT_EQ(Hints(), (std::vector<std::string>{"", kTargetHint, kTargetHint, kTargetHint}));

  // Chosen as the user chooses it.
  SetTarget(wf::kPrinterProfile);
  g_signal_emit_by_name(gui->GetTargetSelector(), "changed");
  EXPECT_NE(gui->GetPreview(VL_GUI::NORMAL_PROOF_PAGE), nullptr);
  EXPECT_EQ(Hints(), (std::vector<std::string>{"", "", kGenerateHint, kGenerateHint}));
  // Opening another photo asks nothing either.
  gui->LoadImage(Photo("second.tif", 16, 12, wf::kSRGBv2Profile).c_str());
  Generate();
  EXPECT_NE(gui->GetPreview(VL_GUI::DEVICELINK_PROOF_PAGE), nullptr);
  EXPECT_EQ(Hints(), std::vector<std::string>(4, ""));
  EXPECT_EQ(messages, std::vector<std::string>{});
}

// Cancelled while tiffgamut runs: the tool is gone at once, and neither a
// gamut nor a devicelink is left, on disk or in the window.
TEST_F(FirstRunTest, CancellingWhileTheGamutIsMeasuredStopsTiffgamut) {
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("photo.tif", 32, 24, wf::kSRGBv2Profile).c_str());
  Stopper stopper = WaitingTool("ArgyllPath_TIFFGamut", PressCancel);
  GenerateAndStop(stopper);
  ExpectStopped(stopper);
  EXPECT_EQ(gui->GetDeviceLink(), nullptr);
  EXPECT_EQ(gui->GetPreview(VL_GUI::DEVICELINK_PROOF_PAGE), nullptr);
  // The staged copy is complete and stays for the next try; the gamut file
  // the tool was to write is not there.
  ASSERT_NE(StagedCopy(), "");
  GText dir(g_path_get_dirname(StagedCopy().c_str()));
  for (const std::string& name : ListDirectory(dir.get()))
    EXPECT_EQ(name.find(".gam"), std::string::npos) << name;

  // The next try measures the gamut again.
  gui->settings.SetString("ArgyllPath_TIFFGamut", (folder / "tiffgamut").c_str());
  Generate();
  EXPECT_EQ(Runs(), (ToolRuns{1, 1}));
  EXPECT_NE(gui->GetDeviceLink(), nullptr);
}

// Cancelled (with Escape) while collink runs: the devicelink and pages of
// the earlier generation are back, collink is gone, no file of the cancelled
// run is left, and the finished gamut serves the next try.
TEST_F(FirstRunTest, EscapeWhileTheLinkIsMadeKeepsTheEarlierDevicelink) {
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("photo.tif", 32, 24, wf::kSRGBv2Profile).c_str());
  Generate();
  Temp_DeviceLink* earlier = gui->GetDeviceLink();
  ASSERT_NE(earlier, nullptr);
  GdkPixbuf* proof = gui->GetPreview(VL_GUI::DEVICELINK_PROOF_PAGE);
  GdkPixbuf* map = gui->GetPreview(VL_GUI::DIFFERENCE_PAGE);
  const std::string figures = gui->GetDifferenceFigures();
  const std::string link = earlier->GetFilename();
  const std::string linkbytes = ReadWholeFile(link);
  GText dir(g_path_get_dirname(link.c_str()));
  const std::vector<std::string> files = ListDirectory(dir.get());

  Stopper stopper = WaitingTool("ArgyllPath_ICCLink", PressEscape);
  GenerateAndStop(stopper);
  ExpectStopped(stopper);
  EXPECT_EQ(gui->GetDeviceLink(), earlier);
  // Set aside while the new one was made; the same file.
  ASSERT_TRUE(PathExists(earlier->GetFilename()));
  EXPECT_EQ(ReadWholeFile(earlier->GetFilename()), linkbytes);
  EXPECT_EQ(gui->GetPreview(VL_GUI::DEVICELINK_PROOF_PAGE), proof);
  EXPECT_EQ(gui->GetPreview(VL_GUI::DIFFERENCE_PAGE), map);
  EXPECT_EQ(gui->GetDifferenceFigures(), figures);
  EXPECT_NE(gtk_widget_get_sensitive(gui->GetMenuWidget("/MainMenu/FileMenu/SaveDeviceLink")), FALSE);
  // Nothing of the cancelled run: what there was, the devicelink renamed.
  std::vector<std::string> expected;
  GText aside(g_path_get_basename(earlier->GetFilename()));
  GText named(g_path_get_basename(link.c_str()));
  for (const std::string& name : files) expected.push_back(name == named.get() ? aside.get() : name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListDirectory(dir.get()), expected);

  gui->settings.SetString("ArgyllPath_ICCLink", (folder / "collink").c_str());
  Generate();
  EXPECT_EQ(Runs(), (ToolRuns{1, 2}));
}

// Ctrl+Q in the progress window ends the main loop at once: the tool is
// stopped, and the temporary files go with the window.
TEST_F(FirstRunTest, ControlQWhileGeneratingQuitsCleanly) {
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("photo.tif", 32, 24, wf::kSRGBv2Profile).c_str());
  Stopper stopper = WaitingTool("ArgyllPath_ICCLink", [](GtkWidget* progress) {
    EXPECT_TRUE(PressKey(progress, GDK_KEY_q, GDK_CONTROL_MASK));
  });
  // From the main loop, as the Generate button runs it.
  struct Run {
    FirstRunTest* test;
    Stopper* stopper;
  } run{this, &stopper};
  g_idle_add(
      [](gpointer data) {
        auto* run = static_cast<Run*>(data);
        run->test->GenerateAndStop(*run->stopper);
        return G_SOURCE_REMOVE;
      },
      &run);
  gtk_main();
  ExpectStopped(stopper);
  ASSERT_NE(StagedCopy(), "");
  GText dir(g_path_get_dirname(StagedCopy().c_str()));
  gui.reset();
  EXPECT_FALSE(PathExists(dir.get()));
}

// The title names the photo; with none open it is the program's version.
TEST_F(FirstRunTest, TheTitleNamesThePhoto) {
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(gui->GetWindow())), std::string("vellumine ") + VELLUMINE_VERSION);
  gui->LoadImage(Photo("Harbour at dusk.tif", 16, 12, wf::kSRGBv2Profile).c_str());
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gui->GetWindow())),
               "Harbour at dusk.tif \u2014 vellumine");
}

// Every photo opened goes to the desktop's recent list (in the private
// XDG_DATA_HOME); Open Recent lists vellumine's photos only and opens them.
TEST_F(FirstRunTest, OpenRecentListsThePhotosOpened) {
  const std::string photo = Photo("recent-lake.tif", 16, 12, wf::kSRGBv2Profile);
  GText uri(g_filename_to_uri(photo.c_str(), nullptr, nullptr));
  // Neither another program's photo nor a file of another type is listed.
  const std::string other = Photo("recent-other-program.tif", 16, 12, "");
  GText otheruri(g_filename_to_uri(other.c_str(), nullptr, nullptr));
  GtkRecentData data{};
  data.mime_type = const_cast<gchar*>("image/tiff");
  data.app_name = const_cast<gchar*>("another-viewer");
  data.app_exec = const_cast<gchar*>("another-viewer %f");
  gtk_recent_manager_add_full(gtk_recent_manager_get_default(), otheruri.get(), &data);
  const std::string text = folder / "recent-notes.txt";
  WriteWholeFile(text, "notes");
  recent_photo_add(text.c_str());

  gui->LoadImage(photo.c_str());
  GtkWidget* item = gui->GetMenuWidget("/MainMenu/FileMenu/OpenRecent");
  ASSERT_NE(item, nullptr);
  GtkRecentChooser* menu = GTK_RECENT_CHOOSER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)));
  ASSERT_NE(menu, nullptr);
  auto listed = [&] {
    std::vector<std::string> uris;
    gsize count = 0;
    gchar** all = gtk_recent_chooser_get_uris(menu, &count);
    for (gsize i = 0; i < count; ++i) uris.emplace_back(all[i]);
    g_strfreev(all);
    return uris;
  };
  auto lists = [&](const std::string& wanted) {
    const std::vector<std::string> uris = listed();
    return std::find(uris.begin(), uris.end(), wanted) != uris.end();
  };
  ASSERT_TRUE(PumpUntil([&] { return lists(uri.get()); })) << listed().size();
  for (const std::string& listeduri : listed()) {
    EXPECT_NE(listeduri, otheruri.get());
    EXPECT_EQ(listeduri.find("recent-notes"), std::string::npos);
  }
  // Kept on disk, where the next start finds it.
  const std::string xbel = std::string(g_get_user_data_dir()) + "/recently-used.xbel";
  ASSERT_TRUE(PumpUntil([&] { return ReadWholeFile(xbel).find(uri.get()) != std::string::npos; }));

  // Choosing it from the menu opens it.
  const std::string later = Photo("recent-later.tif", 16, 12, wf::kSRGBv2Profile);
  gui->LoadImage(later.c_str());
  GText lateruri(g_filename_to_uri(later.c_str(), nullptr, nullptr));
  ASSERT_TRUE(PumpUntil([&] { return lists(lateruri.get()) && lists(uri.get()); }));
  GtkWidget* choice = FindWidget(GTK_WIDGET(menu), [](GtkWidget* w) {
    return GTK_IS_MENU_ITEM(w) &&
           std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(w)) ? gtk_menu_item_get_label(GTK_MENU_ITEM(w)) : "")
                   .find("recent-lake.tif") != std::string::npos;
  });
  ASSERT_NE(choice, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(choice));
  EXPECT_STREQ(gui->GetImageFilename(), photo.c_str());
  EXPECT_EQ(messages, std::vector<std::string>{});
}

// Help > About gives the version and what the configured collink says it is.
TEST_F(FirstRunTest, AboutShowsTheVersionAndTheArgyllVersion) {
  std::string usage;
  cms_fixtures::RunTool({"/usr/bin/collink"}, &usage);
  const std::string argyll = usage.substr(0, usage.find('\n'));
  ASSERT_NE(argyll.find("Version"), std::string::npos) << argyll;

  struct Case {
    std::string collink, expected;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/collink", "Argyll CMS: " + argyll},
      {folder / "no-collink", "Argyll CMS: no collink found at " + (folder / "no-collink")},
  };
  GtkWidget* about = gui->GetMenuWidget("/MainMenu/HelpMenu/About");
  ASSERT_NE(about, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collink);
    gui->settings.SetString("ArgyllPath_ICCLink", c.collink.c_str());
    std::string version, comments;
    answers.push_back([&](GtkWidget* dialog) {
      if (!GTK_IS_ABOUT_DIALOG(dialog)) return false;
      version = gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(dialog));
      comments = gtk_about_dialog_get_comments(GTK_ABOUT_DIALOG(dialog));
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
      return true;
    });
    gtk_menu_item_activate(GTK_MENU_ITEM(about));
    EXPECT_TRUE(answers.empty());
    answers.clear();
    EXPECT_EQ(version, VELLUMINE_VERSION);
    EXPECT_NE(comments.find(c.expected), std::string::npos) << comments;
  }
}
