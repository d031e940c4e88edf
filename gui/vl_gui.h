#pragma once
// The application object of window mode: a VL_Core that also owns the main
// window, its four pages (three previews and the devicelink's difference
// from the normal conversion), the two profile selectors, the menus, the
// [UISettings] section and the devicelink workflow's results that live on
// between the user's actions (the staged source image and the current
// devicelink). Every handler runs on the GTK main thread; long operations run
// inside the handlers and keep the window alive through a progress window.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "cms/transform.h"
#include "cms/transform_cache.h"
#include "workflow/conversion_recipe.h"
#include "workflow/vl_core.h"
#include "gui/gui_settings.h"
#include "gui/progressbar.h"
#include "gui/pixbuf_convert.h"

class BackgroundTransform;
class CMSProfile;
class CMSTransform;
class MenuBuilder;
class PointerReadout;
class Progress;
struct DifferenceRaster;
class TempFile;
class Temp_DeviceLink;
class Temp_SrcImage;

class VL_GUI : public VL_Core {
public:
  // The notebook's pages, in order.
  enum Page { ORIGINAL_PAGE, NORMAL_PROOF_PAGE, DEVICELINK_PROOF_PAGE, DIFFERENCE_PAGE, PAGES };

  // Registers [UISettings] after the core's sections and asks GTK's display
  // for its profile (UseDisplayProfile, before the settings are read, which
  // have the last word on MonitorProfileActive); builds no widget. Only the
  // window makes one: a batch run uses a VL_Core and leaves the display alone.
  VL_GUI();
  // Deletes the staged image, the devicelink, the cached transforms and the
  // previews; then the core removes every temporary file still registered.
  ~VL_GUI() override;

  // Builds and shows the window (unless BuildWindow did), warns (and opens the preferences) when the
  // Argyll tools are missing, and runs the GTK main loop until Quit or the
  // window is closed. Throws VL_Error when the menus cannot be built.
  void Run();
  // The window alone, shown; what Run does before its start-up check.
  void BuildWindow();
  // Stores the window's position and size in [UISettings]; nothing without
  // a window.
  void SaveGeometry();

  // The devicelink's two pages are emptied while there is no devicelink; Generate is
  // sensitive once an image is named; the save items exactly while a
  // devicelink exists, Save JPEG only when the devicelink's output is not
  // CMYK (its tooltip then says why). Each empty page says what fills it: an
  // image, a target profile, a generation.
  void UpdateSensitivity();
  // The recipe of the window's choices now: the image, the two selectors'
  // profiles and the settings.
  ConversionRecipe CurrentRecipe();
  // After any change of a choice (a selector, the options, the tools'
  // paths): drops exactly the results made from a part of the recipe that
  // differs from the current one (the staged copy, the source profile copy,
  // the gamut, the devicelink with its proof and map), keeps the current
  // recipe as the one the results are made from, and updates the
  // sensitivity. `replacing`: the devicelink stays, for the generation about
  // to start replaces it (and a cancel gives it back).
  void RecipeChanged(bool replacing = false);

  // Makes `filename` the current image and renders the first two previews.
  // Errors are shown in an error box.
  void LoadImage(const char* filename);
  // The original preview, then the normal proof. `progress` may be null.
  void RenderOriginal(Progress* progress);
  void RenderNormalProof(Progress* progress);
  // The devicelink proof from the file of `image` (a Temp_Image).
  void RenderDeviceLinkProof(TempFile& image);
  // The difference page: how far the current devicelink's conversion lands
  // from the normal one, as a heat map with its figures. `progress` may be
  // null. Nothing without a devicelink.
  void RenderDeviceLinkDifference(Progress* progress);
  // Asks for the options, stages the inputs, makes the devicelink and shows
  // its proof. Nothing without an image. Cancelled from its progress window,
  // it leaves the devicelink and pages there were before (keeping what it
  // staged completely, such as the gamut).
  void GenerateDeviceLink();
  // Ends the main loop once the handler running stops; cancels the work of a
  // cancellable progress window first, so that its tool goes at once.
  void Quit();

  // A dropped "text/uri-list": loads the first local file it names. False
  // when no line is taken (or while busy), which fails the drop.
  bool DropURIList(const char* text);

  void SaveTargettedTIFF();
  void SaveTargettedJPEG();
  void SaveDeviceLinkProfile();

  // For the dialogs and the tests. The widgets belong to the window.
  GtkWidget* GetWindow() const { return window; }
  GtkWidget* GetSourceSelector() const { return sourceSelector; }
  GtkWidget* GetTargetSelector() const { return targetSelector; }
  GtkWidget* GetView(int page) const { return views[page]; }
  GtkWidget* GetGenerateButton() const { return generateButton; }
  GtkWidget* GetMenuWidget(const char* path) const;
  GdkPixbuf* GetPreview(int page) const { return previews[page].get(); }
  // The figures line under the difference page ("" while it is empty).
  const char* GetDifferenceFigures() const;
  // The heat map's scale, next to its legend: the end of the scale in ΔE
  // (5, 10, 20), or 0 for one fitted to the map's 95th percentile; kept in
  // [UISettings] as DifferenceScale.
  GtkWidget* GetDifferenceScaleChooser() const { return differenceScaleChooser; }
  GtkWidget* GetDifferenceLegend() const { return differenceLegend; }
  // The status bar's line about the pixel under the pointer ("" for none).
  const char* GetReadout() const;
  const char* GetImageFilename() const { return imageFilename.empty() ? nullptr : imageFilename.c_str(); }
  Temp_SrcImage* GetSourceImage() const { return sourceImage.get(); }
  Temp_DeviceLink* GetDeviceLink() const { return deviceLink.get(); }
  CMSTransformCache& GetTransformCache() const { return *transformCache; }
  // True while a long operation has a progress window up; the window then
  // takes no input.
  bool IsBusy() const { return busy > 0; }

  VL_GUISettings guiSettings;

  // The View menu (view_menu.cpp): zoom steps, the pages by key, and two
  // chosen pages side by side, every view showing the picture alike.
  enum { COMPARE_PANES = 2 };
  GtkWidget* GetNotebook() const { return notebook; }
  GtkWidget* GetCompareView(int pane) const { return compareViews[pane]; }
  GtkWidget* GetCompareChooser(int pane) const { return compareChoosers[pane]; }
  bool IsSideBySide() const;
  // Every other view (and pane) takes the mode, zoom and offsets of `from`.
  void ShareView(GtkWidget* from);
  // Every view fitted to its place, as a newly opened photo starts.
  void BestFit();

  // The soft-proofing items of the View menu: the normal proof's intent
  // (0..3, IntentValue's indices), paper simulation (both proofs rendered
  // for the display absolute colorimetric) and the gamut warning (the
  // normal proof's colours the target cannot reproduce in the alarm colour).
  // The first two are remembered across starts; the warning starts off.
  int GetProofIntent();
  bool IsPaperSimulated();
  bool IsGamutWarningShown() const { return gamutWarning; }
  // The alarm colour of GamutAlarmColour (mid grey when it is no colour).
  GamutAlarm GetGamutAlarm();
  // Makes `colour` the alarm colour and redraws a warning shown.
  void SetGamutAlarm(const GamutAlarm& colour);
  // True while a transform made on another thread has not been handed back
  // to the main loop: the gamut warning's for the normal proof shown without
  // it (kept in the transform cache once made, so that switching the warning
  // on converts at once), or one that a change made stale and that is dropped.
  bool IsBuildingInBackground() const { return warningBuild || !staleBuilds.empty(); }

private:
  // While a long operation runs, its progress window is up and the main
  // window takes no input: a second action could otherwise free the staged
  // image, the devicelink or a preview the first one still uses. Nested
  // operations (a profile change from inside a load) restore the window only
  // at the outermost. The progress window's Cancel stays usable.
  class BusyScope {
  public:
    // `cancelled` (nullptr for none) learns at the end whether Cancel was
    // pressed.
    BusyScope(VL_GUI& gui, const char* message, bool cancellable, bool* cancelled = nullptr)
        : gui(gui), cancelled(cancelled), outer(gui.cancellable) {
      if (gui.busy++ == 0 && gui.window) gtk_widget_set_sensitive(gui.window, FALSE);
      progress = std::make_unique<ProgressBar>(message, cancellable, gui.window, false);
      if (cancellable) gui.cancellable = progress.get();
      g_signal_connect(progress->GetWindow(), "key-press-event", G_CALLBACK(OnBusyKey), &gui);
    }
    ~BusyScope() {
      if (cancelled) *cancelled = progress->IsCancelled();
      gui.cancellable = outer;
      progress.reset();
      if (--gui.busy == 0 && gui.window) gtk_widget_set_sensitive(gui.window, TRUE);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    Progress* Get() const { return progress.get(); }
    bool Cancelled() const { return progress->IsCancelled(); }

  private:
    VL_GUI& gui;
    bool* cancelled;
    ProgressBar* outer;
    std::unique_ptr<ProgressBar> progress;
  };

  // The display profile for the previews: the configured one, or, when it
  // is enabled but none can be found, the built-in sRGB.
  std::unique_ptr<CMSProfile> OpenDisplayProfile();
  // The image's embedded profile (borrowed from `image`) or the source
  // selector's profile, opened into `opened`.
  CMSProfile* ImageProfile(ImageSource& image, std::unique_ptr<CMSProfile>& opened);
  // Gives `pixbuf` (nullptr: none) to the page; emptying the difference page
  // empties its figures line too.
  void ShowPreview(int page, PixbufPtr pixbuf);
  // The page hints for the current state.
  void UpdateHints();
  // The heat map drawn again from the map already read, at the scale chosen.
  void DrawDifference();
  // The end of the chosen scale in ΔE for the map read.
  double DifferenceTop();
  // The readout for view point (x, y) of `view`.
  void ShowReadout(GtkWidget* view, double x, double y);
  void WatchPointer(GtkWidget* view);
  static gboolean OnPointerMotion(GtkWidget* view, GdkEventMotion* event, gpointer self);
  static gboolean OnPointerLeave(GtkWidget* view, GdkEventCrossing* event, gpointer self);
  static void OnDifferenceScaleChanged(GtkComboBox* chooser, gpointer self);
  // The normal proof as the View menu's proofing items have it, rendered
  // only when the cache of the two proofs (plain and with the gamut
  // warning) lacks it; RenderNormalProof empties that cache first.
  void ShowNormalProof(Progress* progress);
  // The devicelink proof made again from the current devicelink, as after
  // its generation; nothing without a devicelink.
  void RenderDeviceLinkProofAgain(Progress* progress);
  // Stores `key` of [UISettings] as `value` into the settings file at once
  // (a warning on stderr when it cannot).
  void StoreUISetting(const char* key, const char* value);
  void SaveTargettedImage(bool jpeg);
  // Makes the profile last picked for `option` ("SrcProfile", "DstProfile")
  // this run's, unless the run was given one of its own (-p, -o): the
  // setting then differs from `seed`, the colour-management option it
  // starts from.
  void RestoreLastProfile(const char* option, const char* seed, const char* last);
  // Remembers the profile `selector` shows as the one last picked (`last`),
  // in memory and in the settings file.
  void RememberProfile(GtkWidget* selector, const char* last);

  // The View menu's part of building the window, and of showing a preview.
  void AddViewMenu(GtkAccelGroup* accelgroup);
  GtkWidget* BuildSideBySide();
  void ShowSideBySide(bool shown);
  void ShowInPanes(int page);
  GtkWidget* ShownView() const;
  static void OnBestFit(GtkMenuItem* item, gpointer self);
  static void OnNormalSize(GtkMenuItem* item, gpointer self);
  static void OnZoomIn(GtkMenuItem* item, gpointer self);
  static void OnZoomOut(GtkMenuItem* item, gpointer self);
  static void OnSideBySide(GtkMenuItem* item, gpointer self);
  template <int page>
  static void OnPage(GtkMenuItem* item, gpointer self);
  static void OnPaneChosen(GtkComboBox* chooser, gpointer self);
  static void OnGamutWarning(GtkMenuItem* item, gpointer self);
  static void OnSimulatePaper(GtkMenuItem* item, gpointer self);
  template <int intent>
  static void OnProofIntent(GtkMenuItem* item, gpointer self);
  // Starts making the gamut warning's transform for `key` (the plain proof
  // just shown, with the warning) from profiles no other code uses.
  void StartWarningBuild(const CMSTransformCache::ProofingKey& key, std::unique_ptr<CMSProfile> display,
                         std::unique_ptr<CMSProfile> source, std::unique_ptr<CMSProfile> target);
  // The build, if any, no longer wanted (what it was made for is changing):
  // its thread finishes on its own and its transform is dropped.
  void DropWarningBuild();
  // Waits for the build, if any, and keeps its transform in the cache when
  // it is `wanted`'s; drops it otherwise.
  void AdoptWarningBuild(const std::optional<CMSTransformCache::ProofingKey>& wanted);
  void OnBackgroundBuilt(BackgroundTransform& build);
  bool gamutWarning = false;
  PixbufPtr normalProofs[2];  // without and with the gamut warning
  std::unique_ptr<BackgroundTransform> warningBuild;
  CMSTransformCache::ProofingKey warningKey;  // what warningBuild makes
  std::vector<std::unique_ptr<BackgroundTransform>> staleBuilds;
  GtkWidget* notebook = nullptr;
  GtkWidget* sideBySide = nullptr;
  GtkWidget* compareViews[COMPARE_PANES] = {};
  GtkWidget* compareChoosers[COMPARE_PANES] = {};

  static void OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 GtkSelectionData* data, guint info, guint time, gpointer self);
  static void OnViewChanged(GtkWidget* view, gpointer self);
  static void OnSourceProfileChanged(GtkWidget* selector, gpointer self);
  static void OnTargetProfileChanged(GtkWidget* selector, gpointer self);
  static void OnGenerateClicked(GtkWidget* button, gpointer self);
  static void OnOpen(GtkMenuItem* item, gpointer self);
  static void OnSaveTIFF(GtkMenuItem* item, gpointer self);
  static void OnSaveJPEG(GtkMenuItem* item, gpointer self);
  static void OnSaveDeviceLink(GtkMenuItem* item, gpointer self);
  static void OnQuit(GtkMenuItem* item, gpointer self);
  static gboolean OnDelete(GtkWidget* window, GdkEvent* event, gpointer self);
  static void OnPreferences(GtkMenuItem* item, gpointer self);
  static void OnRecent(GtkRecentChooser* menu, gpointer self);
  static void OnAbout(GtkMenuItem* item, gpointer self);
  // Ctrl+Q in a progress window, where the main window's keys do not reach.
  static gboolean OnBusyKey(GtkWidget* window, GdkEventKey* event, gpointer self);

  GtkWidget* window = nullptr;
  std::unique_ptr<CMSTransformCache> transformCache;
  GtkWidget* sourceSelector = nullptr;
  GtkWidget* targetSelector = nullptr;
  GtkWidget* views[PAGES] = {};
  GtkWidget* differenceFigures = nullptr;
  GtkWidget* differenceLegend = nullptr;
  GtkWidget* differenceScaleChooser = nullptr;
  std::unique_ptr<DifferenceRaster> differenceRaster;  // the map the page was drawn from
  GtkWidget* readoutLabel = nullptr;
  std::unique_ptr<PointerReadout> readout;
  GtkWidget* generateButton = nullptr;
  std::unique_ptr<MenuBuilder> menus;
  std::string imageFilename;
  std::unique_ptr<Temp_SrcImage> sourceImage;
  std::unique_ptr<Temp_DeviceLink> deviceLink;
  // What sourceImage, its parts and deviceLink were made from (none before
  // the first image, and after a load).
  std::optional<ConversionRecipe> madeFrom;
  PixbufPtr previews[PAGES];
  int busy = 0;
  ProgressBar* cancellable = nullptr;  // the innermost cancellable progress window up
  bool warnedDisplay = false;
};

// Runs the devicelink options dialog over `parent`; true after OK, with the
// options stored in the settings (the window then drops what they change:
// RecipeChanged).
bool DeviceLinkOptionsDialog(GtkWindow* parent, VL_GUI& gui);
// The alarm colour of `colour`, its alpha ignored.
GamutAlarm gamut_alarm_from_rgba(const GdkRGBA& colour);
// Runs the preferences dialog until OK, Save or Cancel.
void PreferencesDialog(GtkWindow* parent, VL_GUI& gui);
