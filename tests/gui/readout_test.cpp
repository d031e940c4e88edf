// The status bar's readout of the pixel under the pointer, through motion
// events on the real views, against LittleCMS; and the heat map's scales
// chosen next to its legend.

#include "gui/vl_gui.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <glib/gstdio.h>

#include "gui/difference_pixbuf.h"
#include "gui/pixbufview.h"
#include "support/cms_fixtures.h"
#include "support/gtk_fixtures.h"
#include "main_window_fixture.h"
#include "support/workflow_fixtures.h"

using namespace gtk_fixtures;
namespace wf = workflow_fixtures;

namespace {

constexpr int kWidth = 400, kHeight = 300;

// One 16-bit pixel through a LittleCMS transform from `in` to `out`.
std::vector<std::uint16_t> Convert(cmsHPROFILE in, cmsUInt32Number informat, cmsHPROFILE out,
                                   cmsUInt32Number outformat, const std::uint16_t* pixel, int channels,
                                   cmsUInt32Number flags, cmsUInt32Number intent = INTENT_PERCEPTUAL) {
  cmsHTRANSFORM transform = cmsCreateTransform(in, informat, out, outformat, intent, flags | cmsFLAGS_NOCACHE);
  std::vector<std::uint16_t> result(channels);
  cmsDoTransform(transform, pixel, result.data(), 1);
  cmsDeleteTransform(transform);
  return result;
}

// The numbers after `label` in `text` (up to the next separator or line).
std::vector<double> Numbers(const std::string& text, const std::string& label) {
  std::vector<double> numbers;
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return numbers;
  std::string part = text.substr(at + label.size());
  part = part.substr(0, std::min(part.find("\u00b7"), part.find('\n')));
  for (char& c : part)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-')) c = ' ';
  std::istringstream in(part);
  for (double value; in >> value;) numbers.push_back(value);
  return numbers;
}

class ReadoutTest : public MainWindowTest {
protected:
  // A window laid out at a known size, with the photo opened and the page
  // `page` shown.
  void Open(const std::string& photo, int page) {
    gtk_window_resize(GTK_WINDOW(gui->GetWindow()), 700, 560);
    gui->LoadImage(photo.c_str());
    gtk_notebook_set_current_page(GTK_NOTEBOOK(gui->GetNotebook()), page);
    PumpEvents();
  }
  std::string At(GtkWidget* view, double x, double y) {
    Motion(view, x, y);
    return gui->GetReadout();
  }
};

}  // namespace

TEST_F(ReadoutTest, ValuesUnderThePointerAgreeWithLittleCMSAtTwoZooms) {
  SetTarget(wf::kPrinterProfile);
  Open(Photo("photo.tif", kWidth, kHeight, kAdobeRGB), VL_GUI::DEVICELINK_PROOF_PAGE);
  Generate();
  PumpEvents();
  GtkWidget* widget = gui->GetView(VL_GUI::DEVICELINK_PROOF_PAGE);
  PixbufView* view = PIXBUFVIEW(widget);
  const int W = gtk_widget_get_allocated_width(widget), H = gtk_widget_get_allocated_height(widget);
  ASSERT_LT(W, 2 * kWidth);
  ASSERT_LT(H, 2 * kHeight);

  const std::vector<std::uint16_t> rgb = wf::PhotoSamples(kWidth, kHeight);
  const cms_fixtures::Bytes linkbytes = cms_fixtures::RGBToCMYKDeviceLink();
  const cms_fixtures::Difference difference =
      cms_fixtures::ReferenceDifference(wf::ReadBytes(kAdobeRGB), linkbytes, wf::kPrinterProfile, rgb);
  cmsHPROFILE adobe = cmsOpenProfileFromFile(kAdobeRGB, "r");
  cmsHPROFILE printer = cmsOpenProfileFromFile(wf::kPrinterProfile, "r");
  cmsHPROFILE link = cmsOpenProfileFromMem(linkbytes.data(), cmsUInt32Number(linkbytes.size()));
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);

  struct Zoom {
    double zoom;
    int xoffset, yoffset;
  };
  // Best Fit (a scale of its own), then 200 % scrolled into the picture.
  for (const Zoom& setting : {Zoom{0, 0, 0}, Zoom{2.0, 60, 40}}) {
    if (setting.zoom == 0) {
      gui->BestFit();
    } else {
      pixbufview_set_zoom(view, setting.zoom);
      pixbufview_set_offsets(view, setting.xoffset, setting.yoffset);
    }
    gtk_widget_queue_draw(widget);
    PumpEvents();
    const double scale = setting.zoom ? setting.zoom : std::min(double(W) / kWidth, double(H) / kHeight);
    // Where the picture starts in the view: centred while it is narrower.
    const double left = setting.zoom ? -setting.xoffset : std::floor((W - std::round(kWidth * scale)) / 2);
    const double top = setting.zoom ? -setting.yoffset : std::floor((H - std::round(kHeight * scale)) / 2);
    for (const auto& [px, py] : {std::pair{70, 50}, std::pair{100, 77}, std::pair{160, 120}}) {
      SCOPED_TRACE(testing::Message() << "zoom " << setting.zoom << " pixel " << px << "," << py);
      const std::string text = At(widget, left + (px + 0.5) * scale, top + (py + 0.5) * scale);
      const std::size_t p = std::size_t(py) * kWidth + px;
      const std::uint16_t* pixel = &rgb[p * 3];

      EXPECT_EQ(text.rfind("x " + std::to_string(px) + ", y " + std::to_string(py), 0), 0u) << text;
      // The photo is 16-bit: its samples as stored.
      EXPECT_EQ(Numbers(text, "\u00b7 RGB"),
                (std::vector<double>{double(pixel[0]), double(pixel[1]), double(pixel[2]), 16}))
          << text;
      const cmsCIELab expectedlab = cms_fixtures::MeasureLab(adobe, TYPE_RGB_16, pixel, 1)[0];
      const std::vector<double> shownlab = Numbers(text, "L*a*b*");
      ASSERT_EQ(shownlab.size(), 3u) << text;
      EXPECT_NEAR(shownlab[0], expectedlab.L, 0.051);
      EXPECT_NEAR(shownlab[1], expectedlab.a, 0.051);
      EXPECT_NEAR(shownlab[2], expectedlab.b, 0.051);

      auto expectInks = [&](const char* road, const std::vector<std::uint16_t>& inks) {
        const std::vector<double> shown = Numbers(text, road);
        ASSERT_EQ(shown.size(), 5u) << road << text;
        double total = 0;
        for (int c = 0; c < 4; ++c) {
          const double percent = inks[c] * 100.0 / 65535;
          total += percent;
          EXPECT_NEAR(shown[c], percent, 0.11) << road << c;
        }
        EXPECT_NEAR(shown[4], total, 0.6) << road;
      };
      expectInks("Normal CMYK", Convert(adobe, TYPE_RGB_16, printer, TYPE_CMYK_16, pixel, 4, 0));
      expectInks("Devicelink CMYK",
                 Convert(link, TYPE_RGB_16, nullptr, TYPE_CMYK_16, pixel, 4, cmsFLAGS_NOOPTIMIZE));
      const std::vector<double> deltae = Numbers(text, "\u0394E2000");
      ASSERT_EQ(deltae.size(), 1u) << text;
      EXPECT_NEAR(deltae[0], difference.deltae[p], 0.02) << text;
    }
  }

  // The normal road is the normal proof's: with another intent chosen in
  // the View menu (relative colorimetric with black point compensation),
  // its values follow.
  gtk_menu_item_activate(GTK_MENU_ITEM(gui->GetMenuWidget("/MainMenu/ViewMenu/ProofIntent2")));
  PumpEvents();
  // The pixel in view (200 %, scrolled by 60, 40) where the intents differ most.
  cmsHTRANSFORM torelative =
      cmsCreateTransform(adobe, TYPE_RGB_16, printer, TYPE_CMYK_16, INTENT_RELATIVE_COLORIMETRIC,
                         cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
  cmsHTRANSFORM toperceptual =
      cmsCreateTransform(adobe, TYPE_RGB_16, printer, TYPE_CMYK_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  int bestx = 0, besty = 0;
  double apart = -1;
  for (int py = 20; py < std::min(kHeight, 20 + H / 2 - 1); ++py) {
    for (int px = 30; px < std::min(kWidth, 30 + W / 2 - 1); ++px) {
      std::uint16_t a[4], b[4];
      cmsDoTransform(torelative, &rgb[(std::size_t(py) * kWidth + px) * 3], a, 1);
      cmsDoTransform(toperceptual, &rgb[(std::size_t(py) * kWidth + px) * 3], b, 1);
      double most = 0;
      for (int c = 0; c < 4; ++c) most = std::max(most, std::abs(double(a[c]) - b[c]) * 100.0 / 65535);
      if (most > apart) {
        apart = most;
        bestx = px;
        besty = py;
      }
    }
  }
  cmsDeleteTransform(toperceptual);
  cmsDeleteTransform(torelative);
  const std::uint16_t* pixel = &rgb[(std::size_t(besty) * kWidth + bestx) * 3];
  const std::string text = At(widget, -60 + (bestx + 0.5) * 2, -40 + (besty + 0.5) * 2);
  const std::vector<double> shown = Numbers(text, "Normal CMYK");
  const std::vector<std::uint16_t> relative =
      Convert(adobe, TYPE_RGB_16, printer, TYPE_CMYK_16, pixel, 4, cmsFLAGS_BLACKPOINTCOMPENSATION,
              INTENT_RELATIVE_COLORIMETRIC);
  ASSERT_EQ(shown.size(), 5u) << text;
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(shown[c], relative[c] * 100.0 / 65535, 0.11) << c << " " << text;
  EXPECT_GT(apart, 0.5) << "the two intents should land apart on this pixel";

  cmsCloseProfile(lab);
  cmsCloseProfile(link);
  cmsCloseProfile(printer);
  cmsCloseProfile(adobe);
}

TEST_F(ReadoutTest, ShowsWhatExistsAndNothingOffThePicture) {
  GtkWidget* original = gui->GetView(VL_GUI::ORIGINAL_PAGE);
  EXPECT_EQ(At(original, 300, 100), "") << "no image";

  // An 8-bit photo without a target: its 8-bit values and L*a*b* only.
  const std::string eight = (folder / "eight.tif");
  wf::WritePhotoTIFF(eight, kWidth, kHeight, 8, wf::ReadBytes(kAdobeRGB));
  Open(eight, VL_GUI::ORIGINAL_PAGE);
  gui->BestFit();
  PumpEvents();
  const int W = gtk_widget_get_allocated_width(original), H = gtk_widget_get_allocated_height(original);
  std::string text = At(original, W / 2.0, H / 2.0);
  const std::vector<double> values = Numbers(text, "\u00b7 RGB");
  ASSERT_EQ(values.size(), 4u) << text;
  EXPECT_EQ(values[3], 8) << text;
  for (int c = 0; c < 3; ++c) EXPECT_LE(values[c], 255) << text;
  EXPECT_NE(text.find("L*a*b*"), std::string::npos) << text;
  EXPECT_EQ(text.find("Normal"), std::string::npos) << text;

  // A target: the normal road, but no devicelink road before a generation.
  SetTarget(wf::kPrinterProfile);
  Open(eight, VL_GUI::ORIGINAL_PAGE);
  text = At(original, W / 2.0, H / 2.0);
  EXPECT_NE(text.find("Normal CMYK"), std::string::npos) << text;
  EXPECT_EQ(text.find("Devicelink"), std::string::npos) << text;
  EXPECT_EQ(text.find("\u0394E2000"), std::string::npos) << text;

  // Off the fitted picture (the window is wider than the photo's shape), and
  // the pointer gone.
  EXPECT_EQ(At(original, 1, H / 2.0), "");
  At(original, W / 2.0, H / 2.0);
  Leave(original);
  EXPECT_STREQ(gui->GetReadout(), "");

  // Side by side: a pane says what its page says at the same point.
  Generate();
  gtk_notebook_set_current_page(GTK_NOTEBOOK(gui->GetNotebook()), VL_GUI::NORMAL_PROOF_PAGE);
  PumpEvents();
  const std::string onpage = At(gui->GetView(VL_GUI::NORMAL_PROOF_PAGE), W / 2.0, H / 2.0);
  EXPECT_NE(onpage.find("\u0394E2000"), std::string::npos) << onpage;
  gtk_menu_item_activate(GTK_MENU_ITEM(gui->GetMenuWidget("/MainMenu/ViewMenu/SideBySide")));
  PumpEvents();
  GtkWidget* pane = gui->GetCompareView(0);
  ASSERT_TRUE(gtk_widget_get_mapped(pane));
  int px = -1, py = -1;
  const double cx = gtk_widget_get_allocated_width(pane) / 2.0, cy = gtk_widget_get_allocated_height(pane) / 2.0;
  ASSERT_TRUE(pixbufview_picture_point(PIXBUFVIEW(pane), cx, cy, &px, &py));
  const std::string inpane = At(pane, cx, cy);
  EXPECT_EQ(inpane.rfind("x " + std::to_string(px) + ", y " + std::to_string(py) + " ", 0), 0u) << inpane;
  EXPECT_NE(inpane.find("\u0394E2000"), std::string::npos) << inpane;
}

// The heat map drawn at each scale from one raster: a ΔE has the colour of
// the same share of each scale, the end saturates, and the picture's grey
// still shows through a saturated pixel.
TEST(DifferenceScale, ColoursFollowTheScaleAndThePictureShowsThrough) {
  DifferenceRaster raster;
  raster.width = 6;
  raster.height = 1;
  // ΔE 1.25, 2.5, 5, 10, 40 over one grey; then 40 over a dark grey.
  raster.deltae = {125, 250, 500, 1000, 4000, 4000};
  raster.grey = {200, 200, 200, 200, 200, 135};
  auto colours = [&](double top) {
    PixbufPtr pixbuf = pixbuf_from_difference_raster(raster, top);
    std::vector<std::array<int, 3>> found;
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    for (int x = 0; x < raster.width; ++x) found.push_back({pixels[3 * x], pixels[3 * x + 1], pixels[3 * x + 2]});
    return found;
  };
  const auto five = colours(5), ten = colours(10), twenty = colours(20);
  // The same share of the scale: ΔE d on 0-5 as 2d on 0-10 as 4d on 0-20.
  EXPECT_EQ(five[0], ten[1]);
  EXPECT_EQ(five[1], ten[2]);
  EXPECT_EQ(ten[0], twenty[1]);
  EXPECT_EQ(ten[1], twenty[2]);
  EXPECT_EQ(five[2], twenty[4]);
  // The end and above: one colour; below it, another.
  EXPECT_EQ(five[2], five[4]);
  EXPECT_NE(ten[2], ten[4]);
  EXPECT_EQ(ten[3], ten[4]);
  // The legend's colours are the map's.
  EXPECT_EQ(difference_colour(2.5, 200, 5), five[1]);
  // Saturated over light and over dark grey: the picture's contrast shows.
  for (int c = 0; c < 3; ++c) EXPECT_GE(ten[4][c] - ten[5][c], (200 - 135) / 4) << c;
}

TEST_F(ReadoutTest, HeatMapScaleIsChosenNextToTheLegendAndRemembered) {
  SetTarget(wf::kPrinterProfile);
  const std::string photo = Photo("photo.tif", 120, 90, kAdobeRGB);
  Open(photo, VL_GUI::DIFFERENCE_PAGE);
  Generate();
  GtkWidget* chooser = gui->GetDifferenceScaleChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(chooser)), 1) << "0-10 at first";
  const std::string figures = gui->GetDifferenceFigures();
  double percentile = 0;
  ASSERT_EQ(std::sscanf(figures.c_str() + figures.find("95th percentile"), "95th percentile %lf", &percentile), 1)
      << figures;

  const std::vector<std::uint16_t> rgb = wf::PhotoSamples(120, 90);
  const cms_fixtures::Difference difference = cms_fixtures::ReferenceDifference(
      wf::ReadBytes(kAdobeRGB), cms_fixtures::RGBToCMYKDeviceLink(), wf::kPrinterProfile, rgb);
  // The pixel of the largest difference, and one halfway.
  std::size_t largest = 0, middle = 0;
  for (std::size_t p = 0; p < difference.deltae.size(); ++p) {
    if (difference.deltae[p] > difference.deltae[largest]) largest = p;
    if (std::abs(difference.deltae[p] - percentile / 2) < std::abs(difference.deltae[middle] - percentile / 2))
      middle = p;
  }
  // The map drawn again from what was read: the photo may be gone.
  ASSERT_EQ(g_remove(photo.c_str()), 0);
  const std::size_t messagesbefore = messages.size();
  // 0-5, 0-10, 0-20, fitted: the combo's entries in order.
  const double tops[] = {5, 10, 20, percentile};
  for (int entry = 0; entry < 4; ++entry) {
    SCOPED_TRACE(entry);
    gtk_combo_box_set_active(GTK_COMBO_BOX(chooser), entry);
    PumpEvents();
    // The legend tells a screen reader its marks as drawn, the last the end
    // of the scale in two significant digits.
    const std::string legend = gtk_fixtures::AccessibleDescription(gui->GetDifferenceLegend());
    ASSERT_EQ(legend.rfind("ΔE2000: 0, ", 0), 0u) << legend;
    ASSERT_EQ(legend.back(), '+') << legend;
    const double end = std::atof(legend.c_str() + legend.rfind(' ') + 1);
    EXPECT_NEAR(end, tops[entry], tops[entry] * 0.05) << legend;
    EXPECT_EQ(std::count(legend.begin(), legend.end(), ','), 4) << legend;
    GdkPixbuf* map = gui->GetPreview(VL_GUI::DIFFERENCE_PAGE);
    ASSERT_NE(map, nullptr);
    const guchar* pixels = gdk_pixbuf_get_pixels(map);
    const int stride = gdk_pixbuf_get_rowstride(map);
    for (std::size_t p : {largest, middle}) {
      const int grey = difference_grey(ISSample(std::lround(difference.lightness[p] * 655.35)));
      const std::array<int, 3> expected = difference_colour(difference.deltae[p], grey, tops[entry]);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(pixels[(p / 120) * stride + (p % 120) * 3 + c], expected[c], 2) << p << " " << c;
    }
  }
  EXPECT_EQ(messages.size(), messagesbefore);
  EXPECT_EQ(gui->GetDifferenceFigures(), figures);
  // Remembered in the settings file at once, for the next start.
  std::ifstream file(gui->GetSettingsFile());
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_NE(content.str().find("DifferenceScale=0"), std::string::npos) << content.str();
  VL_GUI next;
  next.LoadSettings();
  EXPECT_EQ(next.guiSettings.GetInt("DifferenceScale"), 0);
}
