// The View menu's soft-proofing choices through their menu items and the
// preferences: the gamut warning against LittleCMS's own gamut check on the
// same pixels, paper simulation and each normal proof intent against
// proofing transforms made here with LittleCMS, the difference page
// following the intent, and what is remembered across starts.

#include "gui/vl_gui.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cms/profile.h"
#include "gui/difference_pixbuf.h"
#include "gui/pixbufview.h"
#include "main_window_fixture.h"
#include "support/gtk_fixtures.h"
#include "support/workflow_fixtures.h"
#include "workflow/apply_link.h"
#include "workflow/device_link.h"
#include "workflow/difference_map.h"

using namespace gtk_fixtures;
namespace wf = workflow_fixtures;

namespace {

using Pixels = std::vector<std::uint8_t>;

// Every level combination of four per channel: greys well inside a print
// gamut, Adobe RGB's saturated corners well outside it.
constexpr int kSide = 8;
std::vector<std::uint16_t> CubeSamples() {
  std::vector<std::uint16_t> samples;
  for (int r = 0; r < 4; ++r)
    for (int g = 0; g < 4; ++g)
      for (int b = 0; b < 4; ++b)
        for (int level : {r, g, b}) samples.push_back(std::uint16_t(level * 21845));
  return samples;
}

Pixels PixbufPixels(GdkPixbuf* pixbuf) {
  Pixels pixels;
  if (!pixbuf) return pixels;
  const guchar* data = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
    pixels.insert(pixels.end(), data + y * stride, data + y * stride + 3 * gdk_pixbuf_get_width(pixbuf));
  return pixels;
}

struct Profile {
  explicit Profile(const char* path) : handle(cmsOpenProfileFromFile(path, "r")) {}
  ~Profile() { cmsCloseProfile(handle); }
  cmsHPROFILE handle;
};

// `samples` (16-bit RGB) through `transform`, as 16-bit RGB.
std::vector<std::uint16_t> Apply(cmsHTRANSFORM transform, const std::vector<std::uint16_t>& samples, int channels) {
  std::vector<std::uint16_t> out(samples.size() / channels * 3);
  cmsDoTransform(transform, samples.data(), out.data(), cmsUInt32Number(samples.size() / channels));
  cmsDeleteTransform(transform);
  return out;
}

// What the window shows of 16-bit display samples.
Pixels Displayed(const std::vector<std::uint16_t>& samples) {
  Pixels pixels;
  for (std::uint16_t sample : samples) pixels.push_back(std::uint8_t(sample >> 8));
  return pixels;
}

class ProofToolsTest : public MainWindowTest {
protected:
  ProofToolsTest() {
    // A display profile the expectations can open too.
    gui->SetInt("MonitorProfileActive", 1);
    gui->SetString("MonitorProfile", wf::kSRGBv2Profile);
    photo = folder / "cube.tif";
    wf::WriteRGB16TIFF(photo, kSide, kSide, samples, wf::ReadBytes(kAdobeRGB));
    SetTarget(wf::kPrinterProfile);
    gui->LoadImage(photo.c_str());
    PumpEvents();
  }
  GtkCheckMenuItem* Item(const char* name) {
    GtkWidget* item = gui->GetMenuWidget((std::string("/MainMenu/ViewMenu/") + name).c_str());
    EXPECT_NE(item, nullptr) << name;
    return GTK_CHECK_MENU_ITEM(item);
  }
  void Activate(const char* name) { gtk_menu_item_activate(GTK_MENU_ITEM(Item(name))); }
  Pixels Page(int page) { return PixbufPixels(gui->GetPreview(page)); }
  // LittleCMS's proof of the photo on the display, simulating the target.
  Pixels ExpectedProof(cmsUInt32Number intent, cmsUInt32Number flags, cmsUInt32Number proofintent) {
    return Displayed(Apply(cmsCreateProofingTransform(adobe.handle, TYPE_RGB_16, display.handle, TYPE_RGB_16,
                                                      target.handle, intent, proofintent,
                                                      flags | cmsFLAGS_SOFTPROOFING),
                           samples, 3));
  }

  const std::vector<std::uint16_t> samples = CubeSamples();
  std::string photo;
  Profile adobe{kAdobeRGB}, display{wf::kSRGBv2Profile}, target{wf::kPrinterProfile};
};

}  // namespace

TEST_F(ProofToolsTest, GamutWarningPaintsWhatLittleCMSFindsOutOfGamut) {
  const Pixels plain = Page(VL_GUI::NORMAL_PROOF_PAGE);
  ASSERT_EQ(plain, ExpectedProof(INTENT_PERCEPTUAL, 0, INTENT_RELATIVE_COLORIMETRIC));

  // LittleCMS's gamut check on the same proofing transform, with an alarm
  // no proof of these colours comes near.
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  cmsUInt16Number codes[cmsMAXCHANNELS] = {0xffff, 0, 0xffff};
  cmsSetAlarmCodesTHR(context, codes);
  const std::vector<std::uint16_t> checked = Apply(
      cmsCreateProofingTransformTHR(context, adobe.handle, TYPE_RGB_16, display.handle, TYPE_RGB_16, target.handle,
                                    INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC,
                                    cmsFLAGS_SOFTPROOFING | cmsFLAGS_GAMUTCHECK),
      samples, 3);
  cmsDeleteContext(context);
  std::vector<bool> outside;
  for (std::size_t i = 0; i < checked.size(); i += 3)
    outside.push_back(checked[i] == 0xffff && checked[i + 1] == 0 && checked[i + 2] == 0xffff);
  const auto count = std::count(outside.begin(), outside.end(), true);
  ASSERT_GT(count, 0);
  ASSERT_LT(count, kSide * kSide);

  auto expectWarning = [&](std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const Pixels warned = Page(VL_GUI::NORMAL_PROOF_PAGE);
    ASSERT_EQ(warned.size(), plain.size());
    for (std::size_t pixel = 0; pixel < outside.size(); ++pixel) {
      const Pixels got(warned.begin() + 3 * pixel, warned.begin() + 3 * pixel + 3);
      const Pixels want = outside[pixel] ? Pixels{red, green, blue}
                                         : Pixels(plain.begin() + 3 * pixel, plain.begin() + 3 * pixel + 3);
      EXPECT_EQ(got, want) << "pixel " << pixel << (outside[pixel] ? " (out of gamut)" : " (in gamut)");
    }
  };

  // Shift+Ctrl+Y as the key reaches the window; mid grey by default.
  EXPECT_TRUE(PressKey(gui->GetWindow(), GDK_KEY_Y, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
  PumpEvents();
  EXPECT_TRUE(gui->IsGamutWarningShown());
  EXPECT_TRUE(gtk_check_menu_item_get_active(Item("GamutWarning")));
  expectWarning(0x80, 0x80, 0x80);

  // Another colour from the preferences' colour button; OK redraws the page.
  answers.push_back([](GtkWidget* dialog) {
    GtkWidget* button = FindWidget(dialog, [](GtkWidget* w) { return GTK_IS_COLOR_BUTTON(w); });
    if (!button) return false;
    const GdkRGBA red = {1.0, 0.0, 0.0, 1.0};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(button), &red);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return true;
  });
  gtk_menu_item_activate(GTK_MENU_ITEM(gui->GetMenuWidget("/MainMenu/EditMenu/Preferences")));
  EXPECT_TRUE(answers.empty());
  EXPECT_STREQ(gui->guiSettings.GetString("GamutAlarmColour"), "#ff0000");
  expectWarning(0xff, 0, 0);

  // Off again: the plain proof, the one kept from before.
  Activate("GamutWarning");
  EXPECT_EQ(Page(VL_GUI::NORMAL_PROOF_PAGE), plain);
  // Side by side shows the normal proof with its warning.
  Activate("GamutWarning");
  Activate("SideBySide");
  EXPECT_EQ(PixbufPixels(pixbufview_get_pixbuf(PIXBUFVIEW(gui->GetCompareView(0)))),
            Page(VL_GUI::NORMAL_PROOF_PAGE));
  EXPECT_NE(Page(VL_GUI::NORMAL_PROOF_PAGE), plain);
  EXPECT_EQ(messages, std::vector<std::string>{});
}

TEST_F(ProofToolsTest, EachProofIntentIsLittleCMSsAndTheDifferencePageFollowsIt) {
  Generate();
  ASSERT_NE(gui->GetDeviceLink(), nullptr);
  const struct {
    const char* item;
    int index;
    cmsUInt32Number intent, flags;
  } kIntents[] = {
      {"ProofIntent1", 1, INTENT_RELATIVE_COLORIMETRIC, 0},
      {"ProofIntent2", 2, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION},
      {"ProofIntent3", 3, INTENT_SATURATION, 0},
      {"ProofIntent0", 0, INTENT_PERCEPTUAL, 0},
  };
  EXPECT_TRUE(gtk_check_menu_item_get_active(Item("ProofIntent0")));
  const int before = Runs().link;
  std::vector<std::string> figures;
  for (const auto& intent : kIntents) {
    SCOPED_TRACE(intent.item);
    Activate(intent.item);
    EXPECT_TRUE(gtk_check_menu_item_get_active(Item(intent.item)));
    EXPECT_EQ(gui->GetProofIntent(), intent.index);
    EXPECT_EQ(Page(VL_GUI::NORMAL_PROOF_PAGE),
              ExpectedProof(intent.intent, intent.flags, INTENT_RELATIVE_COLORIMETRIC));
    // The difference page against the same intent's conversion.
    DifferenceMap map(*gui, gui->CurrentRecipe(), gui->GetDeviceLink()->GetFilename(), intent.index);
    DifferenceFigures expected;
    DifferenceRaster raster;
    ASSERT_TRUE(difference_raster_read(map.Get(), raster, expected, nullptr));
    EXPECT_EQ(Page(VL_GUI::DIFFERENCE_PAGE),
              PixbufPixels(pixbuf_from_difference_raster(raster, kDifferenceDefaultTop).get()));
    figures.push_back(gui->GetDifferenceFigures());
  }
  // The intents land apart on these colours (so the page cannot pass
  // with one conversion for all).
  EXPECT_GT(std::set<std::string>(figures.begin(), figures.end()).size(), 1u);
  EXPECT_EQ(Runs().link, before);
  EXPECT_EQ(messages, std::vector<std::string>{});
}

TEST_F(ProofToolsTest, PaperSimulationProofsBothPagesAbsoluteColorimetric) {
  Generate();
  ASSERT_NE(gui->GetDeviceLink(), nullptr);
  const Pixels linkproof = Page(VL_GUI::DEVICELINK_PROOF_PAGE);
  const ToolRuns runs = Runs();
  Activate("SimulatePaper");
  EXPECT_EQ(Page(VL_GUI::NORMAL_PROOF_PAGE),
            ExpectedProof(INTENT_PERCEPTUAL, 0, INTENT_ABSOLUTE_COLORIMETRIC));
  EXPECT_NE(Page(VL_GUI::NORMAL_PROOF_PAGE),
            ExpectedProof(INTENT_PERCEPTUAL, 0, INTENT_RELATIVE_COLORIMETRIC));

  // The devicelink's device values, from the target to the display
  // absolute colorimetric.
  ConvertedImage converted(*gui, gui->CurrentRecipe(), gui->GetDeviceLink()->GetFilename());
  std::vector<std::uint16_t> device;
  for (int y = 0; y < kSide; ++y) {
    const ISSample* row = converted.Get()->GetRow(y);
    device.insert(device.end(), row, row + 4 * kSide);
  }
  EXPECT_EQ(Page(VL_GUI::DEVICELINK_PROOF_PAGE),
            Displayed(Apply(cmsCreateTransform(target.handle, TYPE_CMYK_16, display.handle, TYPE_RGB_16,
                                               INTENT_ABSOLUTE_COLORIMETRIC, 0),
                            device, 4)));
  EXPECT_NE(Page(VL_GUI::DEVICELINK_PROOF_PAGE), linkproof);
  EXPECT_EQ(Runs(), runs);

  Activate("SimulatePaper");
  EXPECT_EQ(Page(VL_GUI::DEVICELINK_PROOF_PAGE), linkproof);
  EXPECT_EQ(messages, std::vector<std::string>{});
}

TEST_F(ProofToolsTest, IntentAndPaperAreRememberedTheWarningIsNot) {
  Activate("ProofIntent2");
  Activate("SimulatePaper");
  Activate("GamutWarning");
  VL_GUI next;
  next.LoadSettings();
  next.BuildWindow();
  auto active = [&](const char* name) {
    return gtk_check_menu_item_get_active(
        GTK_CHECK_MENU_ITEM(next.GetMenuWidget((std::string("/MainMenu/ViewMenu/") + name).c_str())));
  };
  EXPECT_TRUE(active("ProofIntent2"));
  EXPECT_FALSE(active("ProofIntent0"));
  EXPECT_TRUE(active("SimulatePaper"));
  EXPECT_FALSE(active("GamutWarning"));
  EXPECT_EQ(next.GetProofIntent(), 2);
}

namespace {

// The gamut warning's transform made in the background while the plain
// proof is shown.
class WarningBuildTest : public ProofToolsTest {
protected:
  // The warning as the window made it on the main thread before: made here,
  // for the target `path` and the normal proof's `intent`, mid grey alarm.
  Pixels ExpectedWarning(int intent, const char* path) {
    CMSProfile source(kAdobeRGB), screen(wf::kSRGBv2Profile), printer(path);
    CMSGamutWarningTransform warning(&source, &screen, &printer, intent, 1, GamutAlarm{});
    std::vector<std::uint16_t> out(samples.size());
    warning.Transform(samples.data(), out.data(), kSide * kSide);
    return Displayed(out);
  }
  bool HasWarning(int intent, const char* path) {
    CMSProfile source(kAdobeRGB), screen(wf::kSRGBv2Profile), printer(path);
    const auto key = cache().FindProofingKey(&screen, &source, &printer, intent, 1, GamutAlarm{});
    return key && cache().HasProofingTransform(*key);
  }
  bool Settle() {
    return PumpUntil([&] { return !gui->IsBuildingInBackground(); }, 60000);
  }
  CMSTransformCache& cache() { return gui->GetTransformCache(); }
};

constexpr const char* kOtherPrinter = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

}  // namespace

TEST_F(WarningBuildTest, SwitchingOnFindsTheTransformMadeInTheBackground) {
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(HasWarning(0, wf::kPrinterProfile));
  const std::size_t held = cache().Size();
  Activate("GamutWarning");
  EXPECT_TRUE(gui->IsGamutWarningShown());
  // Nothing more made on the main thread, and the pixels of one made there.
  EXPECT_EQ(cache().Size(), held);
  EXPECT_EQ(Page(VL_GUI::NORMAL_PROOF_PAGE), ExpectedWarning(0, wf::kPrinterProfile));
  // Shown, the warning starts no build of its own.
  Activate("ProofIntent1");
  EXPECT_FALSE(gui->IsBuildingInBackground());
  EXPECT_EQ(Page(VL_GUI::NORMAL_PROOF_PAGE), ExpectedWarning(1, wf::kPrinterProfile));
  EXPECT_EQ(messages, std::vector<std::string>{});
}

TEST_F(WarningBuildTest, AChangeWhileItIsMadeDropsTheStaleTransform) {
  // A build for intent 1 starts; the target changes long before it ends.
  Activate("ProofIntent1");
  ASSERT_TRUE(gui->IsBuildingInBackground());
  SetTarget(kOtherPrinter);
  g_signal_emit_by_name(gui->GetTargetSelector(), "changed");
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(HasWarning(1, wf::kPrinterProfile));
  EXPECT_TRUE(HasWarning(1, kOtherPrinter));
  const std::size_t held = cache().Size();
  Activate("GamutWarning");
  EXPECT_EQ(cache().Size(), held);
  EXPECT_EQ(Page(VL_GUI::NORMAL_PROOF_PAGE), ExpectedWarning(1, kOtherPrinter));
  EXPECT_NE(ExpectedWarning(1, kOtherPrinter), ExpectedWarning(1, wf::kPrinterProfile));
  EXPECT_EQ(messages, std::vector<std::string>{});
}

TEST_F(WarningBuildTest, SwitchingOnWhileItIsMadeTakesItWhenReady) {
  Activate("ProofIntent2");
  ASSERT_FALSE(HasWarning(2, wf::kPrinterProfile));
  const std::size_t held = cache().Size();
  Activate("GamutWarning");
  EXPECT_EQ(Page(VL_GUI::NORMAL_PROOF_PAGE), ExpectedWarning(2, wf::kPrinterProfile));
  // One transform for the warning, then or later.
  EXPECT_EQ(cache().Size(), held + 1);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(cache().Size(), held + 1);
}

TEST_F(WarningBuildTest, ClosingTheWindowWhileBuildsRunEndsThemCleanly) {
  // One build current, one made stale by the change after it.
  Activate("ProofIntent1");
  Activate("ProofIntent3");
  ASSERT_TRUE(gui->IsBuildingInBackground());
  gui.reset();
  // No call from a finished build reaches the window gone.
  PumpEvents();
}
