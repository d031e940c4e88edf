// The View menu of the window: the zoom steps, two chosen pages side by
// side, the soft-proofing choices and the pages by key. Every view (the four
// pages and the two panes) shows the picture at the same mode, zoom and
// offsets; the panes show the pages' own pixbufs, so comparing converts
// nothing again.

#include <string>

#include "gui/pixbufview.h"
#include "gui/menu_builder.h"
#include "gui/vl_gui.h"

namespace {

// Indexed by the number GetProofIntent returns, so the order has to follow the intent numbers 0 to
// 3.
const char* const kProofIntentItems[] = {
    "/MainMenu/ViewMenu/ProofIntent0", "/MainMenu/ViewMenu/ProofIntent1",
    "/MainMenu/ViewMenu/ProofIntent2", "/MainMenu/ViewMenu/ProofIntent3"};

// Each action name must match an entry in the tables of AddViewMenu. The names also form the
// paths, such as /MainMenu/ViewMenu/SideBySide, by which menu items are looked up.
const char kViewUI[] =
    "<ui>  <menubar name='MainMenu'>    <menu action='ViewMenu'>"
    "      <menuitem action='BestFit'/>      <menuitem action='NormalSize'/>"
    "      <menuitem action='ZoomIn'/>      <menuitem action='ZoomOut'/>      <separator/>"
    "      <menuitem action='SideBySide'/>      <separator/>"
    "      <menuitem action='GamutWarning'/>      <menuitem action='SimulatePaper'/>      <separator/>"
    "      <menuitem action='ProofIntent0'/>      <menuitem action='ProofIntent1'/>"
    "      <menuitem action='ProofIntent2'/>      <menuitem action='ProofIntent3'/>      <separator/>"
    "      <menuitem action='Page1'/>      <menuitem action='Page2'/>"
    "      <menuitem action='Page3'/>      <menuitem action='Page4'/>    </menu>  </menubar></ui>";

}  // namespace

// GTK's callback signature leaves no room for a page number, so each page gets its own instance of
// the function. The panes are closed first, since the notebook is hidden while they show.
template <int page>
void VL_GUI::OnPage(GtkMenuItem*, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  gui->ShowSideBySide(false);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(gui->notebook), page);
}

void VL_GUI::AddViewMenu(GtkAccelGroup* accelgroup) {
  static const MenuActionEntry kViewActions[] = {
      {"ViewMenu", "_View", nullptr, nullptr, nullptr},
      {"BestFit", "_Best Fit", "<control>0", "Fit the photograph to the window",
       G_CALLBACK(OnBestFit)},
      {"NormalSize", "_Normal Size", "<control>1", "Show the photograph at 100 %",
       G_CALLBACK(OnNormalSize)},
      {"ZoomIn", "Zoom _In", "<control>plus", "Enlarge the photograph", G_CALLBACK(OnZoomIn)},
      {"ZoomOut", "Zoom _Out", "<control>minus", "Shrink the photograph", G_CALLBACK(OnZoomOut)},
      {"Page1", "Original image", "<alt>1", nullptr, G_CALLBACK(OnPage<ORIGINAL_PAGE>)},
      {"Page2", "Normal proof", "<alt>2", nullptr, G_CALLBACK(OnPage<NORMAL_PROOF_PAGE>)},
      {"Page3", "Proof with custom DeviceLink", "<alt>3", nullptr,
       G_CALLBACK(OnPage<DEVICELINK_PROOF_PAGE>)},
      {"Page4", "Devicelink difference", "<alt>4", nullptr, G_CALLBACK(OnPage<DIFFERENCE_PAGE>)},
  };
  static const MenuActionEntry kViewToggles[] = {
      {"SideBySide", "_Compare side by side", nullptr, "Show two pages next to each other",
       G_CALLBACK(OnSideBySide)},
      {"GamutWarning", "_Gamut Warning", "<shift><control>Y",
       "Show the colours the target cannot reproduce in the warning colour of the preferences",
       G_CALLBACK(OnGamutWarning)},
      {"SimulatePaper", "Simulate _Paper Colour", nullptr,
       "Show the target's paper white and ink black in both proofs", G_CALLBACK(OnSimulatePaper)},
  };
  // The intent of the conversion the devicelink is compared against.
  static const MenuActionEntry kProofIntents[] = {
      {"ProofIntent0", "Normal Proof _Perceptual", nullptr, nullptr, G_CALLBACK(OnProofIntent<0>)},
      {"ProofIntent1", "Normal Proof _Relative Colorimetric", nullptr, nullptr,
       G_CALLBACK(OnProofIntent<1>)},
      {"ProofIntent2", "Normal Proof Relative Colorimetric with _Black Point Compensation", nullptr,
       nullptr, G_CALLBACK(OnProofIntent<2>)},
      {"ProofIntent3", "Normal Proof _Saturation", nullptr, nullptr, G_CALLBACK(OnProofIntent<3>)},
  };
  // The actions are registered before the layout that names them, and the layout is added before
  // any menu item is looked up by its path.
  menus->AddActions(kViewActions, G_N_ELEMENTS(kViewActions), this);
  menus->AddToggleActions(kViewToggles, G_N_ELEMENTS(kViewToggles), this);
  menus->AddRadioActions(kProofIntents, G_N_ELEMENTS(kProofIntents), this);
  menus->AddUI(kViewUI);
  // The remembered choices; their handlers see nothing changed.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(GetMenuWidget(kProofIntentItems[GetProofIntent()])), TRUE);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(GetMenuWidget("/MainMenu/ViewMenu/SimulatePaper")),
                                 IsPaperSimulated());
  // The keys photo viewers also take: = beside the minus key, whose plus
  // needs Shift, and the keypad's.
  const struct {
    const char* item;
    guint key;
  } kMoreKeys[] = {{"ZoomIn", GDK_KEY_equal},   {"ZoomIn", GDK_KEY_KP_Add},
                   {"ZoomOut", GDK_KEY_KP_Subtract}, {"BestFit", GDK_KEY_KP_0},
                   {"NormalSize", GDK_KEY_KP_1}};
  // An action entry holds a single accelerator, so the further keys are attached to the finished
  // menu items, in addition to the one from the table.
  for (const auto& more : kMoreKeys)
    gtk_widget_add_accelerator(GetMenuWidget((std::string("/MainMenu/ViewMenu/") + more.item).c_str()),
                               "activate", accelgroup, more.key, GDK_CONTROL_MASK, GtkAccelFlags(0));
}

// Reads the tab labels of the notebook, so the notebook must already hold all its pages. The
// choosers list the pages in notebook order, which makes a chooser's index equal to the page
// number.
GtkWidget* VL_GUI::BuildSideBySide() {
  sideBySide = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_set_homogeneous(GTK_BOX(sideBySide), TRUE);
  const int chosen[COMPARE_PANES] = {NORMAL_PROOF_PAGE, DEVICELINK_PROOF_PAGE};
  for (int pane = 0; pane < COMPARE_PANES; ++pane) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* chooser = compareChoosers[pane] = gtk_combo_box_text_new();
    for (int page = 0; page < PAGES; ++page)
      gtk_combo_box_text_append_text(
          GTK_COMBO_BOX_TEXT(chooser),
          gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(notebook),
                                          gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), page)));
    // Set before the handler is connected: OnPaneChosen would otherwise run while this pane has no
    // view yet.
    gtk_combo_box_set_active(GTK_COMBO_BOX(chooser), chosen[pane]);
    g_signal_connect(chooser, "changed", G_CALLBACK(OnPaneChosen), this);
    gtk_box_pack_start(GTK_BOX(column), chooser, FALSE, FALSE, 0);
    // The pane starts without a picture; ShowInPanes or OnPaneChosen gives it one.
    GtkWidget* view = compareViews[pane] = pixbufview_new(nullptr, true);
    g_signal_connect(view, "changed", G_CALLBACK(OnViewChanged), this);
    gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(sideBySide), column, TRUE, TRUE, 0);
  }
  // Shown only by its menu item, not by the window's show_all.
  gtk_widget_show_all(sideBySide);
  // The children are shown and only the outer box is hidden, so making that box visible later is
  // enough. The no-show-all flag has to come last, because with it set the gtk_widget_show_all
  // call on the box would do nothing.
  gtk_widget_hide(sideBySide);
  gtk_widget_set_no_show_all(sideBySide, TRUE);
  return sideBySide;
}

// Also false while the panes have not been built.
bool VL_GUI::IsSideBySide() const { return sideBySide && gtk_widget_get_visible(sideBySide); }

void VL_GUI::ShowSideBySide(bool shown) {
  if (!sideBySide) return;
  // Keeps the menu item in step when the call comes from elsewhere, such as OnPage. If that
  // changes the item, OnSideBySide calls this function again with the same value; the inner call
  // makes the switch, and the outer one then finds nothing left to do. A call from the menu itself
  // finds the item already set.
  if (GtkWidget* item = GetMenuWidget("/MainMenu/ViewMenu/SideBySide"))
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), shown);
  if (shown == IsSideBySide()) return;
  gtk_widget_set_visible(notebook, !shown);
  gtk_widget_set_visible(sideBySide, shown);
  // The panes pick up the view the pages have, and the pages the panes'.
  ShareView(shown ? views[0] : compareViews[0]);
}

// Called with a page whose pixbuf has been replaced. Both panes may have chosen the same page, so
// the loop does not stop at the first match.
void VL_GUI::ShowInPanes(int page) {
  for (int pane = 0; pane < COMPARE_PANES; ++pane)
    if (compareViews[pane] && gtk_combo_box_get_active(GTK_COMBO_BOX(compareChoosers[pane])) == page)
      pixbufview_set_pixbuf(PIXBUFVIEW(compareViews[pane]), previews[page].get());
}

GtkWidget* VL_GUI::ShownView() const {
  // The panes share one mode, zoom and position, so the first can stand for both.
  if (IsSideBySide()) return compareViews[0];
  const int page = gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook));
  // GTK gives -1 for a notebook without a current page; the first view is used then.
  return views[page < 0 ? 0 : page];
}

// Copies mode, zoom and offsets from one view to all the others, visible or not, so that switching
// pages or opening the panes keeps the position.
void VL_GUI::ShareView(GtkWidget* from) {
  PixbufView* source = PIXBUFVIEW(from);
  const bool fit = pixbufview_get_scaletofit(source);
  const double zoom = pixbufview_get_zoom(source);
  const int x = pixbufview_get_xoffset(source);
  const int y = pixbufview_get_yoffset(source);
  auto share = [&](GtkWidget* other) {
    // Views that do not exist yet are passed over, as is the source itself.
    if (!other || other == from) return;
    PixbufView* view = PIXBUFVIEW(other);
    pixbufview_set_scaletofit(view, fit);
    // In fit mode only the mode is passed on, not the source's zoom number.
    if (!fit) pixbufview_set_zoom(view, zoom);
    pixbufview_set_offsets(view, x, y);
    gtk_widget_queue_draw(other);
  };
  for (GtkWidget* other : views) share(other);
  for (GtkWidget* other : compareViews) share(other);
}

// Always works on the first page's view, even when another is on screen, and lets ShareView carry
// the result to the rest. Does nothing before that view exists.
void VL_GUI::BestFit() {
  if (!views[0]) return;
  pixbufview_set_scaletofit(PIXBUFVIEW(views[0]), true);
  pixbufview_set_offsets(PIXBUFVIEW(views[0]), 0, 0);
  gtk_widget_queue_draw(views[0]);
  ShareView(views[0]);
}

// Connected to each pane's view, so moving or zooming in one pane carries over to the other and to
// the pages.
void VL_GUI::OnViewChanged(GtkWidget* view, gpointer self) { static_cast<VL_GUI*>(self)->ShareView(view); }

void VL_GUI::OnBestFit(GtkMenuItem*, gpointer self) { static_cast<VL_GUI*>(self)->BestFit(); }

void VL_GUI::OnNormalSize(GtkMenuItem*, gpointer self) {
  // Acts on whichever view is on screen; a zoom of 1.0 is the 100 % of the menu text.
  pixbufview_zoom(PIXBUFVIEW(static_cast<VL_GUI*>(self)->ShownView()), 1.0);
}

void VL_GUI::OnZoomIn(GtkMenuItem*, gpointer self) {
  PixbufView* view = PIXBUFVIEW(static_cast<VL_GUI*>(self)->ShownView());
  // The step function only works out the next zoom from the current one, up for 1 and down for -1;
  // the outer call applies it.
  pixbufview_zoom(view, pixbufview_zoom_step(view, 1));
}

void VL_GUI::OnZoomOut(GtkMenuItem*, gpointer self) {
  PixbufView* view = PIXBUFVIEW(static_cast<VL_GUI*>(self)->ShownView());
  pixbufview_zoom(view, pixbufview_zoom_step(view, -1));
}

void VL_GUI::OnSideBySide(GtkMenuItem* item, gpointer self) {
  static_cast<VL_GUI*>(self)->ShowSideBySide(
      gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
}

// One handler serves both choosers and finds the pane by comparing widgets. With no entry chosen
// the index is -1 and the pane keeps its picture.
void VL_GUI::OnPaneChosen(GtkComboBox* chooser, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  const int page = gtk_combo_box_get_active(chooser);
  for (int pane = 0; pane < COMPARE_PANES; ++pane)
    if (gui->compareChoosers[pane] == GTK_WIDGET(chooser) && page >= 0)
      pixbufview_set_pixbuf(PIXBUFVIEW(gui->compareViews[pane]), gui->previews[page].get());
}

void VL_GUI::OnGamutWarning(GtkMenuItem* item, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  const bool shown = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  // Ends the call when the item merely repeats the current state, which saves an update of the
  // proof.
  if (shown == gui->gamutWarning) return;
  // Unlike the paper and intent choices below, this one is kept only in the member here and not
  // stored as a setting.
  gui->gamutWarning = shown;
  BusyScope busy(*gui, "Updating Proof...", false);
  gui->ShowNormalProof(busy.Get());
}

void VL_GUI::OnSimulatePaper(GtkMenuItem* item, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  const bool simulated = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  // AddViewMenu ticks the item to match the remembered choice, which can bring control here; the
  // values agree then, and nothing is stored or rendered.
  if (simulated == gui->IsPaperSimulated()) return;
  gui->guiSettings.SetInt("SimulatePaper", simulated);
  gui->StoreUISetting("SimulatePaper", simulated ? "1" : "0");
  BusyScope busy(*gui, "Updating Proof...", false);
  // The paper colour enters both proofs, so both are rendered again; the difference page is left
  // as it is.
  gui->RenderNormalProof(busy.Get());
  gui->RenderDeviceLinkProofAgain(busy.Get());
}

template <int intent>
void VL_GUI::OnProofIntent(GtkMenuItem* item, gpointer self) {
  auto* gui = static_cast<VL_GUI*>(self);
  // Changing a radio group notifies the item switched off as well as the one switched on. Going
  // from intent 0 to 2, the call for 0 finds its item inactive and stops here, and only the one
  // for 2 goes on. The second test stops the call made when AddViewMenu sets the remembered
  // intent.
  if (!gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) || gui->GetProofIntent() == intent) return;
  gui->guiSettings.SetInt("ProofIntent", intent);
  gui->StoreUISetting("ProofIntent", std::to_string(intent).c_str());
  BusyScope busy(*gui, "Updating Proof...", false);
  // The intent affects the normal proof and the difference measured against it, but not the
  // devicelink's own proof, which is not rendered again.
  gui->RenderNormalProof(busy.Get());
  gui->RenderDeviceLinkDifference(busy.Get());
}
