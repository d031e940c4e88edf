/*
 * Implements a GTK box holding a combo box from which the user picks an ICC profile. The manager's
 * profiles are filtered and sorted into an entry list, and the combo's rows mirror that list by
 * index, with one extra row at the end while an embedded profile is shown. Changes made from code
 * go through profileselector_set_profile with the combo's signal blocked, so they emit nothing. A
 * pick by the user arrives in OnComboChanged, which calls the same setter and then emits the
 * selector's own signal. Code that alters the entries must keep the rows in step, because row
 * numbers are used directly as entry indexes.
 */
#include "gui/profileselector.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/info_output.h"
#include "cms/profile.h"
#include "cms/profile_manager.h"
#include "gui/dialogs.h"
#include "gui/changed_signal.h"
#include "gui/glib_ptr.h"
#include "pipeline/image_source.h"

namespace {

constexpr const char* kOther = "Other...";
constexpr const char* kInvalid = "Please choose a valid ICC profile";
constexpr int kWidestText = 36;
constexpr const char* kEmbeddedTooltip =
    "The photograph's own profile is used; this choice is for photographs without one";

struct Entry {
  std::string filename;
  std::string description;
  std::string tooltip;  // what the entry is: class, colour space, file
};

// Lives in the private memory GObject allocates, so its constructor and destructor are run by hand
// in profileselector_init and profileselector_finalize. The manager is borrowed: it is not deleted
// here and must outlive the selector.
struct ProfileSelectorPrivate {
  GtkWidget* combo = nullptr;
  std::vector<Entry> entries;  // in menu order
  ProfileManager* manager = nullptr;
  // Zero lists profiles of every colour space.
  int colourspace = 0;
  bool allowdevicelinks = false;
  // A lower rank sorts earlier and a negative one leaves the profile out; without a function all
  // profiles rank 0.
  ProfileRank rank = nullptr;
  // The choice reported to callers. It can be set while no row is shown for it, as between the two
  // halves of a rebuild.
  std::optional<std::string> filename;
  int currentindex = -1;
  // Last entry right after BuildEntries, but not for good: profiles off the list are appended
  // behind it.
  int otherindex = -1;
  // Shown in place of the choice, as an extra last row, while set.
  std::optional<std::string> embedded;
};

enum { CHANGED, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

}  // namespace

G_DEFINE_TYPE_WITH_PRIVATE(ProfileSelector, profileselector, GTK_TYPE_BOX)

namespace {

void SetTooltip(GtkWidget* widget, const std::optional<std::string>& filename);

ProfileSelectorPrivate* Private(ProfileSelector* selector) {
  return static_cast<ProfileSelectorPrivate*>(profileselector_get_instance_private(selector));
}

const char* ClassName(cmsProfileClassSignature deviceclass) {
  switch (deviceclass) {
    case cmsSigOutputClass: return "output device (printer)";
    case cmsSigDisplayClass: return "display";
    case cmsSigInputClass: return "input device";
    case cmsSigColorSpaceClass: return "colour space";
    case cmsSigAbstractClass: return "abstract";
    case cmsSigLinkClass: return "devicelink";
    case cmsSigNamedColorClass: return "named colour";
    default: return "unknown";
  }
}

const char* SpaceName(int colourspace) {
  switch (colourspace) {
    case IS_TYPE_GREY: return "grey";
    case IS_TYPE_RGB: return "RGB";
    case IS_TYPE_CMYK: return "CMYK";
    default: return "other";
  }
}

// The file name is converted for display because tooltips must be UTF-8, which a file name on disk
// need not be.
std::string EntryTooltip(cmsProfileClassSignature deviceclass, int colourspace, const char* file) {
  std::string text = std::string("Class: ") + ClassName(deviceclass) + "\nColour space: " +
                     SpaceName(colourspace) + "\nFile: ";
  if (!file) return text + "none, built into LittleCMS";
  GText shown(g_filename_display_name(file));
  return text + shown.get();
}

bool Listed(const std::vector<Entry>& entries, const std::string& filename) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Entry& e) { return e.filename == filename; });
}

// Refills the entries from the manager and leaves the combo alone, so FillMenu has to follow
// before row numbers mean anything again.
void BuildEntries(ProfileSelectorPrivate* p) {
  p->entries.clear();
  std::vector<int> ranks;
  Trace() << "Building profile option list" << std::endl;
  for (ProfileEntry* profile = p->manager->FirstProfileEntry(); profile; profile = profile->Next()) {
    // The try sits inside the loop so that a profile that fails to open costs its own entry and
    // not the rest of the list.
    try {
      const std::string name = profile->GetName();
      // The first profile kept under a name wins; later ones of the same name would be
      // unreachable, since a choice is looked up by name.
      if (Listed(p->entries, name)) continue;
      if (p->colourspace != 0 && profile->GetColourSpace() != p->colourspace) continue;
      if (!p->allowdevicelinks && profile->IsDeviceLink()) continue;
      const int rank = p->rank ? p->rank(*profile) : 0;
      if (rank < 0) continue;
      // A profile gone since the list was made has no details to show.
      const char* description = profile->GetDescription();
      if (!description) continue;
      p->entries.push_back({name, description,
                            EntryTooltip(profile->GetDeviceClass(), profile->GetColourSpace(),
                                         profile->GetFilename())});
      // Added only once the entry is in, so that ranks and entries stay the same length and share
      // indexes.
      ranks.push_back(rank);
    } catch (const VL_Error& e) {
      std::cerr << "Error opening profile: " << e.what() << std::endl;
    }
  }
  Trace() << "Done" << std::endl;
  std::vector<std::size_t> order(p->entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indexes are sorted instead of the entries because ranks still follows the unsorted order.
  // Ranks of 2, 0 and 1, for example, give the order 1, 2, 0, and the entries are then moved out
  // in that sequence.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (ranks[a] != ranks[b]) return ranks[a] < ranks[b];
    return std::strcmp(p->entries[a].description.c_str(), p->entries[b].description.c_str()) > 0;
  });
  std::vector<Entry> sorted;
  for (std::size_t i : order) sorted.push_back(std::move(p->entries[i]));
  p->entries = std::move(sorted);
  // The row carries its label as filename too: OnComboChanged ignores entries with an empty
  // filename before it tests for this one.
  p->entries.push_back({kOther, kOther, "Choose a profile file that is not listed"});
  p->otherindex = static_cast<int>(p->entries.size()) - 1;
}

// The combo's popup menu, whose items are its rows in order; nullptr when
// the theme shows the rows as a list instead.
GtkWidget* PopupMenu(ProfileSelectorPrivate* p) {
  AtkObject* accessible = gtk_combo_box_get_popup_accessible(GTK_COMBO_BOX(p->combo));
  GtkWidget* popup = accessible && GTK_IS_ACCESSIBLE(accessible)
                         ? gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible))
                         : nullptr;
  return popup && GTK_IS_MENU(popup) ? popup : nullptr;
}

// Combo boxes have no tooltips of their own for their rows: each row's
// menu item gets its entry's.
void SetEntryTooltips(ProfileSelectorPrivate* p) {
  GtkWidget* menu = PopupMenu(p);
  if (!menu) return;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  std::size_t index = 0;
  for (GList* item = items; item; item = item->next, ++index) {
    const char* tooltip = index < p->entries.size() ? p->entries[index].tooltip.c_str()
                                                    : kEmbeddedTooltip;
    gtk_widget_set_tooltip_text(GTK_WIDGET(item->data), tooltip);
  }
  // Frees just the list; the items in it belong to the menu.
  g_list_free(items);
}

// Appends the rows in entry order, so row i shows entries[i]. With five entries these are rows 0
// to 4, and the embedded profile's row is 5.
void FillMenu(ProfileSelectorPrivate* p) {
  GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(p->combo);
  gtk_combo_box_text_remove_all(combo);
  for (const Entry& entry : p->entries) gtk_combo_box_text_append_text(combo, entry.description.c_str());
  if (p->embedded) gtk_combo_box_text_append_text(combo, p->embedded->c_str());
  SetEntryTooltips(p);
}

// Shows the embedded profile's row while there is one, else the choice.
void ShowChoice(ProfileSelectorPrivate* p) {
  // The embedded row's number is the entry count, one past the last entry. A current index of -1
  // leaves the combo with no active row.
  const int row = p->embedded ? static_cast<int>(p->entries.size()) : p->currentindex;
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->combo), row);
  if (p->embedded) {
    gtk_widget_set_tooltip_text(p->combo, kEmbeddedTooltip);
    return;
  }
  SetTooltip(p->combo, p->filename);
}

// Lists the profiles again, emitting nothing. With `keepchoice` the current
// choice is shown (and appended when it is no longer listed); otherwise no
// entry is shown until one is chosen, so that the menu never shows a profile
// other than the one the selector reports.
void Rebuild(ProfileSelector* selector, bool keepchoice) {
  ProfileSelectorPrivate* p = Private(selector);
  {
    // Emptying and refilling the combo can change its active row, which would otherwise reach
    // OnComboChanged as if the user had picked something.
    SignalBlock block(p->combo, selector);
    BuildEntries(p);
    FillMenu(p);
    // The old index referred to the previous list and could now point at a different profile.
    p->currentindex = -1;
    ShowChoice(p);
  }
  if (keepchoice && p->filename) {
    // Copied because the setter assigns to the very string this would otherwise point into.
    const std::string current = *p->filename;
    profileselector_set_profile(selector, current.c_str());
  }
}

// Chooses the first profile listed, when there is one.
void ChooseFirst(ProfileSelector* selector) {
  ProfileSelectorPrivate* p = Private(selector);
  // The index of "Other..." equals the number of profiles listed: with three profiles it is 3, and
  // with none it is 0 and there is nothing to choose.
  if (p->otherindex <= 0) return;
  const std::string first = p->entries.front().filename;
  profileselector_set_profile(selector, first.c_str());
}

// The entry for a profile off the list.
Entry Unlisted(ProfileManager* manager, const std::optional<std::string>& filename) {
  // Starts as the invalid-profile placeholder, which stays when the manager returns nothing or
  // throws, so the caller gets an entry to show in each case.
  Entry entry{filename.value_or(""), kInvalid, kInvalid};
  try {
    if (std::unique_ptr<CMSProfile> profile = manager->OpenProfile(filename ? filename->c_str() : nullptr)) {
      entry.description = profile->GetDescription();
      entry.tooltip = EntryTooltip(cmsGetDeviceClass(profile->Handle()), profile->GetColourSpace(),
                                   profile->GetFilename());
    }
  } catch (const VL_Error& e) {
    std::cerr << "Profile Selector: " << e.what() << std::endl;
  }
  return entry;
}

void SetTooltip(GtkWidget* widget, const std::optional<std::string>& filename) {
  if (!filename) {
    gtk_widget_set_tooltip_text(widget, nullptr);
    return;
  }
  // Tries the locale's encoding first; when that conversion fails, invalid bytes are replaced so
  // that GTK still receives valid UTF-8.
  GText utf8(g_locale_to_utf8(filename->c_str(), -1, nullptr, nullptr, nullptr));
  if (!utf8) utf8.reset(g_utf8_make_valid(filename->c_str(), -1));
  gtk_widget_set_tooltip_text(widget, utf8.get());
}

// The combo's "changed": the user picked an entry (changes from code arrive
// blocked).
void OnComboChanged(GtkComboBox* combo, gpointer data) {
  ProfileSelector* selector = PROFILESELECTOR(data);
  ProfileSelectorPrivate* p = Private(selector);
  const int index = gtk_combo_box_get_active(combo);
  // The embedded profile's row is no choice.
  if (index < 0 || index >= static_cast<int>(p->entries.size())) return;
  // A row made for a missing choice has no file behind it, so picking it changes nothing and emits
  // nothing.
  if (p->entries[index].filename.empty()) return;
  // "Other..." is an action and not a profile. The combo already shows it as active here, so both
  // outcomes of the dialog call the setter to move the display to a real choice.
  if (index == p->otherindex) {
    if (std::optional<std::string> chosen =
            FileOpenDialog("Choose ICC Profile...", nullptr, nullptr, false)) {
      profileselector_set_profile(selector, chosen->c_str());
    } else {
      // Cancelled: show the previous choice again.
      const std::optional<std::string> previous = p->filename;
      profileselector_set_profile(selector, previous ? previous->c_str() : nullptr);
    }
  } else {
    // After a rebuild the index is -1, so the first pick counts even if it names the profile
    // already reported.
    if (index == p->currentindex) return;
    const std::string filename = p->entries[index].filename;
    profileselector_set_profile(selector, filename.c_str());
  }
  // Emitted after the setter has run, so handlers that ask for the filename get the new one.
  g_signal_emit(selector, signals[CHANGED], 0);
}

void profileselector_finalize(GObject* object) {
  // Only the destructor is called, as GObject frees the memory itself. It must run before the
  // parent's finalize, after which the instance is no longer to be touched.
  Private(PROFILESELECTOR(object))->~ProfileSelectorPrivate();
  G_OBJECT_CLASS(profileselector_parent_class)->finalize(object);
}

}  // namespace

static void profileselector_class_init(ProfileSelectorClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = profileselector_finalize;
  signals[CHANGED] = NewChangedSignal(klass, G_STRUCT_OFFSET(ProfileSelectorClass, changed));
}

static void profileselector_init(ProfileSelector* selector) {
  // GObject hands over zeroed memory, not a constructed object; the strings, the vector and the -1
  // defaults need the constructor.
  new (Private(selector)) ProfileSelectorPrivate();
  gtk_orientable_set_orientation(GTK_ORIENTABLE(selector), GTK_ORIENTATION_VERTICAL);
}

// The manager, filters and combo must be set before Rebuild, which uses them all. The first listed
// profile is chosen without a signal, so callers read the initial choice themselves. The returned
// widget has a floating reference, taken over by the container it is added to.
GtkWidget* profileselector_new(ProfileManager* manager, int colourSpace, bool allowDeviceLinks) {
  ProfileSelector* selector = PROFILESELECTOR(g_object_new(PROFILESELECTOR_TYPE, nullptr));
  ProfileSelectorPrivate* p = Private(selector);
  p->manager = manager;
  p->colourspace = colourSpace;
  p->allowdevicelinks = allowDeviceLinks;
  p->combo = gtk_combo_box_text_new();
  // Descriptions run long (and an embedded one may be anything): they are
  // cut short rather than widening the window.
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(p->combo));
  for (GList* cell = cells; cell; cell = cell->next)
    if (GTK_IS_CELL_RENDERER_TEXT(cell->data))
      g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, "max-width-chars", kWidestText, nullptr);
  g_list_free(cells);
  gtk_box_pack_start(GTK_BOX(selector), p->combo, TRUE, TRUE, 0);
  gtk_widget_show(p->combo);
  g_signal_connect(p->combo, "changed", G_CALLBACK(OnComboChanged), selector);
  Rebuild(selector, false);
  ChooseFirst(selector);
  return GTK_WIDGET(selector);
}

// Records the choice, finds or appends its row and shows it, emitting nothing. While an embedded
// profile is shown the choice is stored all the same, but the embedded row stays active.
void profileselector_set_profile(ProfileSelector* selector, const char* filename) {
  g_return_if_fail(IS_PROFILESELECTOR(selector));
  ProfileSelectorPrivate* p = Private(selector);
  if (filename)
    p->filename = p->manager->MakeRelative(filename);
  else
    p->filename.reset();
  // Rows are matched against the name MakeRelative returned, not the string passed in.
  const std::string key = p->filename.value_or("");

  SignalBlock block(p->combo, selector);
  // Without a filename no row matches, not even one whose filename is empty, so a placeholder row
  // is appended.
  auto found = std::find_if(p->entries.begin(), p->entries.end(),
                            [&](const Entry& e) { return p->filename && e.filename == key; });
  if (found != p->entries.end()) {
    p->currentindex = static_cast<int>(found - p->entries.begin());
  } else {
    // Inserted ahead of the embedded profile's row, which stays last.
    p->entries.push_back(Unlisted(p->manager, p->filename));
    // With four profiles and "Other..." there are five entries, so the new one becomes row 5 and
    // an embedded row moves from 5 to 6.
    p->currentindex = static_cast<int>(p->entries.size()) - 1;
    gtk_combo_box_text_insert_text(GTK_COMBO_BOX_TEXT(p->combo), p->currentindex,
                                   p->entries.back().description.c_str());
    SetEntryTooltips(p);
  }
  ShowChoice(p);
}

// The pointer refers to the selector's own string and holds only until the choice is next set;
// copy it to keep it. It names the selector's choice even while the embedded profile's row is
// shown.
const char* profileselector_get_filename(ProfileSelector* selector) {
  g_return_val_if_fail(IS_PROFILESELECTOR(selector), nullptr);
  const std::optional<std::string>& filename = Private(selector)->filename;
  return filename ? filename->c_str() : nullptr;
}

void profileselector_set_colourspace(ProfileSelector* selector, int colourSpace) {
  g_return_if_fail(IS_PROFILESELECTOR(selector));
  ProfileSelectorPrivate* p = Private(selector);
  // The alpha flag is dropped first, so a photograph with alpha does not count as a change from
  // the same space without it, and the current choice survives.
  colourSpace &= ~IS_TYPE_ALPHA;
  if (colourSpace == 0 || colourSpace == p->colourspace) return;
  p->colourspace = colourSpace;
  Rebuild(selector, false);
  std::unique_ptr<CMSProfile> profile = p->manager->OpenDefaultProfile(colourSpace);
  // Without a default of its own the new space starts at its first profile,
  // so that the choice is one of that space and the menu shows it.
  if (profile && profile->GetFilename())
    profileselector_set_profile(selector, profile->GetFilename());
  else
    ChooseFirst(selector);
}

// Does not keep the earlier choice: the list is rebuilt under the new ranks and its first profile
// is chosen, without a signal.
void profileselector_set_ranking(ProfileSelector* selector, ProfileRank rank) {
  g_return_if_fail(IS_PROFILESELECTOR(selector));
  Private(selector)->rank = rank;
  Rebuild(selector, false);
  ChooseFirst(selector);
}

void profileselector_show_embedded(ProfileSelector* selector, const char* description) {
  g_return_if_fail(IS_PROFILESELECTOR(selector));
  ProfileSelectorPrivate* p = Private(selector);
  SignalBlock block(p->combo, selector);
  GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(p->combo);
  // The old row must go before the text is reset, since that text is what tells that the row
  // exists. Its number is still the entry count because the setter inserts new rows ahead of it.
  if (p->embedded) gtk_combo_box_text_remove(combo, static_cast<int>(p->entries.size()));
  p->embedded.reset();
  if (description) {
    // Descriptions come from files: GTK takes UTF-8 only.
    GText valid(g_utf8_make_valid(description, -1));
    p->embedded = std::string("Embedded: ") + valid.get();
    gtk_combo_box_text_append_text(combo, p->embedded->c_str());
    SetEntryTooltips(p);
  }
  // With a null description this brings back the selector's own choice, which was kept all along.
  ShowChoice(p);
}

// For when the manager's profiles have changed. A chosen profile that is off the new list is
// appended again by the setter, so the reported choice stays and no signal is emitted.
void profileselector_refresh(ProfileSelector* selector) {
  g_return_if_fail(IS_PROFILESELECTOR(selector));
  Rebuild(selector, true);
}
