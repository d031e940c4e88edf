#include "main_window_fixture.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include <glib/gstdio.h>

#include "support/cms_fixtures.h"
#include "support/gtk_fixtures.h"
#include "workflow/src_image.h"
#include "gui/profileselector.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

// GoogleTest finds this by argument-dependent lookup and uses it to print the counts when a
// comparison fails.
void PrintTo(const ToolRuns& runs, std::ostream* out) {
  *out << "{tiffgamut " << runs.gamut << ", collink " << runs.link << "}";
}

MainWindowTest::MainWindowTest() {
  gamutrecord = folder / "gamut.runs";
  linkrecord = folder / "link.runs";
  const std::string link = folder / "link.icc";
  cms_fixtures::WriteBytes(link, cms_fixtures::RGBToCMYKDeviceLink());
  wf::WriteRecordingTool(folder / "tiffgamut", gamutrecord, wf::FakeTIFFGamutTail());
  wf::WriteRecordingTool(folder / "collink", linkrecord, wf::FakeCollinkTail(link));

  gui = std::make_unique<VL_GUI>();
  // As at a first start: a settings file an earlier test saved is gone.
  g_remove(gui->GetSettingsFile().c_str());
  // Loading comes before the overrides below, so that it cannot replace the tool paths the test
  // needs.
  gui->LoadSettings();
  gui->settings.SetString("ArgyllPath_TIFFGamut", (folder / "tiffgamut").c_str());
  gui->settings.SetString("ArgyllPath_ICCLink", (folder / "collink").c_str());
  // The tests count what the window itself keeps; one turns the cache on.
  gui->useLinkCache = false;
  gui->BuildWindow();
  poller = g_timeout_add(5, Poll, this);
}

MainWindowTest::~MainWindowTest() {
  // The timer holds a pointer to this object and has to go first. Events are pumped last, to let
  // GTK finish what destroying the window left pending.
  g_source_remove(poller);
  gui.reset();
  gtk_fixtures::PumpEvents();
}

gboolean MainWindowTest::Poll(gpointer data) {
  auto* self = static_cast<MainWindowTest*>(data);
  for (GtkWidget* dialog : gtk_fixtures::OpenDialogs()) {
    // The step stays at the front while it runs, even through a nested main loop, since GLib does
    // not dispatch a timeout source recursively.
    if (!self->answers.empty() && self->answers.front()(dialog)) {
      self->answers.pop_front();
      // Answering may destroy dialogs, so the rest of this list is not used; the next tick fetches
      // a new one.
      break;
    }
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
      self->messages.push_back(gtk_fixtures::MessageText(dialog));
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
      break;
    }
  }
  return G_SOURCE_CONTINUE;
}

std::string MainWindowTest::Photo(const std::string& name, int width, int height,
                                  const std::string& profile) {
  const std::string path = folder / name;
  wf::WritePhotoTIFF(path, width, height, 16,
                     profile.empty() ? std::vector<std::uint8_t>{} : wf::ReadBytes(profile));
  return path;
}

void MainWindowTest::SetTarget(const std::string& path) {
  profileselector_set_profile(PROFILESELECTOR(gui->GetTargetSelector()), path.c_str());
}

void MainWindowTest::Generate(const std::function<void(GtkWidget*)>& adjust, int response) {
  const std::size_t before = messages.size();
  answers.push_back([adjust, response](GtkWidget* dialog) {
    // Returning false for other titles leaves the step queued until the options dialog appears.
    if (std::string(gtk_window_get_title(GTK_WINDOW(dialog))) != "Set devicelink creation options...")
      return false;
    if (adjust) adjust(dialog);
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    return true;
  });
  gui->GenerateDeviceLink();
  EXPECT_TRUE(answers.empty()) << "the options dialog did not come up";
  // A leftover step would otherwise answer a dialog of a later call.
  answers.clear();
  // Only messages added during this call count: with one kept earlier and none new, the range from
  // 1 to 1 is empty.
  EXPECT_EQ(std::vector<std::string>(messages.begin() + before, messages.end()),
            std::vector<std::string>{});
}

ToolRuns MainWindowTest::Runs() const {
  auto count = [](const std::string& record) {
    int runs = 0;
    // Each run is marked by one "--" line, so a record with two of them gives 2 however many
    // arguments were logged.
    for (const std::string& line : wf::ReadLines(record)) runs += line == "--";
    return runs;
  };
  return {count(gamutrecord), count(linkrecord)};
}

std::string MainWindowTest::StagedCopy() const {
  Temp_SrcImage* staged = gui->GetSourceImage();
  return staged ? staged->GetFilename() : "";
}

GtkWidget* NthWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match, int index) {
  std::vector<std::pair<int, GtkWidget*>> found;
  gtk_fixtures::FindWidget(root, [&](GtkWidget* widget) {
    if (match(widget)) {
      int x = 0, y = 0;
      gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
      found.emplace_back(y, widget);
    }
    // Returning false even on a match keeps the search going, so that all candidates are
    // collected.
    return false;
  });
  // Traversal order need not follow the layout, so the vertical position decides: matches found at
  // 120, 40 and 80 give the one at 80 for index 1. Widgets at equal height keep the order in which
  // they were found.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return index < int(found.size()) ? found[index].second : nullptr;
}
