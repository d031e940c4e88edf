// The View menu through keys, menu items and the wheel: the zoom steps on
// every page alike, Best Fit for a newly opened photo, the pages by Alt+N,
// and two pages side by side sharing their view and the pages' pixbufs.

#include "gui/vl_gui.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/pixbufview.h"
#include "support/gtk_fixtures.h"
#include "main_window_fixture.h"
#include "support/workflow_fixtures.h"

using namespace gtk_fixtures;
namespace wf = workflow_fixtures;

namespace {

// A key pressed on `window` as the keyboard sends it: the key's code, and
// Shift when the keymap has the symbol on the shifted level.
void KeyboardPress(GtkWidget* window, guint keyval, guint state) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(window)),
                                                keyval, &keys, &count) && count > 0)
      << gdk_keyval_name(keyval);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.keyval = keyval;
  event->key.hardware_keycode = guint16(keys[0].keycode);
  event->key.group = guint8(keys[0].group);
  event->key.state = state | (keys[0].level == 1 ? GDK_SHIFT_MASK : 0);
  event->key.time = GDK_CURRENT_TIME;
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void CtrlWheel(GtkWidget* view, GdkScrollDirection direction, double x, double y) {
  Scroll(view, direction, x, y, GDK_CONTROL_MASK);
}

PixbufView* View(GtkWidget* widget) { return PIXBUFVIEW(widget); }

class ViewMenuTest : public MainWindowTest {
protected:
  void Activate(const char* item) {
    GtkWidget* widget = gui->GetMenuWidget((std::string("/MainMenu/ViewMenu/") + item).c_str());
    ASSERT_NE(widget, nullptr) << item;
    gtk_menu_item_activate(GTK_MENU_ITEM(widget));
  }
  GtkWidget* Current() {
    return gui->GetView(gtk_notebook_get_current_page(GTK_NOTEBOOK(gui->GetNotebook())));
  }
  // Every page shows what the current one shows.
  void ExpectPagesAlike() {
    PixbufView* current = View(Current());
    for (int page = 0; page < VL_GUI::PAGES; ++page) {
      PixbufView* view = View(gui->GetView(page));
      EXPECT_EQ(pixbufview_get_scaletofit(view), pixbufview_get_scaletofit(current)) << page;
      if (!pixbufview_get_scaletofit(current)) {
        EXPECT_EQ(pixbufview_get_zoom(view), pixbufview_get_zoom(current)) << page;
      }
      EXPECT_EQ(pixbufview_get_xoffset(view), pixbufview_get_xoffset(current)) << page;
      EXPECT_EQ(pixbufview_get_yoffset(view), pixbufview_get_yoffset(current)) << page;
    }
  }
};

}  // namespace

TEST_F(ViewMenuTest, ZoomKeysAndItemsStepEveryPageAlike) {
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("photo.tif", 2400, 1600, kAdobeRGB).c_str());
  PumpEvents();
  GtkWidget* window = gui->GetWindow();
  gtk_notebook_set_current_page(GTK_NOTEBOOK(gui->GetNotebook()), VL_GUI::NORMAL_PROOF_PAGE);
  PumpEvents();
  const double fitted = pixbufview_get_zoom(View(Current()));
  ASSERT_GT(fitted, 0.1);
  ASSERT_LT(fitted, 0.2);

  // Each step, by key or menu item: the scale the current page shows after it.
  const struct {
    guint key;  // 0: the menu item
    const char* item;
    double zoom;  // 0: fitted
  } steps[] = {
      {GDK_KEY_plus, nullptr, 0.2},  {GDK_KEY_plus, nullptr, 1.0 / 3}, {GDK_KEY_equal, nullptr, 0.5},
      {GDK_KEY_minus, nullptr, 1.0 / 3}, {GDK_KEY_1, nullptr, 1.0},     {0, "ZoomIn", 1.5},
      {GDK_KEY_KP_Add, nullptr, 2.0},  {0, "ZoomOut", 1.5},             {GDK_KEY_0, nullptr, 0},
      {0, "ZoomOut", 0.1},             {0, "NormalSize", 1.0},          {0, "BestFit", 0},
  };
  for (const auto& step : steps) {
    if (step.key)
      KeyboardPress(window, step.key, GDK_CONTROL_MASK);
    else
      Activate(step.item);
    SCOPED_TRACE(step.key ? gdk_keyval_name(step.key) : step.item);
    EXPECT_EQ(pixbufview_get_scaletofit(View(Current())), step.zoom == 0);
    EXPECT_DOUBLE_EQ(pixbufview_get_zoom(View(Current())), step.zoom ? step.zoom : fitted);
    ExpectPagesAlike();
  }

  // Ctrl+wheel zooms about the pointer, on every page; the other pages show
  // the same part when chosen.
  CtrlWheel(Current(), GDK_SCROLL_UP, 100, 100);
  CtrlWheel(Current(), GDK_SCROLL_UP, 100, 100);
  EXPECT_DOUBLE_EQ(pixbufview_get_zoom(View(Current())), 1.0 / 3);
  ExpectPagesAlike();
  gtk_notebook_set_current_page(GTK_NOTEBOOK(gui->GetNotebook()), VL_GUI::ORIGINAL_PAGE);
  EXPECT_DOUBLE_EQ(pixbufview_get_zoom(View(Current())), 1.0 / 3);
}

TEST_F(ViewMenuTest, ANewlyOpenedPhotoStartsAtBestFit) {
  const std::string first = Photo("first.tif", 1200, 800, "");
  gui->LoadImage(first.c_str());
  PumpEvents();
  Activate("NormalSize");
  pixbufview_set_offsets(View(Current()), 300, 200);
  g_signal_emit_by_name(Current(), "changed");
  ASSERT_FALSE(pixbufview_get_scaletofit(View(gui->GetView(VL_GUI::NORMAL_PROOF_PAGE))));
  gui->LoadImage(Photo("second.tif", 900, 600, "").c_str());
  for (int page = 0; page < VL_GUI::PAGES; ++page) {
    EXPECT_TRUE(pixbufview_get_scaletofit(View(gui->GetView(page)))) << page;
    EXPECT_EQ(pixbufview_get_xoffset(View(gui->GetView(page))), 0) << page;
  }
  EXPECT_TRUE(pixbufview_get_scaletofit(View(gui->GetCompareView(0))));
}

TEST_F(ViewMenuTest, AltNumberKeysShowThePages) {
  GtkWidget* window = gui->GetWindow();
  for (int page : {3, 1, 2, 0, 3}) {
    KeyboardPress(window, GDK_KEY_1 + page, GDK_MOD1_MASK);
    EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(gui->GetNotebook())), page);
  }
  // A page key leaves the side-by-side view for its page.
  Activate("SideBySide");
  ASSERT_TRUE(gui->IsSideBySide());
  KeyboardPress(window, GDK_KEY_2, GDK_MOD1_MASK);
  EXPECT_FALSE(gui->IsSideBySide());
  EXPECT_TRUE(gtk_widget_get_visible(gui->GetNotebook()));
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(gui->GetNotebook())), 1);
  EXPECT_FALSE(gtk_check_menu_item_get_active(
      GTK_CHECK_MENU_ITEM(gui->GetMenuWidget("/MainMenu/ViewMenu/SideBySide"))));
}

TEST_F(ViewMenuTest, SideBySideSharesTheViewAndThePagesPixbufs) {
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("photo.tif", 2400, 1600, kAdobeRGB).c_str());
  Generate();
  PumpEvents();
  GdkPixbuf* proofs[] = {gui->GetPreview(VL_GUI::NORMAL_PROOF_PAGE),
                         gui->GetPreview(VL_GUI::DEVICELINK_PROOF_PAGE)};
  ASSERT_NE(proofs[0], nullptr);
  ASSERT_NE(proofs[1], nullptr);

  Activate("ZoomIn");
  const double zoom = pixbufview_get_zoom(View(Current()));
  Activate("SideBySide");
  ASSERT_TRUE(gui->IsSideBySide());
  EXPECT_FALSE(gtk_widget_get_visible(gui->GetNotebook()));
  GtkWidget* left = gui->GetCompareView(0);
  GtkWidget* right = gui->GetCompareView(1);
  ASSERT_TRUE(PumpUntil([&] {
    return gtk_widget_get_mapped(right) && gtk_widget_get_allocated_width(right) > 100;
  }));
  gtk_container_check_resize(GTK_CONTAINER(gui->GetWindow()));
  EXPECT_EQ(gtk_widget_get_allocated_width(left), gtk_widget_get_allocated_width(right));
  // The normal and the devicelink proof, the very pixbufs of their pages:
  // nothing converted again.
  EXPECT_EQ(gui->GetPreview(VL_GUI::NORMAL_PROOF_PAGE), proofs[0]);
  EXPECT_EQ(gui->GetPreview(VL_GUI::DEVICELINK_PROOF_PAGE), proofs[1]);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui->GetCompareChooser(0))), 1);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui->GetCompareChooser(1))), 2);
  for (GtkWidget* pane : {left, right}) EXPECT_DOUBLE_EQ(pixbufview_get_zoom(View(pane)), zoom);
  EXPECT_EQ(pixbufview_get_pixbuf(View(left)), proofs[0]);
  EXPECT_EQ(pixbufview_get_pixbuf(View(right)), proofs[1]);
  // The two panes draw the two proofs, which differ.
  SurfacePtr drawn[2] = {RenderWidget(left), RenderWidget(right)};
  int differing = 0;
  for (int y = 0; y < cairo_image_surface_get_height(drawn[0].get()); y += 7)
    for (int x = 0; x < cairo_image_surface_get_width(drawn[0].get()); x += 7)
      differing += PixelAt(drawn[0].get(), x, y) != PixelAt(drawn[1].get(), x, y);
  EXPECT_GT(differing, 0);

  // Zooming and scrolling one pane moves the other with it.
  CtrlWheel(left, GDK_SCROLL_UP, 50, 60);
  CtrlWheel(left, GDK_SCROLL_UP, 50, 60);
  EXPECT_NE(pixbufview_get_zoom(View(left)), zoom);
  EXPECT_EQ(pixbufview_get_zoom(View(right)), pixbufview_get_zoom(View(left)));
  EXPECT_EQ(pixbufview_get_xoffset(View(right)), pixbufview_get_xoffset(View(left)));
  EXPECT_EQ(pixbufview_get_yoffset(View(right)), pixbufview_get_yoffset(View(left)));
  EXPECT_GT(pixbufview_get_xoffset(View(left)), 0);
  Activate("ZoomOut");
  EXPECT_EQ(pixbufview_get_zoom(View(right)), pixbufview_get_zoom(View(left)));

  // Another page chosen for a pane: its pixbuf, the view kept.
  const double kept = pixbufview_get_zoom(View(right));
  gtk_combo_box_set_active(GTK_COMBO_BOX(gui->GetCompareChooser(1)), VL_GUI::ORIGINAL_PAGE);
  EXPECT_EQ(pixbufview_get_zoom(View(right)), kept);
  EXPECT_EQ(pixbufview_get_pixbuf(View(right)), gui->GetPreview(VL_GUI::ORIGINAL_PAGE));

  // Back to the pages, which show what the panes showed.
  Activate("SideBySide");
  EXPECT_FALSE(gui->IsSideBySide());
  EXPECT_EQ(pixbufview_get_zoom(View(Current())), kept);
  ExpectPagesAlike();
}
