// The main window in this process, on the private display: its four pages
// against LittleCMS, its states, what each change drops of the staged
// results (counted in runs of stand-in Argyll tools), and the drop handler.

#include "gui/vl_gui.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lcms2.h>

#include "cms/profile.h"
#include "cms/transform_cache.h"
#include "workflow/device_link.h"
#include "workflow/src_image.h"
#include "gui/pixbufview.h"
#include "gui/profileselector.h"
#include "gui/simplecombo.h"
#include "gui/difference_pixbuf.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/gtk_fixtures.h"
#include "main_window_fixture.h"
#include "support/workflow_fixtures.h"

using namespace gtk_fixtures;
namespace wf = workflow_fixtures;

namespace {

using Samples = std::vector<std::uint16_t>;

struct ProfileClose {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, ProfileClose>;

ProfilePtr Open(const std::string& path) { return ProfilePtr(cmsOpenProfileFromFile(path.c_str(), "r")); }

// `samples` of `in` pixels through a LittleCMS transform made by `make`.
Samples Through(cmsHTRANSFORM transform, const Samples& samples, int pixels, int outchannels) {
  Samples out(std::size_t(pixels) * outchannels);
  cmsDoTransform(transform, samples.data(), out.data(), pixels);
  cmsDeleteTransform(transform);
  return out;
}

// The largest difference between a pixbuf and 16-bit RGB samples taken to
// 8 bits as the preview conversion does (the high byte).
int LargestDifference(GdkPixbuf* pixbuf, const Samples& rgb) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int largest = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x)
      largest = std::max(largest, std::abs(int(pixels[y * stride + x]) -
                                           int(rgb[std::size_t(y) * width * 3 + x] >> 8)));
  return largest;
}

}  // namespace

TEST_F(MainWindowTest, PagesAgreeWithLittleCMS) {
  const int width = 40, height = 30;
  const std::string image = Photo("adobe.tif", width, height, kAdobeRGB);
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(image.c_str());
  ASSERT_NE(gui->GetPreview(0), nullptr);
  ASSERT_NE(gui->GetPreview(1), nullptr);
  Generate();
  ASSERT_NE(gui->GetPreview(2), nullptr);

  const Samples rgb = wf::PhotoSamples(width, height);
  const int pixels = width * height;
  // No display profile is published on this screen, so the previews are
  // made for sRGB.
  ProfilePtr adobe = Open(kAdobeRGB), printer = Open(wf::kPrinterProfile);
  ProfilePtr srgb(cmsCreate_sRGBProfile());

  const Samples original =
      Through(cmsCreateTransform(adobe.get(), TYPE_RGB_16, srgb.get(), TYPE_RGB_16,
                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE),
              rgb, pixels, 3);
  EXPECT_LE(LargestDifference(gui->GetPreview(0), original), 1);

  const Samples proof = Through(
      cmsCreateProofingTransform(adobe.get(), TYPE_RGB_16, srgb.get(), TYPE_RGB_16, printer.get(),
                                 INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC,
                                 cmsFLAGS_SOFTPROOFING | cmsFLAGS_NOCACHE),
      rgb, pixels, 3);
  EXPECT_LE(LargestDifference(gui->GetPreview(1), proof), 1);
  // A proof that is no proof would equal the original.
  EXPECT_GT(LargestDifference(gui->GetPreview(1), original), 8);

  // The stand-in collink hands out an sRGB-to-CMYK link, which the image's
  // Adobe RGB reaches through the default RGB profile; the devicelink's
  // inks are then shown through the printer profile.
  const cms_fixtures::Bytes linkbytes = cms_fixtures::RGBToCMYKDeviceLink();
  ProfilePtr link(cmsOpenProfileFromMem(linkbytes.data(), cmsUInt32Number(linkbytes.size())));
  const Samples inks = Through(cmsCreateTransform(link.get(), TYPE_RGB_16, nullptr, TYPE_CMYK_16,
                                                  INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE),
                               rgb, pixels, 4);
  const Samples shown =
      Through(cmsCreateTransform(printer.get(), TYPE_CMYK_16, srgb.get(), TYPE_RGB_16,
                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE),
              inks, pixels, 3);
  EXPECT_LE(LargestDifference(gui->GetPreview(2), shown), 2);

  // The difference page: every pixel drawn as the legend's colour for the
  // difference of the two roads, over the grey of the normal road's
  // lightness. The Adobe RGB photo through an sRGB devicelink differs
  // visibly.
  GdkPixbuf* map = gui->GetPreview(3);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(map), width);
  ASSERT_EQ(gdk_pixbuf_get_height(map), height);
  const cms_fixtures::Difference difference = cms_fixtures::ReferenceDifference(
      wf::ReadBytes(kAdobeRGB), linkbytes, wf::kPrinterProfile, rgb);
  const guchar* drawn = gdk_pixbuf_get_pixels(map);
  const int stride = gdk_pixbuf_get_rowstride(map);
  int worst = 0, above2 = 0;
  for (int p = 0; p < pixels; ++p) {
    const int grey = difference_grey(ISSample(std::lround(difference.lightness[p] * 655.35)));
    const std::array<int, 3> expected = difference_colour(difference.deltae[p], grey);
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(drawn[(p / width) * stride + (p % width) * 3 + c] - expected[c]));
    // The map counts its hundredths.
    above2 += std::lround(difference.deltae[p] * 100) > 200;
  }
  EXPECT_LE(worst, 2);
  ASSERT_GT(above2, 0);
  const std::string figures = gui->GetDifferenceFigures();
  EXPECT_EQ(figures.rfind("Against the normal proof: mean ", 0), 0u) << figures;
  char share[32];
  std::snprintf(share, sizeof share, "above 2: %.1f%% of pixels", 100.0 * above2 / pixels);
  EXPECT_NE(figures.find(share), std::string::npos) << figures;
  // The largest total ink of each road, in whole per cent, as LittleCMS lays it.
  int normalink = -1, linkink = -1;
  const std::size_t ink = figures.find(" \u00b7 ink max: ");
  ASSERT_NE(ink, std::string::npos) << figures;
  // Each figure keeps its unit by a no-break space.
  ASSERT_EQ(std::sscanf(figures.c_str() + figures.find("ink max: ", ink),
                        "ink max: normal %d\u00a0%%, devicelink %d\u00a0%%", &normalink, &linkink),
            2)
      << figures;
  EXPECT_NEAR(normalink, difference.firstink, 0.51);
  EXPECT_NEAR(linkink, difference.secondink, 0.51);
}

TEST_F(MainWindowTest, StatesAndTheSaveItems) {
  auto saveitems = [&] {
    int sensitive = 0;
    for (const char* path : {"/MainMenu/FileMenu/SaveTIFF", "/MainMenu/FileMenu/SaveJPEG",
                             "/MainMenu/FileMenu/SaveDeviceLink"}) {
      GtkWidget* item = gui->GetMenuWidget(path);
      EXPECT_NE(item, nullptr) << path;
      if (item && gtk_widget_get_sensitive(item)) ++sensitive;
    }
    return sensitive;
  };
  auto generate = [&] { return gtk_widget_get_sensitive(gui->GetGenerateButton()) != FALSE; };

  // No image.
  EXPECT_FALSE(generate());
  EXPECT_EQ(saveitems(), 0);
  EXPECT_EQ(gui->GetPreview(0), nullptr);

  // An image.
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("one.tif", 16, 12, wf::kSRGBv2Profile).c_str());
  EXPECT_TRUE(generate());
  EXPECT_EQ(saveitems(), 0);
  EXPECT_NE(gui->GetPreview(0), nullptr);
  EXPECT_NE(gui->GetPreview(1), nullptr);
  EXPECT_EQ(gui->GetPreview(2), nullptr);
  EXPECT_EQ(gui->GetPreview(3), nullptr);
  EXPECT_STREQ(gui->GetDifferenceFigures(), "");

  // A devicelink, to CMYK: no JPEG, and its tooltip says why.
  Generate();
  EXPECT_NE(gui->GetDeviceLink(), nullptr);
  EXPECT_NE(gui->GetPreview(2), nullptr);
  EXPECT_NE(gui->GetPreview(3), nullptr);
  EXPECT_STRNE(gui->GetDifferenceFigures(), "");
  EXPECT_EQ(saveitems(), 2);
  GtkWidget* jpeg = gui->GetMenuWidget("/MainMenu/FileMenu/SaveJPEG");
  EXPECT_FALSE(gtk_widget_get_sensitive(jpeg));
  auto tooltip = [&] {
    gchar* text = gtk_widget_get_tooltip_text(jpeg);
    std::string result = text ? text : "";
    g_free(text);
    return result;
  };
  EXPECT_EQ(tooltip(), "JPEG files cannot hold this target's CMYK: save a TIFF instead");

  // Another image takes the window back to the second state.
  const std::string two = Photo("two.tif", 16, 12, wf::kSRGBv2Profile);
  testing::internal::CaptureStderr();
  gui->LoadImage(two.c_str());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(wf::Count(said, "Clearing preview"), 1u) << said;
  EXPECT_NE(said.find("Clearing preview3 pixbuf\n"), std::string::npos) << said;
  EXPECT_EQ(gui->GetDeviceLink(), nullptr);
  EXPECT_EQ(gui->GetPreview(2), nullptr);
  EXPECT_EQ(gui->GetPreview(3), nullptr);
  EXPECT_STREQ(gui->GetDifferenceFigures(), "");
  EXPECT_EQ(saveitems(), 0);
  EXPECT_TRUE(generate());
  EXPECT_FALSE(gui->IsBusy());
  EXPECT_TRUE(gtk_widget_get_sensitive(gui->GetWindow()));

  // A devicelink to RGB can be saved as a JPEG.
  cms_fixtures::WriteBytes(folder / "link.icc",
                           cms_fixtures::DeviceLink(cmsCreate_sRGBProfile(), TYPE_RGB_16,
                                                    cmsCreate_sRGBProfile(), TYPE_RGB_16));
  SetTarget(wf::kSRGBv2Profile);
  Generate();
  EXPECT_EQ(saveitems(), 3);
  EXPECT_EQ(tooltip(), "Save targetted image in JPEG format");
}

namespace {

// Watches for the progress window from the loop's idle turns: its message,
// once it is up (the first turn of the loop it runs), or nothing after
// `turns` turns without one.
struct ProgressWatch {
  std::vector<std::string>* shown;
  int turns;
};

gboolean RecordProgressMessage(gpointer data) {
  auto* watch = static_cast<ProgressWatch*>(data);
  bool found = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item && !found; item = item->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (!title || std::string(title) != "Progress..." || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
    GtkWidget* label = gtk_fixtures::FindWidget(GTK_WIDGET(item->data), [](GtkWidget* w) {
      return GTK_IS_LABEL(w) && !GTK_IS_BUTTON(gtk_widget_get_parent(w));
    });
    if (label) watch->shown->push_back(gtk_label_get_text(GTK_LABEL(label)));
    found = true;
  }
  g_list_free(toplevels);
  if (found || --watch->turns <= 0) {
    delete watch;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The Preferences' chooser of a tool: the one showing `tool`.
GtkWidget* ToolChooser(GtkWidget* dialog, const std::string& tool) {
  return FindWidget(dialog, [&](GtkWidget* w) {
    if (!GTK_IS_FILE_CHOOSER_BUTTON(w)) return false;
    g_autofree gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
    return name && name == tool;
  });
}

// The window's saves go through the batch's writer; the progress window
// names the format it writes.
TEST_F(MainWindowTest, SaveMessagesNameTheFormat) {
  cms_fixtures::WriteBytes(folder / "link.icc",
                           cms_fixtures::DeviceLink(cmsCreate_sRGBProfile(), TYPE_RGB_16,
                                                    cmsCreate_sRGBProfile(), TYPE_RGB_16));
  SetTarget(wf::kSRGBv2Profile);
  gui->LoadImage(Photo("photo.tif", 24, 16, wf::kSRGBv2Profile).c_str());
  Generate();
  ASSERT_NE(gui->GetDeviceLink(), nullptr);
  std::vector<std::string> shown;
  for (const char* extension : {"tif", "jpg"}) {
    const std::string path = folder / (std::string("saved.") + extension);
    auto save = std::make_shared<DialogAnswers::Step>(ChooseFile(path));
    // Once the name is chosen, the next turn of the loop is the progress
    // window's first.
    answers.push_back([save, &shown](GtkWidget* dialog) {
      if (!(*save)(dialog)) return false;
      g_idle_add(RecordProgressMessage, new ProgressWatch{&shown, 100000});
      return true;
    });
    if (std::string(extension) == "tif")
      gui->SaveTargettedTIFF();
    else
      gui->SaveTargettedJPEG();
    EXPECT_TRUE(PathExists(path)) << path;
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Saving TIFF...", "Saving JPEG..."}));
  EXPECT_EQ(messages, std::vector<std::string>{});
}

// The menu speaks of this program by its own name.
TEST_F(MainWindowTest, QuitSaysWhatItExits) {
  gchar* text = gtk_widget_get_tooltip_text(gui->GetMenuWidget("/MainMenu/FileMenu/Quit"));
  EXPECT_STREQ(text, "Exit vellumine");
  g_free(text);
}

// What each change drops: the next generation reruns tiffgamut only when the
// gamut went, and always reruns collink.
TEST_F(MainWindowTest, EachChangeDropsWhatDependsOnIt) {
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("untagged.tif", 16, 12, "").c_str());
  ASSERT_TRUE(gtk_widget_get_sensitive(gui->GetSourceSelector()));
  Generate();
  ASSERT_EQ(Runs(), (ToolRuns{1, 1}));

  struct Case {
    const char* what;
    std::function<void()> change;
    ToolRuns more;
    bool newstagedimage;
  };
  const Case cases[] = {
      {"nothing", [] {}, {0, 1}, false},
      {"the target profile",
       [&] {
         profileselector_set_profile(PROFILESELECTOR(gui->GetTargetSelector()),
                                     cms_fixtures::GhostscriptProfile("ps_cmyk.icc").c_str());
         g_signal_emit_by_name(gui->GetTargetSelector(), "changed");
       },
       {0, 1}, false},
      {"the source profile",
       [&] {
         profileselector_set_profile(PROFILESELECTOR(gui->GetSourceSelector()), kAdobeRGB);
         g_signal_emit_by_name(gui->GetSourceSelector(), "changed");
       },
       {1, 1}, false},
      // Through the Preferences' Paths page: the gamut goes, the copy stays.
      {"the tiffgamut path",
       [&] {
         const std::string other = folder / "tiffgamut-other";
         wf::WriteRecordingTool(other, gamutrecord, wf::FakeTIFFGamutTail());
         answers.push_back([this, other](GtkWidget* d) {
           if (std::string(gtk_window_get_title(GTK_WINDOW(d))) != "Preferences...") return false;
           GtkWidget* chooser = ToolChooser(d, gui->settings.GetString("ArgyllPath_TIFFGamut"));
           EXPECT_NE(chooser, nullptr);
           if (chooser) {
             EXPECT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), other.c_str()));
           }
           gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
           return true;
         });
         PreferencesDialog(GTK_WINDOW(gui->GetWindow()), *gui);
         EXPECT_TRUE(answers.empty());
         EXPECT_EQ(gui->settings.GetString("ArgyllPath_TIFFGamut"), other);
       },
       {1, 1}, false},
      {"the collink path",
       [&] {
         const std::string other = folder / "collink-other";
         wf::WriteRecordingTool(other, linkrecord, wf::FakeCollinkTail(folder / "link.icc"));
         gui->settings.SetString("ArgyllPath_ICCLink", other.c_str());
         gui->RecipeChanged();
       },
       {0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string staged = StagedCopy();
    const bool hadgamut = gui->GetSourceImage() && gui->GetSourceImage()->ExistingGamut();
    const ToolRuns before = Runs();
    c.change();
    // What the next generation needs again is gone at once.
    EXPECT_EQ(hadgamut && gui->GetSourceImage() && gui->GetSourceImage()->ExistingGamut(), c.more.gamut == 0);
    if (std::string(c.what) != "nothing") {
      EXPECT_EQ(gui->GetDeviceLink(), nullptr);
      EXPECT_EQ(gui->GetPreview(2), nullptr);
      EXPECT_EQ(gui->GetPreview(3), nullptr);
      EXPECT_STREQ(gui->GetDifferenceFigures(), "");
    }
    Generate();
    EXPECT_NE(gui->GetPreview(3), nullptr);
    EXPECT_EQ(Runs(), (ToolRuns{before.gamut + c.more.gamut, before.link + c.more.link}));
    EXPECT_EQ(StagedCopy() != staged, c.newstagedimage);
  }
}

// Through the window's drop handler: a local file with its line end, a web
// URI before one (warned of on stderr, the report's stdout kept clean), and a
// last line without its end.
TEST_F(MainWindowTest, DroppedURIListsLoadTheFirstLocalFile) {
  SetTarget(wf::kPrinterProfile);
  const std::string a = Photo("a.tif", 8, 6, wf::kSRGBv2Profile);
  const std::string b = Photo("b.tif", 8, 6, wf::kSRGBv2Profile);
  auto uri = [](const std::string& path) {
    gchar* text = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = text;
    g_free(text);
    return result;
  };

  EXPECT_TRUE(gui->DropURIList((uri(a) + "\r\n").c_str()));
  EXPECT_STREQ(gui->GetImageFilename(), a.c_str());

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(gui->DropURIList(("http://example.com/c.tif\r\n" + uri(b) + "\r\n").c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(err.find("Warning: only local files (file://) are currently supported: "
                     "http://example.com/c.tif\n"),
            std::string::npos)
      << err;
  EXPECT_STREQ(gui->GetImageFilename(), b.c_str());

  EXPECT_TRUE(gui->DropURIList(uri(a).c_str()));
  EXPECT_STREQ(gui->GetImageFilename(), a.c_str());
}

namespace {

// Notices a reader that waits on `fifo`: from one second on (a reader that
// only checks what the file is is long gone by then) it opens the FIFO for
// writing, which succeeds only while a reader holds it open, and lets that
// reader go on to the end of the data.
class FIFOWatch {
public:
  explicit FIFOWatch(const std::string& fifo)
      : thread([this, fifo] {
          const auto start = std::chrono::steady_clock::now();
          while (!stop) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
              const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) {
                waited = true;
                close(fd);
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  // Stops watching; true when a reader was found waiting.
  bool Waited() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    stop = true;
    thread.join();
    return waited;
  }

private:
  std::atomic<bool> stop{false}, waited{false};
  std::thread thread;
};

}  // namespace

// A FIFO chosen in File > Open or dropped is refused with a message, and the
// window never waits on it; a dropped file:// URI of another host is refused
// as not local, while "localhost" names a local file.
TEST_F(MainWindowTest, OpenAndDropTakeOnlyLocalRegularFiles) {
  SetTarget(wf::kPrinterProfile);
  const std::string photo = Photo("a.tif", 8, 6, wf::kSRGBv2Profile);
  const std::string fifo = folder / "fifo.tif";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  GtkWidget* open = gui->GetMenuWidget("/MainMenu/FileMenu/Open");
  ASSERT_NE(open, nullptr);
  auto uri = [](const std::string& path) {
    gchar* text = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = text;
    g_free(text);
    return result;
  };
  const std::string refusal = fifo + " is not a regular file";

  {
    FIFOWatch watch(fifo);
    answers.push_back(ChooseFile(fifo));
    gtk_menu_item_activate(GTK_MENU_ITEM(open));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(messages, std::vector<std::string>{refusal});
    EXPECT_FALSE(watch.Waited()) << "File > Open waited on the FIFO";
  }
  messages.clear();
  {
    FIFOWatch watch(fifo);
    EXPECT_TRUE(gui->DropURIList((uri(fifo) + "\r\n").c_str()));
    EXPECT_EQ(messages, std::vector<std::string>{refusal});
    EXPECT_FALSE(watch.Waited()) << "the drop waited on the FIFO";
  }
  messages.clear();

  const std::string remote = "Warning: only local files (file://) are currently supported: file://otherhost" +
                             photo + "\n";
  struct Case {
    std::string list;
    bool taken;
    bool warned;
  } cases[] = {
      {"file://otherhost" + photo + "\r\n", false, true},
      {"file://otherhost" + photo + "\r\nfile://localhost" + photo + "\r\n", true, true},
      {"file://localhost" + photo + "\r\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    gui->LoadImage(Photo("b.tif", 8, 6, wf::kSRGBv2Profile).c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(gui->DropURIList(c.list.c_str()), c.taken);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(remote) != std::string::npos, c.warned) << err;
    EXPECT_STREQ(gui->GetImageFilename(), (c.taken ? photo : folder / "b.tif").c_str());
  }
  EXPECT_EQ(messages, std::vector<std::string>{});
}

namespace {

bool IsCheck(GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); }
bool IsScale(GtkWidget* w) { return GTK_IS_SCALE(w); }
bool IsCombo(GtkWidget* w) { return IS_SIMPLECOMBO(w); }

GtkWidget* Check(GtkWidget* dialog, int row) { return NthWidget(dialog, IsCheck, row); }
GtkWidget* Scale(GtkWidget* dialog, int row) { return NthWidget(dialog, IsScale, row); }
SimpleCombo* Combo(GtkWidget* dialog, int row) { return SIMPLECOMBO(NthWidget(dialog, IsCombo, row)); }

std::string Shown(GtkWidget* scale) {
  gchar* text = nullptr;
  g_signal_emit_by_name(scale, "format-value", gtk_range_get_value(GTK_RANGE(scale)), &text);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

}  // namespace

// With the cache on, as the window normally runs: the same photo opened
// again and generated with the same options runs no tool and gives the same
// devicelink and proof; a changed option runs only what it reaches.
TEST_F(MainWindowTest, GenerationTakesTheCachedDevicelink) {
  gui->useLinkCache = true;
  const std::string cache = gtk_fixtures::PrivateHome() + "/.cache/vellumine";
  for (const std::string& name : wf::DirectoryNames(cache)) g_remove((cache + "/" + name).c_str());
  SetTarget(wf::kPrinterProfile);
  const std::string photo = Photo("cached.tif", 16, 12, wf::kSRGBv2Profile);
  gui->LoadImage(photo.c_str());
  Generate();
  ASSERT_EQ(Runs(), (ToolRuns{1, 1}));
  const std::vector<std::uint8_t> link = wf::ReadBytes(gui->GetDeviceLink()->GetFilename());
  EXPECT_EQ(wf::DirectoryNames(cache).size(), 2u);

  gui->LoadImage(photo.c_str());
  Generate();
  EXPECT_EQ(Runs(), (ToolRuns{1, 1}));
  ASSERT_NE(gui->GetDeviceLink(), nullptr);
  EXPECT_EQ(wf::ReadBytes(gui->GetDeviceLink()->GetFilename()), link);
  EXPECT_NE(gui->GetPreview(2), nullptr);
  EXPECT_STRNE(gui->GetDifferenceFigures(), "");

  Generate([](GtkWidget* d) { simplecombo_set(Combo(d, 2), "-qm -g"); });
  EXPECT_EQ(Runs(), (ToolRuns{1, 2}));
}

// The options dialog's changes drop what they affect, and nothing else.
TEST_F(MainWindowTest, OptionsDropWhatTheyAffect) {
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("photo.tif", 16, 12, wf::kSRGBv2Profile).c_str());
  Generate();
  struct Case {
    const char* what;
    std::function<void(GtkWidget*)> adjust;
    ToolRuns more;
    bool newstagedimage;
  };
  const Case cases[] = {
      {"OK without a change", [](GtkWidget*) {}, {0, 1}, false},
      {"the output viewing conditions", [](GtkWidget* d) { simplecombo_set(Combo(d, 1), "mb"); },
       {0, 1}, false},
      {"the speed", [](GtkWidget* d) { simplecombo_set(Combo(d, 2), "-qm -g"); }, {0, 1}, false},
      {"the input viewing conditions", [](GtkWidget* d) { simplecombo_set(Combo(d, 0), "pe"); },
       {1, 1}, false},
      {"the blur",
       [](GtkWidget* d) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Check(d, 0)), TRUE); },
       {1, 1}, true},
      {"the downsampling",
       [](GtkWidget* d) {
         gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Check(d, 1)), TRUE);
         gtk_range_set_value(GTK_RANGE(Scale(d, 1)), 70);
       },
       {1, 1}, true},
      // tiffgamut's filter: the staged copy stays.
      {"the popularity filter",
       [](GtkWidget* d) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Check(d, 2)), TRUE); },
       {1, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string staged = StagedCopy();
    const ToolRuns before = Runs();
    Generate(c.adjust);
    EXPECT_EQ(Runs(), (ToolRuns{before.gamut + c.more.gamut, before.link + c.more.link}));
    EXPECT_EQ(StagedCopy() != staged, c.newstagedimage);
    EXPECT_NE(gui->GetPreview(2), nullptr);
    EXPECT_NE(gui->GetPreview(3), nullptr);
  }
  EXPECT_STREQ(gui->settings.GetString("DestVC"), "mb");
  EXPECT_STREQ(gui->settings.GetString("GamutMode"), "-qm -g");
  EXPECT_STREQ(gui->settings.GetString("SourceVC"), "pe");
  EXPECT_EQ(gui->settings.GetFloat("DownsamplePercent"), 30.0);

  // Cancelling the dialog cancels the generation and keeps the devicelink.
  Temp_DeviceLink* link = gui->GetDeviceLink();
  GdkPixbuf* proof = gui->GetPreview(2);
  GdkPixbuf* map = gui->GetPreview(3);
  const ToolRuns before = Runs();
  Generate([](GtkWidget* d) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Check(d, 0)), FALSE); },
           GTK_RESPONSE_CANCEL);
  EXPECT_EQ(Runs(), before);
  EXPECT_EQ(gui->GetDeviceLink(), link);
  EXPECT_EQ(gui->GetPreview(2), proof);
  EXPECT_EQ(gui->GetPreview(3), map);
  EXPECT_EQ(gui->settings.GetInt("Blur"), 1);
}

TEST_F(MainWindowTest, OptionsDialogShowsAndStoresTheSettings) {
  VL_Settings& settings = gui->settings;
  settings.SetFloat("DownsamplePercent", 25);
  settings.SetInt("GamutReducePercent", 150);
  settings.SetString("GamutMode", "-qh -x");
  answers.push_back([](GtkWidget* d) {
    // 100 minus the kept size, showing the kept size; the share removed.
    EXPECT_EQ(gtk_range_get_value(GTK_RANGE(Scale(d, 1))), 75);
    EXPECT_EQ(Shown(Scale(d, 1)), "25.0%");
    EXPECT_EQ(gtk_range_get_value(GTK_RANGE(Scale(d, 2))), 1);  // 100 - 150, clamped
    EXPECT_EQ(Shown(Scale(d, 2)), "1.0%");
    EXPECT_STREQ(simplecombo_get(Combo(d, 2)), "-ql -g ");
    EXPECT_STREQ(simplecombo_get(Combo(d, 0)), "md");
    EXPECT_FALSE(gtk_widget_get_sensitive(Scale(d, 0)));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Check(d, 0)), TRUE);
    EXPECT_TRUE(gtk_widget_get_sensitive(Scale(d, 0)));
    gtk_range_set_value(GTK_RANGE(Scale(d, 1)), 1);  // the far left
    EXPECT_EQ(Shown(Scale(d, 1)), "99.0%");
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    return true;
  });
  EXPECT_TRUE(DeviceLinkOptionsDialog(GTK_WINDOW(gui->GetWindow()), *gui));
  EXPECT_EQ(settings.GetInt("Blur"), 1);
  EXPECT_EQ(settings.GetFloat("DownsamplePercent"), 99.0);
  EXPECT_EQ(settings.GetInt("GamutReducePercent"), 99);
  EXPECT_STREQ(settings.GetString("GamutMode"), "-ql -g ");

  // Closing it through the window manager is a cancel.
  settings.SetInt("Blur", 0);
  answers.push_back([](GtkWidget* d) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Check(d, 0)), TRUE);
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
    return true;
  });
  EXPECT_FALSE(DeviceLinkOptionsDialog(GTK_WINDOW(gui->GetWindow()), *gui));
  EXPECT_EQ(settings.GetInt("Blur"), 0);
}

// The ink controls through the dialog's own widgets: the check button and
// spin button of the limit, the black generation combo with "Profile's
// default" for none and a curve from the settings kept as it is; what the
// dialog stores is what collink gets.
TEST_F(MainWindowTest, OptionsDialogInkControlsReachCollink) {
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("photo.tif", 16, 12, wf::kSRGBv2Profile).c_str());
  auto spin = [](GtkWidget* d) { return GTK_SPIN_BUTTON(NthWidget(d, [](GtkWidget* w) { return GTK_IS_SPIN_BUTTON(w); }, 0)); };
  auto inkcheck = [](GtkWidget* d) { return GTK_TOGGLE_BUTTON(Check(d, 3)); };
  // The words of the last collink run between the viewing conditions and
  // its three files.
  auto inkwords = [&] {
    std::vector<std::vector<std::string>> runs(1);
    for (const std::string& line : wf::ReadLines(linkrecord)) {
      if (line == "--")
        runs.emplace_back();
      else
        runs.back().push_back(line);
    }
    const std::vector<std::string>& last = runs[runs.size() - 2];
    EXPECT_GE(last.size(), 9u);
    return last.size() < 9 ? last : std::vector<std::string>(last.begin() + 6, last.end() - 3);
  };

  Generate([&](GtkWidget* d) {
    EXPECT_FALSE(gtk_toggle_button_get_active(inkcheck(d)));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(spin(d))));
    EXPECT_STREQ(simplecombo_get(Combo(d, 3)), "");
    gtk_toggle_button_set_active(inkcheck(d), TRUE);
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(spin(d))));
    gtk_spin_button_set_value(spin(d), 280);
    EXPECT_TRUE(simplecombo_set(Combo(d, 3), "x"));
  });
  EXPECT_EQ(gui->settings.GetInt("InkLimit"), 280);
  EXPECT_STREQ(gui->settings.GetString("BlackGeneration"), "x");
  EXPECT_EQ(inkwords(), (std::vector<std::string>{"-l", "280", "-k", "x"}));

  gui->settings.SetString("BlackGeneration", "locus:p:0:0.2:1:1:1");
  Generate([&](GtkWidget* d) {
    EXPECT_TRUE(gtk_toggle_button_get_active(inkcheck(d)));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(spin(d)), 280);
    EXPECT_STREQ(simplecombo_get(Combo(d, 3)), "locus:p:0:0.2:1:1:1");
    gtk_toggle_button_set_active(inkcheck(d), FALSE);
  });
  EXPECT_EQ(gui->settings.GetInt("InkLimit"), 0);
  EXPECT_EQ(inkwords(), (std::vector<std::string>{"-K", "p", "0", "0.2", "1", "1", "1"}));

  Generate([&](GtkWidget* d) { EXPECT_TRUE(simplecombo_set(Combo(d, 3), "")); });
  EXPECT_EQ(gui->settings.GetString("BlackGeneration"), nullptr);
  EXPECT_EQ(inkwords(), std::vector<std::string>{});
}

TEST_F(MainWindowTest, PreferencesSaveOKAndCancel) {
  const std::string file = gui->GetSettingsFile();
  const std::string paths = gui->GetPaths();
  auto answer = [&](int response, const std::function<void(GtkWidget*)>& adjust = {}) {
    answers.push_back([response, adjust](GtkWidget* d) {
      if (std::string(gtk_window_get_title(GTK_WINDOW(d))) != "Preferences...") return false;
      if (adjust) adjust(d);
      gtk_dialog_response(GTK_DIALOG(d), response);
      return true;
    });
    PreferencesDialog(GTK_WINDOW(gui->GetWindow()), *gui);
    EXPECT_TRUE(answers.empty());
  };
  auto monitorcheck = [](GtkWidget* d) { return Check(d, 2); };

  // OK: in memory only.
  answer(GTK_RESPONSE_OK, [&](GtkWidget* d) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(monitorcheck(d)), FALSE);
  });
  EXPECT_EQ(gui->GetInt("MonitorProfileActive"), 0);
  EXPECT_FALSE(PathExists(file));

  // Closing through the window manager leaves it up; Cancel then closes it
  // and puts back the search path the editor changed.
  int asked = 0;
  const std::string added = folder.Path();
  answers.push_back([&](GtkWidget* d) {
    if (std::string(gtk_window_get_title(GTK_WINDOW(d))) != "Preferences...") return false;
    if (asked++ == 0) {
      DialogAnswers choose({ChooseFile(added)});
      gtk_button_clicked(GTK_BUTTON(FindButton(d, "Add...")));
      EXPECT_NE(gui->GetPaths().find(added), std::string::npos);
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
      return false;
    }
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    return true;
  });
  PreferencesDialog(GTK_WINDOW(gui->GetWindow()), *gui);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(gui->GetPaths(), paths);
  EXPECT_FALSE(PathExists(file));

  // Save: the file, with the window's place and size.
  gtk_window_resize(GTK_WINDOW(gui->GetWindow()), 800, 500);
  PumpUntil([&] {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(gui->GetWindow()), &w, &h);
    return w == 800 && h == 500;
  });
  answer(1);
  const std::string saved = ReadWholeFile(file);
  EXPECT_NE(saved.find("MonitorProfileActive=0\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("[UISettings]\nWin_X=30\nWin_Y=30\nWin_W=800\nWin_H=500\n"),
            std::string::npos)
      << saved;
}

// A save that fails says why in an error box over the dialog and leaves
// the earlier settings file as it was; what was chosen holds for the run.
TEST_F(MainWindowTest, PreferencesSaveThatFailsSaysSo) {
  const std::string file = gui->GetSettingsFile();
  const std::string broken = folder / "col\nlink", gone = folder / "gone/rc";
  WriteWholeFile(broken, "#!/bin/sh\n");
  struct Case {
    const char* what;
    bool linked;  // the settings file a link into a folder that is gone
    std::string collink;
    std::string message;
  };
  const Case cases[] = {
      {"a tool path with a line break", false, broken,
       "Can't write " + file + ": the value of ArgyllPath_ICCLink holds a line break"},
      {"a link into a missing folder", true, folder / "collink",
       "Can't create a file beside " + gone + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    gui->settings.SetString("ArgyllPath_ICCLink", (folder / "collink").c_str());
    g_remove(file.c_str());
    if (c.linked)
      ASSERT_EQ(symlink(gone.c_str(), file.c_str()), 0);
    else
      WriteWholeFile(file, "earlier");
    answers.push_back([&](GtkWidget* d) {
      if (std::string(gtk_window_get_title(GTK_WINDOW(d))) != "Preferences...") return false;
      // The collink chooser is the one showing the tool the test set.
      GtkWidget* chooser = ToolChooser(d, folder / "collink");
      EXPECT_NE(chooser, nullptr);
      if (chooser) {
        EXPECT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), c.collink.c_str()));
      }
      gtk_dialog_response(GTK_DIALOG(d), 1);
      return true;
    });
    PreferencesDialog(GTK_WINDOW(gui->GetWindow()), *gui);
    PumpUntil([&] { return !messages.empty(); });
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
    EXPECT_EQ(gui->settings.GetString("ArgyllPath_ICCLink"), c.collink);
    if (c.linked)
      EXPECT_FALSE(PathExists(gone));
    else
      EXPECT_EQ(ReadWholeFile(file), "earlier");
  }
  g_remove(file.c_str());
  for (const std::string& name : ListDirectory(PrivateHome()))
    EXPECT_NE(name.rfind(".velluminerc.", 0), 0u) << "left behind: " << name;
}

namespace {

// Answers a save chooser with `path`, and any overwrite question with OK.
std::function<bool(GtkWidget*)> SaveAs(const std::string& path) {
  auto choose = std::make_shared<DialogAnswers::Step>(ChooseFile(path));
  return [choose](GtkWidget* dialog) { return (*choose)(dialog); };
}

// Presses Cancel in a progress window once one is up; `pressed` is a bool.
gboolean PressProgressCancel(gpointer pressed) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* cancel = nullptr;
  for (GList* item = toplevels; item && !cancel; item = item->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (title && std::string(title) == "Progress..." && gtk_widget_get_visible(GTK_WIDGET(item->data)))
      cancel = FindButton(GTK_WIDGET(item->data), "_Cancel");
  }
  g_list_free(toplevels);
  if (!cancel) return G_SOURCE_CONTINUE;
  gtk_button_clicked(GTK_BUTTON(cancel));
  *static_cast<bool*>(pressed) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

// Saving writes what batch mode writes for the same image and devicelink; a
// CMYK JPEG is refused and leaves nothing; the devicelink is copied whole.
TEST_F(MainWindowTest, SavesWriteTheConvertedImageOrTheDevicelink) {
  SetTarget(wf::kPrinterProfile);
  const std::string image = Photo("photo.tif", 40, 30, kAdobeRGB);
  gui->LoadImage(image.c_str());
  Generate();

  const std::string tiff = folder / "saved.tif";
  answers.push_back(SaveAs(tiff));
  gui->SaveTargettedTIFF();
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(messages, std::vector<std::string>{});

  // Batch mode with the same stand-in tools, hence the same devicelink.
  wf::ProgramResult batch = wf::RunVellumine({"-t", folder / "tiffgamut", "-l", folder / "collink",
                                              "-o", wf::kPrinterProfile, image});
  ASSERT_EQ(batch.status, 0) << batch.err;
  const wf::TIFFImage saved = wf::ReadTIFF(tiff);
  const wf::TIFFImage batchoutput = wf::ReadTIFF(folder / "photo-targetted.tif");
  EXPECT_EQ(saved.samplesperpixel, 4);
  EXPECT_EQ(saved.bitspersample, 16);
  EXPECT_EQ(saved.icc, wf::ReadBytes(wf::kPrinterProfile));
  ASSERT_EQ(saved.samples.size(), batchoutput.samples.size());
  int largest = 0;
  for (std::size_t i = 0; i < saved.samples.size(); ++i)
    largest = std::max(largest, std::abs(int(saved.samples[i]) - int(batchoutput.samples[i])));
  EXPECT_LE(largest, 1);

  const std::vector<std::string> before = ListDirectory(folder.Path());
  answers.push_back(SaveAs(folder / "saved.jpg"));
  gui->SaveTargettedJPEG();
  EXPECT_EQ(messages, std::vector<std::string>{"Saving CMYK JPEGs not (yet) supported"});
  EXPECT_EQ(ListDirectory(folder.Path()), before);

  // The devicelink is saved with a description of what it was made for,
  // and converts as the one the window used.
  answers.push_back(SaveAs(folder / "link.icc.copy"));
  gui->SaveDeviceLinkProfile();
  ProfilePtr copy = Open(folder / "link.icc.copy"), used = Open(gui->GetDeviceLink()->GetFilename());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(CMSProfile((folder / "link.icc.copy").c_str()).GetDescription(),
            "photo.tif: " + CMSProfile(kAdobeRGB).GetDescription() + " to " +
                CMSProfile(wf::kPrinterProfile).GetDescription() + " (collink -qm -G -ip -cmd -dpp)");
  const Samples pixels = wf::PhotoSamples(40, 30);
  auto convert = [&](cmsHPROFILE link) {
    return Through(cmsCreateTransform(link, TYPE_RGB_16, nullptr, TYPE_CMYK_16, INTENT_PERCEPTUAL,
                                      cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE),
                   pixels, 40 * 30, 4);
  };
  EXPECT_EQ(convert(copy.get()), convert(used.get()));
}

// The devicelink fits the image as it was when it was made: an image changed
// on disk since then is not saved through it, and nothing is written.
TEST_F(MainWindowTest, AnImageChangedSinceItsDevicelinkIsNotSaved) {
  SetTarget(wf::kPrinterProfile);
  const std::string image = Photo("photo.tif", 40, 30, kAdobeRGB);
  gui->LoadImage(image.c_str());
  Generate();
  const std::string other = Photo("other.tif", 30, 40, kAdobeRGB);
  ASSERT_EQ(std::rename(other.c_str(), image.c_str()), 0);
  const std::vector<std::string> before = ListDirectory(folder.Path());

  answers.push_back(SaveAs(folder / "saved.tif"));
  gui->SaveTargettedTIFF();
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(messages, std::vector<std::string>{image + " was replaced or written to while it was "
                                               "being processed: the devicelink was made for the "
                                               "file as it was before"});
  EXPECT_EQ(ListDirectory(folder.Path()), before);
}

// Cancelling in the progress window stops the save; an earlier file of that
// name stays as it was, and nothing half-written is left beside it.
TEST_F(MainWindowTest, ACancelledSaveLeavesTheEarlierFile) {
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("tall.tif", 64, 4000, wf::kSRGBv2Profile).c_str());
  Generate();
  const std::string target = folder / "tall_targetted.tif";
  WriteWholeFile(target, "earlier");
  const std::vector<std::string> before = ListDirectory(folder.Path());

  // The overwrite question is answered OK; once the progress window is up,
  // its Cancel is pressed.
  answers.push_back(SaveAs(target));
  answers.push_back(AnswerMessage(GTK_RESPONSE_OK));
  bool cancelled = false;
  const guint clicker = g_timeout_add(1, PressProgressCancel, &cancelled);
  gui->SaveTargettedTIFF();
  if (!cancelled) g_source_remove(clicker);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(ReadWholeFile(target), "earlier");
  EXPECT_EQ(ListDirectory(folder.Path()), before);
  EXPECT_EQ(messages, std::vector<std::string>{});
  EXPECT_TRUE(gtk_widget_get_sensitive(gui->GetWindow()));
}

// From the window to the devicelink proof with the real tiffgamut and
// collink, at their fastest setting.
TEST_F(MainWindowTest, GeneratesWithTheRealArgyllTools) {
  gui->settings.SetString("ArgyllPath_TIFFGamut", "/usr/bin/tiffgamut");
  gui->settings.SetString("ArgyllPath_ICCLink", "/usr/bin/collink");
  SetTarget(wf::kPrinterProfile);
  const int width = 48, height = 32;
  gui->LoadImage(Photo("photo.tif", width, height, wf::kSRGBv2Profile).c_str());
  Generate([](GtkWidget* d) { simplecombo_set(Combo(d, 2), "-ql -g "); });
  EXPECT_STREQ(gui->settings.GetString("GamutMode"), "-ql -g ");
  ASSERT_NE(gui->GetDeviceLink(), nullptr);
  ASSERT_NE(gui->GetPreview(2), nullptr);

  // The proof is the image through that very link, shown through the
  // printer profile.
  // It is saved with a description that says what it was made for.
  const std::string linkfile = folder / "saved_devlink.icc";
  answers.push_back(SaveAs(linkfile));
  gui->SaveDeviceLinkProfile();
  ProfilePtr link = Open(linkfile), printer = Open(wf::kPrinterProfile);
  ASSERT_NE(link, nullptr);
  char description[512] = "";
  cmsGetProfileInfoASCII(link.get(), cmsInfoDescription, "en", "US", description, sizeof description);
  EXPECT_EQ(std::string(description),
            "photo.tif: " + CMSProfile(wf::kSRGBv2Profile).GetDescription() + " to " +
                CMSProfile(wf::kPrinterProfile).GetDescription() + " (collink -ql -g -ip -cmd -dpp)");
  EXPECT_EQ(cmsGetDeviceClass(link.get()), cmsSigLinkClass);
  EXPECT_EQ(cmsGetPCS(link.get()), cmsSigCmykData);
  ProfilePtr srgb(cmsCreate_sRGBProfile());
  const Samples inks = Through(cmsCreateTransform(link.get(), TYPE_RGB_16, nullptr, TYPE_CMYK_16,
                                                  INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE),
                               wf::PhotoSamples(width, height), width * height, 4);
  const Samples shown = Through(cmsCreateTransform(printer.get(), TYPE_CMYK_16, srgb.get(), TYPE_RGB_16,
                                                   INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE),
                                inks, width * height, 3);
  EXPECT_LE(LargestDifference(gui->GetPreview(2), shown), 2);
}

// The main loop ends with Quit and with the window closed; neither writes
// the settings file. Missing Argyll tools are reported at the start, and the
// preferences open.
TEST_F(MainWindowTest, RunWarnsOfMissingToolsAndEndsOnQuitOrClose) {
  gui->settings.SetString("ArgyllPath_ICCLink", (folder / "no-collink").c_str());
  GtkWidget* quit = gui->GetMenuWidget("/MainMenu/FileMenu/Quit");
  ASSERT_NE(quit, nullptr);
  bool preferences = false;
  answers.push_back([&](GtkWidget* d) {
    if (std::string(gtk_window_get_title(GTK_WINDOW(d))) != "Preferences...") return false;
    preferences = true;
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    // Then the window is closed as a window manager does it.
    g_idle_add([](gpointer window) {
      gtk_window_close(GTK_WINDOW(window));
      return G_SOURCE_REMOVE;
    }, gui->GetWindow());
    return true;
  });
  gui->Run();
  EXPECT_TRUE(preferences);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "Argyll utilities (tiffgamut and collink) not found.\nPlease ensure Argyll is installed "
            "(https://www.argyllcms.com/)\nand then set the location of these two utilities\n"
            "in the Preferences dialog...");

  g_idle_add([](gpointer item) {
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return G_SOURCE_REMOVE;
  }, quit);
  gtk_main();
  EXPECT_FALSE(PathExists(gui->GetSettingsFile()));
}
