/*
 * Drives the message box and the save, open and directory choosers with scripted answers instead
 * of a user. Each test queues steps in a DialogAnswers, then calls the dialog function, which
 * returns once a step has responded. A step returns false while the dialog is not yet in the state
 * it waits for and is then tried again, so the steps double as waits for GTK's asynchronous folder
 * loading. Results, stderr logs and the number of answered steps are compared afterwards.
 */
#include "gui/dialogs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <glib/gstdio.h>

#include "support/base_scratch.h"
#include "support/gtk_fixtures.h"

using namespace gtk_fixtures;

namespace {

// A parent window for the dialogs.
class DialogsTest : public testing::Test {
protected:
  DialogsTest() { parent = ShowInWindow(gtk_label_new("parent"), 200, 100); }
  ~DialogsTest() override { gtk_widget_destroy(parent); }

  // A step that checks the dialog is transient for the parent, then answers.
  DialogAnswers::Step ChildOfParent(DialogAnswers::Step answer) {
    // The wrapped step is captured by value, so it outlives this call. The parent check is
    // repeated on each try, including those where the inner step still returns false.
    return [this, answer](GtkWidget* dialog) {
      EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(parent));
      return answer(dialog);
    };
  }

  GtkWidget* parent = nullptr;
  ScratchDir folder;
};

}  // namespace

TEST_F(DialogsTest, ErrorMessageShowsItsTextVerbatim) {
  DialogAnswers answers({ChildOfParent([](GtkWidget* dialog) {
    EXPECT_NE(FindButton(dialog, "_Close"), nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    return true;
  })});
  // The percent sequences would be altered or read missing arguments if the text were ever used as
  // a printf format, so an exact match shows that it is passed as data.
  ErrorMessage("Disk 100% full: %s %d %n", parent);
  ASSERT_EQ(answers.Messages().size(), 1u);
  EXPECT_EQ(answers.Messages()[0], "Disk 100% full: %s %d %n");
  EXPECT_TRUE(OpenDialogs().empty());
}

TEST_F(DialogsTest, FileSaveDialogAsksBeforeOverwriting) {
  const std::string existing = folder / "photo_targetted.tif";
  WriteWholeFile(existing, "old");
  const std::string fresh = folder / "fresh.tif";
  // Accepting the proposed name: the chooser starts in its folder, with its
  // last component as the name.
  const DialogAnswers::Step acceptProposed = [&](GtkWidget* dialog) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    gchar* full = gtk_file_chooser_get_filename(chooser);
    // Both values are needed: the name is set on its own, while the full path also depends on the
    // folder having been taken up. Accepting earlier could return another path or none.
    const bool ready = name && std::string(name) == "photo_targetted.tif" && full && existing == full;
    g_free(name);
    g_free(full);
    if (ready) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return ready;
  };
  struct Case {
    const char* what;
    std::vector<DialogAnswers::Step> steps;
    std::optional<std::string> result;
    std::string log;
  };
  const std::string opening = "Setting old filename to: " + existing + "\n";
  const std::string asking = "Checking if file " + existing + " already exists?\n"
                             "Yes - asking for confirmation before overwriting...\n";
  // The expected log grows with the stage reached: a cancelled chooser logs only the opening line,
  // a new name adds the existence check, and an existing file adds the question and its response
  // number, where GTK_RESPONSE_CANCEL is -6 and GTK_RESPONSE_OK is -5.
  const Case cases[] = {
      {"cancelled", {Respond(GTK_RESPONSE_CANCEL)}, std::nullopt, opening},
      {"a new name", {ChooseFile(fresh)}, fresh,
       opening + "Checking if file " + fresh + " already exists?\n"},
      {"overwrite declined", {acceptProposed, ChildOfParent(AnswerMessage(GTK_RESPONSE_CANCEL))},
       std::nullopt, opening + asking + "Response: -6\n"},
      {"overwrite confirmed", {acceptProposed, ChildOfParent(AnswerMessage(GTK_RESPONSE_OK))}, existing,
       opening + asking + "Response: -5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialogAnswers answers(c.steps);
    testing::internal::CaptureStderr();
    const std::optional<std::string> chosen =
        FileSaveDialog("Please choose a filename...", existing.c_str(), parent);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(chosen, c.result);
    // A lower count would mean that an expected dialog, such as the overwrite question, did not
    // come up.
    EXPECT_EQ(answers.Answered(), c.steps.size());
    // The cases with two steps are the ones that reach the overwrite question.
    if (c.steps.size() == 2) {
      EXPECT_EQ(answers.Messages(), std::vector<std::string>{"File exists - OK to overwrite?"});
    }
    EXPECT_TRUE(OpenDialogs().empty());
  }
  // Even the confirmed overwrite only returns the name; the dialog leaves the file's contents
  // alone.
  EXPECT_EQ(ReadWholeFile(existing), "old");
}

TEST_F(DialogsTest, FileOpenDialogReturnsTheChosenFile) {
  const std::string image = folder / "image.png";
  WritePNG(image, 40, 30, 0x123456);
  // The step below holds this by reference, so it has to be declared before the answers and live
  // until the dialog returns.
  const DialogAnswers::Step choose = ChooseFile(image);
  DialogAnswers answers({ChildOfParent([&](GtkWidget* dialog) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Open preset...");
    EXPECT_NE(FindButton(dialog, "_Open"), nullptr);
    EXPECT_NE(FindButton(dialog, "_Cancel"), nullptr);
    return choose(dialog);
  })});
  EXPECT_EQ(FileOpenDialog("Open preset...", "", parent, false), image);
  DialogAnswers cancelled({Respond(GTK_RESPONSE_CANCEL)});
  EXPECT_EQ(FileOpenDialog("Open preset...", image.c_str(), parent, false), std::nullopt);
}

// The preview shows a thumbnail of the file under the cursor, and is
// inactive for a file that has none.
TEST_F(DialogsTest, FileOpenPreviewShowsThumbnails) {
  const std::string image = folder / "image.png";
  WritePNG(image, 400, 200, 0x123456);
  const std::string text = folder / "notes.txt";
  WriteWholeFile(text, "no picture here\n");
  int shown = 0;
  const auto previewOf = [&](const std::string& path, bool active) {
    // The flag is shared because steps are copied into the queue: each copy of one step must see
    // that the file has already been selected.
    auto selected = std::make_shared<bool>(false);
    return [&, path, active, selected](GtkWidget* dialog) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      // The first try only selects the file and returns false, which lets the main loop run and
      // update the preview before a later try looks at it.
      if (!*selected) {
        *selected = true;
        gtk_file_chooser_select_filename(chooser, path.c_str());
        return false;
      }
      gchar* previewed = gtk_file_chooser_get_preview_filename(chooser);
      const bool current = previewed && path == previewed;
      g_free(previewed);
      // A preview that still belongs to another file, or whose active state has not caught up,
      // means try again and is not a failure.
      if (!current || gtk_file_chooser_get_preview_widget_active(chooser) != active) return false;
      if (active) {
        GtkImage* preview = GTK_IMAGE(gtk_file_chooser_get_preview_widget(chooser));
        GdkPixbuf* thumbnail = gtk_image_get_pixbuf(preview);
        EXPECT_NE(thumbnail, nullptr);
        if (thumbnail) {
          // The 400 by 200 image is scaled by 0.32 to fit a width of 128, which gives a height of
          // 64.
          EXPECT_EQ(gdk_pixbuf_get_width(thumbnail), 128);
          EXPECT_EQ(gdk_pixbuf_get_height(thumbnail), 64);
        }
      }
      ++shown;
      return true;
    };
  };
  // The order matters: the text file comes after the image, so its inactive preview shows that the
  // earlier thumbnail was switched off.
  DialogAnswers answers({previewOf(image, true), previewOf(text, false), ChooseFile(text)});
  EXPECT_EQ(FileOpenDialog("Open preset...", nullptr, parent, true), text);
  EXPECT_EQ(shown, 2);
}

TEST_F(DialogsTest, DirectoryDialogStartsBesideTheInitialPath) {
  const std::string sub = folder / "profiles";
  ASSERT_EQ(g_mkdir(sub.c_str(), 0700), 0);
  // No such file is created; only its folder exists, and that is where the chooser has to start.
  const std::string inside = sub + "/some.icc";
  const DialogAnswers::Step choose = ChooseFile(sub);
  bool started = false;
  DialogAnswers answers({[&](GtkWidget* dialog) {
    gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    // Once seen, the start folder stays noted, because choosing may move the chooser elsewhere
    // before the step is tried again.
    if (current && sub == current) started = true;
    g_free(current);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // The short circuit keeps the choice from being made before the start folder has been
    // observed.
    return started && choose(dialog);
  }});
  EXPECT_EQ(DirectoryDialog("Select directory...", inside.c_str(), nullptr), sub);
  DialogAnswers cancelled({Respond(GTK_RESPONSE_CANCEL)});
  EXPECT_EQ(DirectoryDialog("Select directory...", nullptr, nullptr), std::nullopt);
}
