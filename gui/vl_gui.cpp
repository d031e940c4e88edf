/*
 * Builds and runs the main window: menus, a notebook of previews, the profile selectors and the
 * pixel readout. User actions arrive in static callbacks that cast their data pointer back to the
 * object and call its methods. A changed profile goes through RecipeChanged, which drops what the
 * new recipe makes stale and ends in UpdateSensitivity, where menu items, pages and hints are
 * matched to the image and devicelink now held. Run builds the window on its first call, so
 * several methods test their widgets for null and can also be called earlier.
 */
#include "gui/vl_gui.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/error.h"
#include "base/printable_text.h"
#include "base/version.h"
#include "cms/pixel_type.h"
#include "cms/profile.h"
#include "cms/transform_cache.h"
#include "workflow/device_link.h"
#include "workflow/profile_roles.h"
#include "workflow/src_image.h"
#include "gui/about_dialog.h"
#include "gui/background_transform.h"
#include "gui/dialogs.h"
#include "gui/difference_legend.h"
#include "gui/difference_pixbuf.h"
#include "gui/drop_target.h"
#include "gui/menu_builder.h"
#include "gui/pixbufview.h"
#include "gui/pointer_readout.h"
#include "gui/profileselector.h"
#include "gui/progressbar.h"
#include "gui/recent_menu.h"
#include "gui/window_geometry.h"

namespace {

const std::string kVersionTitle = std::string("vellumine ") + vellumine_version();

// What fills an empty page, in the order a new user needs them.
const char kOpenHint[] = "Open a photograph (Ctrl+O) or drop it here";
const char kTargetHint[] = "Choose a Target Profile to see the proof";
const char kGenerateHint[] = "Generate optimal devicelink\u2026 fills this page";

const char* const kPageLabels[] = {"Original image", "Normal proof",
                                   "Proof with custom DeviceLink", "Devicelink difference"};

// The action names must match those in the tables of BuildWindow, and the nesting gives the paths
// used for lookup: SaveTIFF inside FileMenu is found as /MainMenu/FileMenu/SaveTIFF. Renaming an
// action therefore means changing the table, this text and the paths below together.
const char kFileUI[] =
    "<ui>  <menubar name='MainMenu'>    <menu action='FileMenu'>      <menuitem action='Open'/>"
    "      <menuitem action='OpenRecent'/>"
    "      <menuitem action='SaveTIFF'/>      <menuitem action='SaveJPEG'/>      <separator/>"
    "      <menuitem action='SaveDeviceLink'/>      <separator/>      <separator/>"
    "      <menuitem action='Quit'/>    </menu>  </menubar></ui>";
const char kEditUI[] =
    "<ui>  <menubar name='MainMenu'>    <menu action='EditMenu'>"
    "      <menuitem action='Preferences'/>    </menu>  </menubar></ui>";
const char kHelpUI[] =
    "<ui>  <menubar name='MainMenu'>    <menu action='HelpMenu'>"
    "      <menuitem action='About'/>    </menu>  </menubar></ui>";

// UpdateSensitivity enables these only while there is a devicelink.
const char* const kSaveItems[] = {"/MainMenu/FileMenu/SaveDeviceLink",
                                  "/MainMenu/FileMenu/SaveTIFF", "/MainMenu/FileMenu/SaveJPEG"};
const char kSaveJPEGItem[] = "/MainMenu/FileMenu/SaveJPEG";
const char kSaveJPEGTooltip[] = "Save targetted image in JPEG format";
const char kNoCMYKJPEGTooltip[] =
    "JPEG files cannot hold this target's CMYK: save a TIFF instead";

// The heat map's scales: the end of each in ΔE, 0 for the fitted one.
struct DifferenceScaleChoice {
  int top;
  const char* label;
};
// A row's index here is also its index in the chooser, which BuildWindow fills in this order and
// OnDifferenceScaleChanged reads back. Row 1 is the one shown when the stored setting matches
// none.
constexpr DifferenceScaleChoice kDifferenceScales[] = {
    {5, "0–5"}, {10, "0–10"}, {20, "0–20"}, {0, "95th percentile"}};
// A map of agreeing roads would otherwise fit a scale of nothing.
constexpr double kSmallestFittedTop = 0.1;

}  // namespace

VL_GUI::VL_GUI()
    : guiSettings(*this),
      transformCache(std::make_unique<CMSTransformCache>(this)),
      readout(std::make_unique<PointerReadout>()) {
  UseDisplayProfile();
}

VL_GUI::~VL_GUI() {
  // Their threads read nothing of the window's, but must end before the
  // process does.
  warningBuild.reset();
  staleBuilds.clear();
  // The staged objects go before the core's tracker sweeps what is left.
  deviceLink.reset();
  sourceImage.reset();
  transformCache.reset();
  // The selectors hold this object as their profile manager and must not outlive it, so the
  // widgets are destroyed here, while it still exists. The pointer is already null if GTK
  // destroyed the window earlier.
  if (window) gtk_widget_destroy(window);
}

// Gives nullptr until BuildWindow has made the menus, which lets UpdateSensitivity run before
// then.
GtkWidget* VL_GUI::GetMenuWidget(const char* path) const {
  return menus ? menus->GetWidget(path) : nullptr;
}

void VL_GUI::BuildWindow() {
  static const MenuActionEntry kEditActions[] = {
      {"EditMenu", "_Edit", nullptr, nullptr, nullptr},
      {"Preferences", "_Preferences...", nullptr, "Edit preferences", G_CALLBACK(OnPreferences)},
  };
  static const MenuActionEntry kHelpActions[] = {
      {"HelpMenu", "_Help", nullptr, nullptr, nullptr},
      {"About", "_About", nullptr, "The version of vellumine and of the Argyll tools",
       G_CALLBACK(OnAbout)},
  };
  static const MenuActionEntry kFileActions[] = {
      {"FileMenu", "_File", nullptr, nullptr, nullptr},
      {"Open", "_Open...", "<control>O", "Open an image", G_CALLBACK(OnOpen)},
      {"OpenRecent", "Open _Recent", nullptr, nullptr, nullptr},
      {"SaveTIFF", "_Save TIFF...", "<control>S", "Save targetted image in TIFF format",
       G_CALLBACK(OnSaveTIFF)},
      {"SaveJPEG", "Save _JPEG...", "<control>J", kSaveJPEGTooltip,
       G_CALLBACK(OnSaveJPEG)},
      {"SaveDeviceLink", "Save _Devicelink Profile...", "<control>D", "Save Devicelink profile",
       G_CALLBACK(OnSaveDeviceLink)},
      {"Quit", "_Quit", "<control>Q", "Exit vellumine", G_CALLBACK(OnQuit)},
  };

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kVersionTitle.c_str());
  // Closing ends the main loop; the window itself stays for the destructor.
  g_signal_connect(window, "delete_event", G_CALLBACK(OnDelete), this);
  // GTK sets the member to null when the window is destroyed, so the tests of `window` elsewhere
  // never see a dangling pointer.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);
  drop_target_set(box);
  g_signal_connect(box, "drag_data_received", G_CALLBACK(OnDragDataReceived), this);

  GtkAccelGroup* accelgroup = gtk_accel_group_new();
  menus = std::make_unique<MenuBuilder>(accelgroup);
  menus->AddActions(kFileActions, G_N_ELEMENTS(kFileActions), this);
  menus->AddUI(kFileUI);
  menus->AddActions(kEditActions, G_N_ELEMENTS(kEditActions), this);
  menus->AddUI(kEditUI);
  AddViewMenu(accelgroup);
  menus->AddActions(kHelpActions, G_N_ELEMENTS(kHelpActions), this);
  menus->AddUI(kHelpUI);
  GtkWidget* recent = recent_photo_menu_new();
  g_signal_connect(recent, "item-activated", G_CALLBACK(OnRecent), this);
  // The OpenRecent item must exist by now, so this comes after the File menu's actions and layout
  // have been added.
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(GetMenuWidget("/MainMenu/FileMenu/OpenRecent")), recent);
  gtk_window_add_accel_group(GTK_WINDOW(window), accelgroup);
  // The window took its own reference in the call above; this gives up the one from creation.
  g_object_unref(accelgroup);
  gtk_box_pack_start(GTK_BOX(box), menus->GetWidget("/MainMenu"), FALSE, TRUE, 0);

  notebook = gtk_notebook_new();
  gtk_box_pack_start(GTK_BOX(box), notebook, TRUE, TRUE, 0);
  for (int page = 0; page < PAGES; ++page) {
    GtkWidget* view = views[page] = pixbufview_new(nullptr, true);
    g_signal_connect(view, "changed", G_CALLBACK(OnViewChanged), this);
    WatchPointer(view);
    drop_target_set(view);
    g_signal_connect(view, "drag_data_received", G_CALLBACK(OnDragDataReceived), this);
    // What goes into the notebook: the view itself, or a box around it on the last two pages.
    // views[page] points at the view either way, so the other methods need not know about the box.
    GtkWidget* child = view;
    if (page == DEVICELINK_PROOF_PAGE || page == DIFFERENCE_PAGE) {
      child = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_box_pack_start(GTK_BOX(child), view, TRUE, TRUE, 0);
    }
    if (page == DIFFERENCE_PAGE) {
      // Under the picture its figures, then the legend. The figures wrap
      // (with the ink maxima of a CMYK target they are longer than the
      // default width) rather than widen the window.
      GtkWidget* under = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      gtk_container_set_border_width(GTK_CONTAINER(under), 6);
      differenceFigures = gtk_label_new("");
      gtk_label_set_xalign(GTK_LABEL(differenceFigures), 0);
      gtk_label_set_line_wrap(GTK_LABEL(differenceFigures), TRUE);
      // This limits only the width the label asks for, not the width it gets: the box still
      // stretches it across the page, and the text wraps at that width.
      gtk_label_set_max_width_chars(GTK_LABEL(differenceFigures), 1);
      gtk_box_pack_start(GTK_BOX(under), differenceFigures, FALSE, FALSE, 0);
      GtkWidget* scalerow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
      GtkWidget* legend = differenceLegend = difference_legend_new();
      gtk_widget_set_valign(legend, GTK_ALIGN_CENTER);
      gtk_box_pack_start(GTK_BOX(scalerow), legend, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(scalerow), gtk_label_new("Scale:"), FALSE, FALSE, 0);
      differenceScaleChooser = gtk_combo_box_text_new();
      // Stands when no row matches the setting: a stored 20 selects row 2, while a stored 7 leaves
      // row 1, "0–10".
      int chosen = 1;
      for (std::size_t i = 0; i < std::size(kDifferenceScales); ++i) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(differenceScaleChooser),
                                       kDifferenceScales[i].label);
        if (kDifferenceScales[i].top == guiSettings.GetInt("DifferenceScale")) chosen = int(i);
      }
      gtk_combo_box_set_active(GTK_COMBO_BOX(differenceScaleChooser), chosen);
      gtk_widget_set_tooltip_text(differenceScaleChooser,
                                  "The ΔE2000 the heat map's colours run to");
      gtk_widget_set_valign(differenceScaleChooser, GTK_ALIGN_CENTER);
      // Connected after the first row is set, because gtk_combo_box_set_active emits "changed" too
      // and the handler would write the setting back to the file while the window is still being
      // built.
      g_signal_connect(differenceScaleChooser, "changed", G_CALLBACK(OnDifferenceScaleChanged), this);
      gtk_box_pack_start(GTK_BOX(scalerow), differenceScaleChooser, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(under), scalerow, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(child), under, FALSE, FALSE, 0);
    }
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), child, gtk_label_new(kPageLabels[page]));
  }
  // This has to come before the loop below, which watches the pointer on the views of the compare
  // panes.
  gtk_box_pack_start(GTK_BOX(box), BuildSideBySide(), TRUE, TRUE, 0);
  for (int pane = 0; pane < COMPARE_PANES; ++pane) WatchPointer(compareViews[pane]);

  // Three rows, four columns, 16 pixels after the selectors' column, 4
  // between rows; every child takes its share of the width.
  GtkWidget* grid = gtk_grid_new();
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  // Expanding vertically would make the grid take height from the notebook.
  auto attach = [grid](GtkWidget* child, int left, int top, int spacing_after) {
    gtk_widget_set_hexpand(child, TRUE);
    if (spacing_after) gtk_widget_set_margin_end(child, spacing_after);
    gtk_grid_attach(GTK_GRID(grid), child, left, top, 1, 1);
  };
  // Both calls may replace SrcProfile and DstProfile in the settings, so they come before the
  // selectors, which take their first choice from there.
  RestoreLastProfile("SrcProfile", "DefaultRGBProfile", "LastSourceProfile");
  RestoreLastProfile("DstProfile", "PrinterProfile", "LastTargetProfile");
  attach(gtk_label_new("Source Profile:"), 0, 0, 0);
  // Space 3 lists RGB profiles only; the target selector below passes 0 and so takes every space,
  // narrowed by its ranking instead.
  sourceSelector = profileselector_new(this, 3, false);
  profileselector_set_profile(PROFILESELECTOR(sourceSelector), settings.GetString("SrcProfile"));
  g_signal_connect(sourceSelector, "changed", G_CALLBACK(OnSourceProfileChanged), this);
  attach(sourceSelector, 1, 0, 16);
  attach(gtk_label_new("Target Profile:"), 0, 1, 0);
  targetSelector = profileselector_new(this, 0, false);
  // Setting a ranking chooses the first profile listed, so the stored target must be set after it
  // or it would be lost.
  profileselector_set_ranking(PROFILESELECTOR(targetSelector), OutputProfileRank);
  profileselector_set_profile(PROFILESELECTOR(targetSelector), settings.GetString("DstProfile"));
  g_signal_connect(targetSelector, "changed", G_CALLBACK(OnTargetProfileChanged), this);
  attach(targetSelector, 1, 1, 16);
  generateButton = gtk_button_new_with_label("Generate optimal devicelink...");
  g_signal_connect(generateButton, "clicked", G_CALLBACK(OnGenerateClicked), this);
  // Nothing can be generated without an image; UpdateSensitivity enables the button once a file
  // name is known.
  gtk_widget_set_sensitive(generateButton, FALSE);
  attach(generateButton, 2, 0, 0);

  // The status bar: the pixel under the pointer, on every page.
  readoutLabel = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(readoutLabel), 0);
  gtk_label_set_yalign(GTK_LABEL(readoutLabel), 0);
  gtk_label_set_ellipsize(GTK_LABEL(readoutLabel), PANGO_ELLIPSIZE_END);
  {
    // Two lines' height whether or not the pointer is over the picture, so
    // that the pages above do not change size as it moves on and off.
    PangoLayout* twolines = gtk_widget_create_pango_layout(readoutLabel, "X\nX");
    int height = 0;
    pango_layout_get_pixel_size(twolines, nullptr, &height);
    g_object_unref(twolines);
    gtk_widget_set_size_request(readoutLabel, -1, height);
  }
  gtk_widget_set_margin_start(readoutLabel, 8);
  gtk_widget_set_margin_end(readoutLabel, 8);
  gtk_widget_set_margin_bottom(readoutLabel, 4);
  gtk_box_pack_end(GTK_BOX(box), readoutLabel, FALSE, FALSE, 0);

  // The saved place is fitted to the size the window will have, which its
  // content's smallest size may exceed: so the content is shown first.
  gtk_widget_show_all(box);
  GtkRequisition smallest{};
  gtk_widget_get_preferred_size(window, &smallest, nullptr);
  // The larger of stored and smallest size wins on each axis: a stored width of 600 with content
  // that needs 720 gives 720. Fitting the stored 600 instead could leave the window's right edge
  // outside the work area once GTK widened it.
  const GdkRectangle saved{guiSettings.GetInt("Win_X"), guiSettings.GetInt("Win_Y"),
                           std::max(guiSettings.GetInt("Win_W"), smallest.width),
                           std::max(guiSettings.GetInt("Win_H"), smallest.height)};
  const GdkRectangle place = FitInArea(saved, WorkAreaFor(gtk_widget_get_display(window), saved));
  gtk_window_set_default_size(GTK_WINDOW(window), place.width, place.height);
  gtk_window_move(GTK_WINDOW(window), place.x, place.y);
  gtk_widget_show(window);
  // Sets the save items and the page hints for the starting state, which needs the menus, views
  // and selectors made above.
  UpdateSensitivity();
}

// Blocks until Quit ends the main loop. When the Argyll tools are not found, the message and the
// preferences come up first, over the window already built; the main loop starts afterwards
// whether or not the paths were put right.
void VL_GUI::Run() {
  if (!window) BuildWindow();
  if (!CheckArgyllPaths()) {
    ErrorMessage(
        "Argyll utilities (tiffgamut and collink) not found.\nPlease ensure Argyll is installed "
        "(https://www.argyllcms.com/)\nand then set the location of these two utilities\n"
        "in the Preferences dialog...",
        window);
    PreferencesDialog(GTK_WINDOW(window), *this);
  }
  gtk_main();
}

// Keeps the four values that BuildWindow reads as the saved place. The position is the one
// gtk_window_move takes and the size the one gtk_window_set_default_size takes, so they can be
// handed back unchanged.
void VL_GUI::SaveGeometry() {
  if (!window) return;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  guiSettings.SetInt("Win_X", x);
  guiSettings.SetInt("Win_Y", y);
  guiSettings.SetInt("Win_W", w);
  guiSettings.SetInt("Win_H", h);
}

// Takes over the pixbuf and shows it on the page and, through ShowInPanes, in the side-by-side
// view; nullptr empties the page. Emptying the difference page also drops its raster and figures,
// so a later change of scale has nothing to draw from.
void VL_GUI::ShowPreview(int page, PixbufPtr pixbuf) {
  previews[page] = std::move(pixbuf);
  if (views[page]) pixbufview_set_pixbuf(PIXBUFVIEW(views[page]), previews[page].get());
  ShowInPanes(page);
  if (page == DIFFERENCE_PAGE && !previews[page]) {
    differenceRaster.reset();
    if (differenceFigures) gtk_label_set_text(GTK_LABEL(differenceFigures), "");
  }
}

// The end of the colour scale in ΔE. A setting of 20 gives 20. A setting of 0 fits the scale to
// the raster: a 95th percentile of 3.4 gives 3.4, and one of 0.02 is raised to 0.1. A value not in
// the table, or 0 while there is no raster, gives the default.
double VL_GUI::DifferenceTop() {
  const int top = guiSettings.GetInt("DifferenceScale");
  for (const DifferenceScaleChoice& choice : kDifferenceScales)
    if (choice.top == top && top > 0) return top;
  if (top == 0 && differenceRaster)
    return std::max(kSmallestFittedTop, differenceRaster->percentile95);
  return kDifferenceDefaultTop;
}

void VL_GUI::DrawDifference() {
  const double top = DifferenceTop();
  // The legend follows the scale even when there is no map to draw.
  if (differenceLegend) difference_legend_set_top(differenceLegend, top);
  if (!differenceRaster) return;
  // A failed drawing leaves the old picture up. Passing the null on to ShowPreview would clear the
  // page and throw away the raster.
  if (PixbufPtr pixbuf = pixbuf_from_difference_raster(*differenceRaster, top))
    ShowPreview(DIFFERENCE_PAGE, std::move(pixbuf));
}

void VL_GUI::OnDifferenceScaleChanged(GtkComboBox* chooser, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  const int chosen = gtk_combo_box_get_active(chooser);
  // GTK gives -1 when no row is active.
  if (chosen < 0 || chosen >= int(std::size(kDifferenceScales))) return;
  const int top = kDifferenceScales[chosen].top;
  // Set in the running settings, which DifferenceTop reads during the redraw below, and also
  // written to the file for the next start.
  gui->guiSettings.SetInt("DifferenceScale", top);
  gui->StoreUISetting("DifferenceScale", std::to_string(top).c_str());
  gui->DrawDifference();
}

// The text belongs to the label and is valid only until the next pointer movement changes it;
// before the window exists it is "".
const char* VL_GUI::GetReadout() const {
  return readoutLabel ? gtk_label_get_text(GTK_LABEL(readoutLabel)) : "";
}

void VL_GUI::WatchPointer(GtkWidget* view) {
  // GTK delivers only the events a widget has asked for, and without this one the readout would
  // stay after the pointer had left.
  gtk_widget_add_events(view, GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(OnPointerMotion), this);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(OnPointerLeave), this);
}

void VL_GUI::ShowReadout(GtkWidget* view, double x, double y) {
  if (!readoutLabel) return;
  std::string text;
  int px = 0, py = 0;
  PixbufView* shown = PIXBUFVIEW(view);
  // With no image, or with the pointer beside the picture, the text stays empty and the label is
  // cleared below.
  if (readout->Width() > 0 && pixbufview_picture_point(shown, x, y, &px, &py)) {
    // A page's picture could be smaller than the image; the readout is the
    // image's own pixel.
    GdkPixbuf* picture = pixbufview_get_pixbuf(shown);
    const long long w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
    // Scales the picture's point to the image: in a picture 1000 pixels wide of an image 4000
    // wide, x 250 becomes 250 * 4000 / 1000 = 1000. Multiplying first matters, since 250 / 1000
    // alone would be 0 in integers.
    text = readout->Text(int(px * readout->Width() / w), int(py * readout->Height() / h));
  }
  gtk_label_set_text(GTK_LABEL(readoutLabel), text.c_str());
}

gboolean VL_GUI::OnPointerMotion(GtkWidget* view, GdkEventMotion* event, gpointer self) {
  double x = event->x, y = event->y;
  // A hint stands for the motion since the last: where the pointer is now.
  if (event->is_hint && event->device) {
    int ix = 0, iy = 0;
    gdk_window_get_device_position(event->window, event->device, &ix, &iy, nullptr);
    x = ix;
    y = iy;
  }
  // Asks for the next motion event; when events come as hints, GDK sends no more until the last
  // one has been answered.
  gdk_event_request_motions(event);
  static_cast<VL_GUI*>(self)->ShowReadout(view, x, y);
  // FALSE lets the event go on to the view's own handling.
  return FALSE;
}

gboolean VL_GUI::OnPointerLeave(GtkWidget*, GdkEventCrossing*, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  if (gui->readoutLabel) gtk_label_set_text(GTK_LABEL(gui->readoutLabel), "");
  return FALSE;
}

const char* VL_GUI::GetDifferenceFigures() const {
  return differenceFigures ? gtk_label_get_text(GTK_LABEL(differenceFigures)) : "";
}

// Brings the widgets into line with imageFilename and deviceLink, and has to be called after
// either changes. Without a devicelink the proof and difference pages are emptied and the save
// items disabled.
void VL_GUI::UpdateSensitivity() {
  if (!deviceLink && previews[DEVICELINK_PROOF_PAGE]) {
    std::fputs("Clearing preview3 pixbuf\n", stderr);
    std::fflush(stderr);
    ShowPreview(DEVICELINK_PROOF_PAGE, nullptr);
  }
  // The difference page goes with the devicelink proof, without a line of
  // its own.
  if (!deviceLink && previews[DIFFERENCE_PAGE]) ShowPreview(DIFFERENCE_PAGE, nullptr);
  if (!imageFilename.empty() && generateButton) gtk_widget_set_sensitive(generateButton, TRUE);
  for (const char* path : kSaveItems)
    if (GtkWidget* item = GetMenuWidget(path)) gtk_widget_set_sensitive(item, deviceLink != nullptr);
  // The JPEG writer takes no CMYK: better said before a name is asked for.
  bool cmyk = false;
  if (deviceLink) {
    // A devicelink that cannot be read counts as not CMYK, so the JPEG item keeps the state the
    // loop above gave it.
    try {
      cmyk = CMSProfile(deviceLink->GetFilename()).GetDeviceLinkOutputSpace() == IS_TYPE_CMYK;
    } catch (const VL_Error&) {
    }
  }
  if (GtkWidget* item = GetMenuWidget(kSaveJPEGItem)) {
    // Must follow the loop over kSaveItems, which would otherwise enable the item again.
    if (cmyk) gtk_widget_set_sensitive(item, FALSE);
    // Set on each pass, so the ordinary tooltip returns when a CMYK devicelink is replaced or
    // dropped.
    gtk_widget_set_tooltip_text(item, cmyk ? kNoCMYKJPEGTooltip : kSaveJPEGTooltip);
  }
  readout->SetDeviceLink(deviceLink ? deviceLink->GetFilename() : nullptr);
  UpdateHints();
}

// Puts the profile picked last time into `option`, but only while that option still equals its
// default in `seed`. If SrcProfile is the same as DefaultRGBProfile, LastSourceProfile replaces
// it; a SrcProfile set to something else stays.
void VL_GUI::RestoreLastProfile(const char* option, const char* seed, const char* last) {
  const char* remembered = guiSettings.GetString(last);
  if (!remembered || !*remembered) return;
  // g_strcmp0 accepts null and counts two nulls as equal, so an option and a seed that are both
  // unset still take the remembered profile.
  if (g_strcmp0(settings.GetString(option), GetString(seed)) != 0) return;
  // One gone since is forgotten for this run.
  try {
    // Opened only to find out whether it still can be; the result is not kept.
    if (!OpenProfile(remembered)) return;
  } catch (const VL_Error&) {
    return;
  }
  settings.SetString(option, remembered);
}

void VL_GUI::RememberProfile(GtkWidget* selector, const char* last) {
  const char* name = profileselector_get_filename(PROFILESELECTOR(selector));
  // The name belongs to the selector and is valid until its choice changes, so both uses follow at
  // once.
  guiSettings.SetString(last, name);
  StoreUISetting(last, name);
}

void VL_GUI::StoreUISetting(const char* key, const char* value) {
  // Stored at once and on its own: the file is otherwise written only by the
  // preferences' Save, and a pick must not save the options changed since
  // without it.
  try {
    // A file that cannot be written costs only the memory of the pick: the warning goes to stderr
    // and the session carries on with it.
    StoreOption(GetSettingsFile().c_str(), "[UISettings]", key, value);
  } catch (const VL_Error& error) {
    std::fprintf(stderr, "Warning: %s\n", PrintableText(error.what()).c_str());
    std::fflush(stderr);
  }
}

// Each page names the next step it waits for. Without an image that is opening one, on every page.
// With one, the pages other than the original ask for a target profile; once that is chosen, the
// normal proof needs no hint and the rest point to the generate button.
void VL_GUI::UpdateHints() {
  const char* target =
      targetSelector ? profileselector_get_filename(PROFILESELECTOR(targetSelector)) : nullptr;
  for (int page = 0; page < PAGES; ++page) {
    const char* hint = kOpenHint;
    if (!imageFilename.empty() && page != ORIGINAL_PAGE) {
      if (!target || !*target)
        hint = kTargetHint;
      else
        hint = page == NORMAL_PROOF_PAGE ? "" : kGenerateHint;
    }
    if (views[page]) pixbufview_set_hint(PIXBUFVIEW(views[page]), hint);
  }
}

// Collects the settings, the selectors' choices and, when an image is loaded, that image into one
// recipe for RecipeChanged to compare.
ConversionRecipe VL_GUI::CurrentRecipe() {
  // Before the window, the settings name the profiles.
  const auto chosen = [](GtkWidget* selector) -> const char* {
    // The two empty answers differ: nullptr means there is no selector yet and leaves the choice
    // to the settings, while "" means the selector exists but has nothing chosen.
    if (!selector) return nullptr;
    const char* name = profileselector_get_filename(PROFILESELECTOR(selector));
    return name ? name : "";
  };
  ConversionRecipe recipe = ConversionRecipe::FromSettings(*this, chosen(sourceSelector), chosen(targetSelector));
  return imageFilename.empty() ? recipe : recipe.ForImage(imageFilename);
}

// Compares the digests of the current recipe with those of the last one and drops only what
// differs. The tests run from the widest to the narrowest: a new copy digest discards the whole
// source image, a new stage digest its source profile and gamut, a new gamut digest the gamut
// alone. With `replacing`, the devicelink is kept even if its own digest differs.
void VL_GUI::RecipeChanged(bool replacing) {
  ConversionRecipe now = CurrentRecipe();
  const auto changed = [&](std::string (ConversionRecipe::*digest)() const) {
    // With no earlier recipe everything counts as changed.
    return !madeFrom || ((*madeFrom).*digest)() != (now.*digest)();
  };
  if (changed(&ConversionRecipe::CopyDigest)) {
    sourceImage.reset();
  } else if (sourceImage && changed(&ConversionRecipe::StageDigest)) {
    sourceImage->ReleaseSrcProfile();
    sourceImage->ReleaseGamut();
  } else if (sourceImage && changed(&ConversionRecipe::GamutDigest)) {
    sourceImage->ReleaseGamut();
  }
  // The proof and the map go with it (UpdateSensitivity).
  if (!replacing && changed(&ConversionRecipe::LinkDigest)) deviceLink.reset();
  // Stored only after all the comparisons, which read the old recipe through madeFrom.
  madeFrom = std::move(now);
  UpdateSensitivity();
}

// True means that a file name was found in the list, not that the image loaded. Drops are refused
// while a task is running, because its progress reports run events and a drop could otherwise
// start a load in the middle of it.
bool VL_GUI::DropURIList(const char* text) {
  if (IsBusy() || !text) return false;
  std::optional<std::string> name = dropped_file_name(text);
  if (name) LoadImage(name->c_str());
  return name.has_value();
}

void VL_GUI::OnDragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint,
                                GtkSelectionData* data, guint, guint time, gpointer self) {
  // The list as text, whatever the drag source called its encoding.
  const gint length = gtk_selection_data_get_length(data);
  const guchar* bytes = gtk_selection_data_get_data(data);
  // The length is negative when the transfer failed, and DropURIList answers false for the
  // resulting nullptr.
  gchar* text = bytes && length > 0 ? g_strndup(reinterpret_cast<const gchar*>(bytes), length)
                                    : nullptr;
  const bool taken = static_cast<VL_GUI*>(self)->DropURIList(text);
  g_free(text);
  // Called on failure as well, since the drag source waits to be told how the drop ended.
  gtk_drag_finish(context, taken, FALSE, time);
}

void VL_GUI::OnSourceProfileChanged(GtkWidget*, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  gui->RememberProfile(gui->sourceSelector, "LastSourceProfile");
  // The warning build and the cached transforms date from the previous choice, so both go before
  // anything is rendered again.
  gui->DropWarningBuild();
  gui->transformCache->Flush();
  // Stays in force until the handler returns, so it covers both the releases and the rendering
  // below.
  BusyScope busy(*gui, "Updating previews...", false);
  gui->RecipeChanged();
  gui->RenderOriginal(busy.Get());
}

void VL_GUI::OnTargetProfileChanged(GtkWidget*, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  gui->RememberProfile(gui->targetSelector, "LastTargetProfile");
  gui->DropWarningBuild();
  gui->transformCache->Flush();
  BusyScope busy(*gui, "Updating Proof...", false);
  gui->RenderNormalProof(busy.Get());
  // A devicelink whose digest no longer matches goes here, and its proof and difference pages with
  // it.
  gui->RecipeChanged();
}

void VL_GUI::OnGenerateClicked(GtkWidget*, gpointer self) {
  static_cast<VL_GUI*>(self)->GenerateDeviceLink();
}

void VL_GUI::OnOpen(GtkMenuItem*, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  // A cancelled dialog gives no name and leaves the current image as it is.
  if (std::optional<std::string> name = FileOpenDialog("Open preset...", "", gui->window, true))
    gui->LoadImage(name->c_str());
}

void VL_GUI::OnSaveTIFF(GtkMenuItem*, gpointer self) { static_cast<VL_GUI*>(self)->SaveTargettedTIFF(); }
void VL_GUI::OnSaveJPEG(GtkMenuItem*, gpointer self) { static_cast<VL_GUI*>(self)->SaveTargettedJPEG(); }
void VL_GUI::OnSaveDeviceLink(GtkMenuItem*, gpointer self) {
  static_cast<VL_GUI*>(self)->SaveDeviceLinkProfile();
}
// Can be called in the middle of a task, from an event run by its progress report. The task is
// told to cancel, and the main loop ends once the handler that started the task has returned.
void VL_GUI::Quit() {
  if (cancellable) cancellable->Cancel();
  // gtk_main_quit needs a running main loop, and there is none while Run is still showing its
  // first dialogs.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void VL_GUI::OnQuit(GtkMenuItem*, gpointer self) { static_cast<VL_GUI*>(self)->Quit(); }

gboolean VL_GUI::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<VL_GUI*>(self)->Quit();
  // TRUE stops GTK from destroying the window, so SaveGeometry can still read its place after the
  // main loop has ended.
  return TRUE;
}

gboolean VL_GUI::OnBusyKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  // The accelerator of File > Quit, which the insensitive main window ignores.
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  // The mask drops Caps Lock and Num Lock, and the lower-casing accepts the Q that Caps Lock
  // produces. Ctrl+Shift+Q does not match, because Shift stays in the mask.
  if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_q) return FALSE;
  static_cast<VL_GUI*>(self)->Quit();
  return TRUE;
}

void VL_GUI::OnRecent(GtkRecentChooser* menu, gpointer self) {
  const std::string filename = recent_photo_menu_chosen(menu);
  if (!filename.empty()) static_cast<VL_GUI*>(self)->LoadImage(filename.c_str());
}

void VL_GUI::OnAbout(GtkMenuItem*, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  AboutDialog(GTK_WINDOW(gui->window), gui->settings.GetString("ArgyllPath_ICCLink"));
}
// Opens the same dialog that Run shows when the Argyll tools are not found.
void VL_GUI::OnPreferences(GtkMenuItem*, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  PreferencesDialog(GTK_WINDOW(gui->window), *gui);
}
