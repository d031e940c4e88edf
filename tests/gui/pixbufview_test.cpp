#include "gui/pixbufview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/gtk_fixtures.h"

using namespace gtk_fixtures;

namespace {

constexpr std::uint32_t kBackground = 0xff00ff;  // what RenderWidget paints first
constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGrey = 0x808080;

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

Pixbuf Filled(int width, int height, std::uint32_t colour) {
  Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  gdk_pixbuf_fill(pixbuf.get(), (colour << 8) | 0xff);
  return pixbuf;
}

void Paint(GdkPixbuf* pixbuf, int x, int y, std::uint32_t colour) {
  guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
              x * gdk_pixbuf_get_n_channels(pixbuf);
  p[0] = colour >> 16;
  p[1] = (colour >> 8) & 255;
  p[2] = colour & 255;
}

// Vertical stripes one pixel wide, black and white.
Pixbuf Stripes(int width, int height) {
  Pixbuf pixbuf = Filled(width, height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 1; x < width; x += 2) Paint(pixbuf.get(), x, y, 0xffffff);
  return pixbuf;
}

void Send(GtkWidget* view, GdkEventType type, int button, double x, double y) {
  GdkEvent* event = gdk_event_new(type);
  GdkWindow* window = gtk_widget_get_window(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  if (type == GDK_MOTION_NOTIFY) {
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.x = x;
    event->motion.y = y;
    event->motion.state = GDK_BUTTON1_MASK;
  } else {
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.button = button;
    event->button.x = x;
    event->button.y = y;
  }
  gdk_event_set_device(event, pointer);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void Click(GtkWidget* view, int button, double x, double y) {
  Send(view, GDK_BUTTON_PRESS, button, x, y);
  Send(view, GDK_BUTTON_RELEASE, button, x, y);
}

// A view in a window of its own, counting its "changed" signals.
class PixbufViewTest : public testing::Test {
protected:
  void Show(GdkPixbuf* pixbuf, bool fit, int width, int height) {
    view = pixbufview_new(pixbuf, fit);
    g_signal_connect(view, "changed", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       ++*static_cast<int*>(data);
                     }),
                     &changes);
    window = ShowInWindow(view, width, height);
  }
  ~PixbufViewTest() override {
    if (window) gtk_widget_destroy(window);
  }
  PixbufView* View() { return PIXBUFVIEW(view); }

  GtkWidget* view = nullptr;
  GtkWidget* window = nullptr;
  int changes = 0;
};

// Where `colour` lies in a rendering: its first and last column and row.
struct Bounds {
  int left = -1, top = -1, right = -1, bottom = -1;
  bool operator==(const Bounds&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Bounds& b) {
  return out << "(" << b.left << ", " << b.top << ") to (" << b.right << ", " << b.bottom << ")";
}
Bounds BoundsOf(cairo_surface_t* s, std::uint32_t colour) {
  Bounds b;
  for (int y = 0; y < cairo_image_surface_get_height(s); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x)
      if (PixelAt(s, x, y) == colour) {
        if (b.left < 0 || x < b.left) b.left = x;
        if (b.top < 0) b.top = y;
        b.right = std::max(b.right, x);
        b.bottom = y;
      }
  return b;
}

}  // namespace

TEST_F(PixbufViewTest, FitModeScalesAndCentresThePicture) {
  Pixbuf small = Filled(100, 100, kRed);
  Show(small.get(), true, 600, 400);
  EXPECT_EQ(BoundsOf(RenderWidget(view).get(), kRed), (Bounds{100, 0, 499, 399}));

  // A wide picture is fitted to the width instead.
  Pixbuf wide = Filled(300, 100, kRed);
  pixbufview_set_pixbuf(View(), wide.get());
  EXPECT_EQ(BoundsOf(RenderWidget(view).get(), kRed), (Bounds{0, 100, 599, 299}));
}

TEST_F(PixbufViewTest, FullSizeCentresASmallPictureThatCannotBePanned) {
  Pixbuf small = Filled(100, 100, kRed);
  Show(small.get(), false, 600, 400);
  Send(view, GDK_BUTTON_PRESS, 1, 300, 200);
  Send(view, GDK_MOTION_NOTIFY, 0, 250, 150);
  Send(view, GDK_BUTTON_RELEASE, 1, 250, 150);
  EXPECT_EQ(BoundsOf(RenderWidget(view).get(), kRed), (Bounds{250, 150, 349, 249}));
}

TEST_F(PixbufViewTest, DraggingPansWithinThePicture) {
  Pixbuf large = Filled(1000, 800, kGrey);
  Paint(large.get(), 450, 350, kRed);
  Show(large.get(), false, 600, 400);

  // Dragging left and up by (50, 30) moves the view right and down by as much;
  // no signal while dragging, one at the release.
  Send(view, GDK_BUTTON_PRESS, 1, 300, 200);
  Send(view, GDK_MOTION_NOTIFY, 0, 250, 170);
  EXPECT_EQ(pixbufview_get_xoffset(View()), 50);
  EXPECT_EQ(pixbufview_get_yoffset(View()), 30);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(gtk_grab_get_current(), view);
  Send(view, GDK_BUTTON_RELEASE, 1, 250, 170);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(gtk_grab_get_current(), nullptr);
  EXPECT_EQ(BoundsOf(RenderWidget(view).get(), kRed), (Bounds{400, 320, 400, 320}));

  // Dragging right of the origin stops at offset 0.
  Send(view, GDK_BUTTON_PRESS, 1, 100, 100);
  Send(view, GDK_MOTION_NOTIFY, 0, 400, 300);
  Send(view, GDK_BUTTON_RELEASE, 1, 400, 300);
  EXPECT_EQ(pixbufview_get_xoffset(View()), 0);
  EXPECT_EQ(pixbufview_get_yoffset(View()), 0);

  // Offsets beyond the right and bottom edges are clamped when drawn.
  pixbufview_set_offsets(View(), 10000, 10000);
  SurfacePtr shown = RenderWidget(view);
  EXPECT_EQ(pixbufview_get_xoffset(View()), 400);
  EXPECT_EQ(pixbufview_get_yoffset(View()), 400);
  EXPECT_EQ(PixelAt(shown.get(), 50, 0), kGrey);

  // A new pixbuf keeps the offsets; the next draw clamps them to its size.
  Pixbuf smaller = Filled(700, 500, kGrey);
  pixbufview_set_pixbuf(View(), smaller.get());
  EXPECT_EQ(pixbufview_get_xoffset(View()), 400);
  RenderWidget(view);
  EXPECT_EQ(pixbufview_get_xoffset(View()), 100);
  EXPECT_EQ(pixbufview_get_yoffset(View()), 100);
}

TEST_F(PixbufViewTest, RightClickTogglesAndCentresOnThePointClicked) {
  Pixbuf large = Filled(4000, 3000, kGrey);
  for (int y = 1498; y < 1502; ++y)
    for (int x = 1998; x < 2002; ++x) Paint(large.get(), x, y, kRed);
  Show(large.get(), true, 800, 600);

  Click(view, 3, 400, 300);
  EXPECT_FALSE(pixbufview_get_scaletofit(View()));
  EXPECT_EQ(pixbufview_get_xoffset(View()), 1600);
  EXPECT_EQ(pixbufview_get_yoffset(View()), 1200);
  EXPECT_EQ(changes, 1);
  // The picture's centre is now under the view's centre.
  EXPECT_EQ(BoundsOf(RenderWidget(view).get(), kRed), (Bounds{398, 298, 401, 301}));

  // Right-clicking again returns to fit mode, the offsets computed again.
  Click(view, 3, 200, 150);
  EXPECT_TRUE(pixbufview_get_scaletofit(View()));
  EXPECT_EQ(pixbufview_get_xoffset(View()), 600);
  EXPECT_EQ(pixbufview_get_yoffset(View()), 450);
  EXPECT_EQ(changes, 2);
}

TEST_F(PixbufViewTest, AViewWithoutPictureShowsItsBackgroundAndStillSignals) {
  Show(nullptr, true, 300, 200);
  SurfacePtr shown = RenderWidget(view, 1, kBackground);
  const std::uint32_t corner = PixelAt(shown.get(), 0, 0);
  for (int y = 0; y < 200; y += 37)
    for (int x = 0; x < 300; x += 41) ASSERT_EQ(PixelAt(shown.get(), x, y), corner);
  Click(view, 1, 10, 10);
  Click(view, 3, 10, 10);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(pixbufview_get_scaletofit(View()));
  EXPECT_FALSE(pixbufview_get_scaletofit(nullptr));
  EXPECT_EQ(pixbufview_get_xoffset(nullptr), 0);
}

// An empty view says what fills it, in its middle and to a screen reader;
// the picture takes the hint's place.
TEST_F(PixbufViewTest, AnEmptyViewDrawsItsHintUntilItHasAPicture) {
  Show(nullptr, true, 400, 200);
  const std::string text = "Open a photograph (Ctrl+O) or drop it here";
  pixbufview_set_hint(View(), text.c_str());
  EXPECT_EQ(AccessibleDescription(view), text);
  // The rows and columns holding anything but the background.
  auto drawn = [&] {
    SurfacePtr shown = RenderWidget(view, 1, kBackground);
    const std::uint32_t background = PixelAt(shown.get(), 0, 0);
    Bounds b;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 400; ++x)
        if (PixelAt(shown.get(), x, y) != background && PixelAt(shown.get(), x, y) != kRed) {
          if (b.left < 0 || x < b.left) b.left = x;
          if (b.top < 0) b.top = y;
          b.right = std::max(b.right, x);
          b.bottom = y;
        }
    return b;
  };
  const Bounds hint = drawn();
  EXPECT_GT(hint.right - hint.left, 150) << hint;
  EXPECT_LT(hint.bottom - hint.top, 40) << hint;
  EXPECT_NEAR((hint.left + hint.right) / 2, 200, 8) << hint;
  EXPECT_NEAR((hint.top + hint.bottom) / 2, 100, 8) << hint;

  Pixbuf red = Filled(50, 50, kRed);
  pixbufview_set_pixbuf(View(), red.get());
  EXPECT_EQ(drawn(), Bounds{}) << "the hint shows beside the picture";
  EXPECT_EQ(AccessibleDescription(view), "");
  pixbufview_set_pixbuf(View(), nullptr);
  EXPECT_EQ(drawn(), hint);
  EXPECT_EQ(AccessibleDescription(view), text);
  pixbufview_set_hint(View(), nullptr);
  EXPECT_EQ(drawn(), Bounds{});
  EXPECT_EQ(AccessibleDescription(view), "");
}

// A big picture is first drawn fast, then polished from an idle handler: the
// one-pixel stripes average to grey only in the polished picture.
TEST_F(PixbufViewTest, ALargePictureIsPolishedAfterTheFirstDraw) {
  Show(nullptr, true, 200, 200);
  Pixbuf stripes = Stripes(2000, 2000);
  pixbufview_set_pixbuf(View(), stripes.get());
  SurfacePtr first = RenderWidget(view);
  const std::uint32_t fast = PixelAt(first.get(), 100, 100);
  EXPECT_TRUE(fast == 0 || fast == 0xffffff) << std::hex << fast;
  std::uint32_t polished = fast;
  ASSERT_TRUE(PumpUntil([&] {
    polished = PixelAt(RenderWidget(view).get(), 100, 100);
    return polished != 0 && polished != 0xffffff;
  }));
  EXPECT_NEAR(int(polished & 255), 128, 8);

  // After a resize the picture fits the new size at once, scaled well.
  gtk_window_resize(GTK_WINDOW(window), 150, 150);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_allocated_width(view) == 150; }));
  SurfacePtr resized = RenderWidget(view);
  EXPECT_NEAR(int(PixelAt(resized.get(), 75, 75) & 255), 128, 8);
  EXPECT_NEAR(int(PixelAt(resized.get(), 149, 149) & 255), 128, 8);
}

// On a screen scaled by 2 the fitted picture is made at device resolution: a
// 400-pixel picture in a 200-point view keeps its one-pixel stripes.
TEST(PixbufViewScaledTest, FittedPictureIsSharpOnAScaledScreen) {
  setenv("GDK_SCALE", "2", 1);
  GdkDisplay* scaled = gdk_display_open(DisplayName().c_str());
  unsetenv("GDK_SCALE");
  ASSERT_NE(scaled, nullptr);
  Pixbuf stripes = Stripes(400, 400);
  GtkWidget* view = pixbufview_new(stripes.get(), true);
  GtkWidget* window = ShowInWindow(view, 200, 200, gdk_display_get_default_screen(scaled));
  ASSERT_EQ(gtk_widget_get_scale_factor(view), 2);
  SurfacePtr shown = RenderWidget(view, 2);
  for (int x = 0; x < 400; ++x) {
    ASSERT_EQ(PixelAt(shown.get(), x, 200), x % 2 ? 0xffffffu : 0u) << "device column " << x;
  }
  gtk_widget_destroy(window);
  PumpEvents();
  gdk_display_close(scaled);
}

// The class handlers check their arguments the way GLib's return-if-fail
// checks do, naming the handler.
TEST_F(PixbufViewTest, HandlersReportBadArguments) {
  Show(nullptr, true, 200, 200);
  std::vector<std::string> messages;
  const guint handler = g_log_set_handler(
      "vellumine", G_LOG_LEVEL_CRITICAL,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(message);
      },
      &messages);
  GtkWidgetClass* klass = GTK_WIDGET_CLASS(g_type_class_peek(PIXBUFVIEW_TYPE));
  GtkWidget* label = gtk_label_new("not a view");
  g_object_ref_sink(label);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  EXPECT_FALSE(klass->button_press_event(nullptr, &event->button));
  EXPECT_FALSE(klass->button_press_event(label, &event->button));
  EXPECT_FALSE(klass->button_release_event(view, nullptr));
  klass->size_allocate(view, nullptr);
  gdk_event_free(event);
  g_object_unref(label);
  g_log_remove_handler("vellumine", handler);
  const std::vector<std::string> expected = {
      "gboolean pixbufview_button_press(GtkWidget*, GdkEventButton*): assertion "
      "'widget != NULL' failed",
      "gboolean pixbufview_button_press(GtkWidget*, GdkEventButton*): assertion "
      "'IS_PIXBUFVIEW (widget)' failed",
      "gboolean pixbufview_button_release(GtkWidget*, GdkEventButton*): assertion "
      "'event != NULL' failed",
      "void pixbufview_size_allocate(GtkWidget*, GtkAllocation*): assertion "
      "'allocation != NULL' failed",
  };
  EXPECT_EQ(messages, expected);
}

// The steps up and down from the fitted scale, and from either end.
TEST_F(PixbufViewTest, ZoomStepsGoFromTheScaleShown) {
  Pixbuf large = Filled(4000, 3000, kGrey);
  Show(large.get(), true, 800, 600);
  EXPECT_DOUBLE_EQ(pixbufview_get_zoom(View()), 0.2);
  const struct {
    double from;  // 0: fit mode
    int direction;
    double to;
  } cases[] = {{0, 1, 1.0 / 3},  {0, -1, 0.1},   {1.0 / 3, 1, 0.5}, {0.5, -1, 1.0 / 3},
               {1.0, 1, 1.5},    {1.0, -1, 2.0 / 3}, {0.25, 1, 1.0 / 3}, {0.25, -1, 0.2},
               {20, 1, 20},      {0.02, -1, 0.02}, {10, 1, 20}};
  for (const auto& c : cases) {
    pixbufview_set_scaletofit(View(), c.from == 0);
    if (c.from != 0) pixbufview_set_zoom(View(), c.from);
    EXPECT_DOUBLE_EQ(pixbufview_zoom_step(View(), c.direction), c.to)
        << "from " << c.from << " direction " << c.direction;
  }
  pixbufview_set_zoom(View(), 1000);
  EXPECT_EQ(pixbufview_get_zoom(View()), kPixbufViewMaxZoom);
  pixbufview_set_zoom(View(), 0);
  EXPECT_EQ(pixbufview_get_zoom(View()), kPixbufViewMinZoom);
}

// Ctrl+wheel zooms a step about the pointer: the marked picture pixel under
// it stays under it, in the drawing too; the plain wheel then pans.
TEST_F(PixbufViewTest, CtrlWheelZoomsAboutThePointerAndTheWheelPans) {
  Pixbuf large = Filled(4000, 3000, kGrey);
  for (int y = 996; y < 1004; ++y)
    for (int x = 2996; x < 3004; ++x) Paint(large.get(), x, y, kRed);
  Show(large.get(), true, 800, 600);
  // The fitted picture shows picture pixel (3000, 1000) at (600, 200).
  Scroll(view, GDK_SCROLL_UP, 600, 200, GDK_CONTROL_MASK);
  EXPECT_FALSE(pixbufview_get_scaletofit(View()));
  EXPECT_DOUBLE_EQ(pixbufview_get_zoom(View()), 1.0 / 3);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(pixbufview_get_xoffset(View()), 400);   // 3000 / 3 - 600
  EXPECT_EQ(pixbufview_get_yoffset(View()), 133);   // 1000 / 3 - 200, rounded
  Bounds red = BoundsOf(RenderWidget(view).get(), kRed);
  EXPECT_NEAR(red.left, 599, 1);
  EXPECT_NEAR(red.right, 601, 1);
  EXPECT_NEAR(red.top, 199, 1);

  // Four steps more (1/2, 2/3, 1, 1.5): the 8-pixel mark is 12 pixels wide,
  // its centre still under the pointer.
  for (int step = 0; step < 4; ++step) Scroll(view, GDK_SCROLL_UP, 600, 200, GDK_CONTROL_MASK);
  EXPECT_DOUBLE_EQ(pixbufview_get_zoom(View()), 1.5);
  for (bool polish : {false, true}) {
    if (polish) PumpEvents();
    red = BoundsOf(RenderWidget(view).get(), kRed);
    EXPECT_NEAR(red.right - red.left, 10.5, 1.5) << red;
    // Each step rounds the offsets to a pixel of the zoomed picture.
    EXPECT_NEAR((red.left + red.right) / 2.0, 600, 3) << red;
    EXPECT_NEAR((red.top + red.bottom) / 2.0, 200, 3) << red;
  }

  // Ctrl+wheel down returns through the steps to where it started.
  for (int step = 0; step < 5; ++step) Scroll(view, GDK_SCROLL_DOWN, 600, 200, GDK_CONTROL_MASK);
  EXPECT_DOUBLE_EQ(pixbufview_get_zoom(View()), 0.2);
  EXPECT_EQ(pixbufview_get_xoffset(View()), 0);
  EXPECT_EQ(changes, 10);

  // The wheel pans a zoomed picture, and stops at its edges.
  pixbufview_zoom_at(View(), 1.0, 0, 0);
  EXPECT_EQ(pixbufview_get_xoffset(View()), 0);
  Scroll(view, GDK_SCROLL_DOWN, 10, 10, 0);
  EXPECT_EQ(pixbufview_get_yoffset(View()), 64);
  Scroll(view, GDK_SCROLL_DOWN, 10, 10, GDK_SHIFT_MASK);
  EXPECT_EQ(pixbufview_get_xoffset(View()), 64);
  Scroll(view, GDK_SCROLL_UP, 10, 10, 0);
  Scroll(view, GDK_SCROLL_UP, 10, 10, 0);
  EXPECT_EQ(pixbufview_get_yoffset(View()), 0);
  EXPECT_EQ(changes, 15);
  // A fitted picture does not pan; the wheel is left to the window.
  pixbufview_set_scaletofit(View(), true);
  Scroll(view, GDK_SCROLL_DOWN, 10, 10, 0);
  EXPECT_EQ(changes, 15);
}

// A zoomed-out picture is drawn fast, then polished from the reduced copy:
// the one-pixel stripes average to grey.
TEST_F(PixbufViewTest, AZoomedPictureIsPolished) {
  Pixbuf stripes = Stripes(2000, 2000);
  Show(stripes.get(), false, 300, 300);
  pixbufview_zoom(View(), 1.0 / 5);
  std::uint32_t polished = 0;
  ASSERT_TRUE(PumpUntil([&] {
    polished = PixelAt(RenderWidget(view).get(), 150, 150);
    return polished != 0 && polished != 0xffffff;
  }));
  EXPECT_NEAR(int(polished & 255), 128, 8);
  // Enlarged, a stripe is three pixels wide.
  pixbufview_zoom_at(View(), 3.0, 0, 0);
  SurfacePtr shown = RenderWidget(view);
  EXPECT_EQ(PixelAt(shown.get(), 1, 0), 0u);
  EXPECT_EQ(PixelAt(shown.get(), 4, 0), 0xffffffu);
  EXPECT_EQ(PixelAt(shown.get(), 7, 0), 0u);
}
