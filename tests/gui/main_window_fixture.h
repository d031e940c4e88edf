#pragma once
// The main window under test: a VL_GUI with its window built, stand-in
// Argyll tools that count their runs, photo-like TIFFs in a scratch folder,
// and an answerer that stays up for the whole test, so that every error box
// the window shows is closed and remembered rather than left blocking.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gui/vl_gui.h"
#include "support/base_scratch.h"

inline constexpr const char* kAdobeRGB = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

struct ToolRuns {
  int gamut = 0;
  int link = 0;
  bool operator==(const ToolRuns&) const = default;
};
void PrintTo(const ToolRuns& runs, std::ostream* out);

class MainWindowTest : public testing::Test {
protected:
  MainWindowTest();
  ~MainWindowTest() override;

  // A 16-bit photo-like TIFF in the scratch folder with the profile file
  // `profile` embedded ("" for none).
  std::string Photo(const std::string& name, int width, int height, const std::string& profile);
  // Chooses `path` in the target selector as the user would.
  void SetTarget(const std::string& path);
  // Runs a generation; the options dialog is answered with `response` after
  // `adjust` has had it. Expects no error box.
  void Generate(const std::function<void(GtkWidget* dialog)>& adjust = {},
                int response = GTK_RESPONSE_OK);
  ToolRuns Runs() const;
  // The file name of the staged copy of the image ("" when none): a new
  // staging gets a new name.
  std::string StagedCopy() const;

  // How the dialogs that come up are answered, in order: each step gets
  // every open dialog until it returns true (it answered one); message boxes
  // no step answers are closed and their texts kept in `messages`.
  std::deque<std::function<bool(GtkWidget* dialog)>> answers;
  std::vector<std::string> messages;

  ScratchDir folder;
  std::string gamutrecord, linkrecord;
  std::unique_ptr<VL_GUI> gui;

private:
  static gboolean Poll(gpointer self);
  guint poller = 0;
};

// The `index`th widget under `root`, from the top of its window down, that
// `match` accepts, or nullptr. The window must be laid out.
GtkWidget* NthWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match, int index);
