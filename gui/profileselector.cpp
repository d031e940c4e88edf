#include "gui/profileselector.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cms/profile.h"
#include "cms/profile_manager.h"
#include "gui/dialogs.h"
#include "gui/changed_signal.h"
#include "gui/glib_ptr.h"
#include "pipeline/image_source.h"

namespace {

constexpr const char* kOther = "Other...";
constexpr const char* kInvalid = "Please choose a valid ICC profile";

struct Entry {
  std::string filename;
  std::string description;
};

struct ProfileSelectorPrivate {
  GtkWidget* combo = nullptr;
  std::vector<Entry> entries;  // in menu order
  ProfileManager* manager = nullptr;
  int colourspace = 0;
  bool allowdevicelinks = false;
  std::optional<std::string> filename;
  int currentindex = -1;
  int otherindex = -1;
};

enum { CHANGED, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

}  // namespace

G_DEFINE_TYPE_WITH_PRIVATE(ProfileSelector, profileselector, GTK_TYPE_BOX)

namespace {

ProfileSelectorPrivate* Private(ProfileSelector* selector) {
  return static_cast<ProfileSelectorPrivate*>(profileselector_get_instance_private(selector));
}

bool Listed(const std::vector<Entry>& entries, const std::string& filename) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Entry& e) { return e.filename == filename; });
}

void BuildEntries(ProfileSelectorPrivate* p) {
  p->entries.clear();
  std::cerr << "Building profile option list" << std::endl;
  for (ProfileEntry* profile = p->manager->FirstProfileEntry(); profile; profile = profile->Next()) {
    try {
      const std::string name = profile->GetName();
      if (Listed(p->entries, name)) continue;
      if (p->colourspace != 0 && profile->GetColourSpace() != p->colourspace) continue;
      if (!p->allowdevicelinks && profile->IsDeviceLink()) continue;
      // A profile gone since the list was made has no details to show.
      const char* description = profile->GetDescription();
      if (!description) continue;
      p->entries.push_back({name, description});
    } catch (const VL_Error& e) {
      std::cerr << "Error opening profile: " << e.what() << std::endl;
    }
  }
  std::cerr << "Done" << std::endl;
  std::stable_sort(p->entries.begin(), p->entries.end(), [](const Entry& a, const Entry& b) {
    return std::strcmp(a.description.c_str(), b.description.c_str()) > 0;
  });
  p->entries.push_back({kOther, kOther});
  p->otherindex = static_cast<int>(p->entries.size()) - 1;
}

void FillMenu(ProfileSelectorPrivate* p) {
  GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(p->combo);
  gtk_combo_box_text_remove_all(combo);
  for (const Entry& entry : p->entries) gtk_combo_box_text_append_text(combo, entry.description.c_str());
}

// Lists the profiles again, emitting nothing. With `keepchoice` the current
// choice is shown (and appended when it is no longer listed); otherwise no
// entry is shown until one is chosen, so that the menu never shows a profile
// other than the one the selector reports.
void Rebuild(ProfileSelector* selector, bool keepchoice) {
  ProfileSelectorPrivate* p = Private(selector);
  {
    SignalBlock block(p->combo, selector);
    BuildEntries(p);
    FillMenu(p);
    gtk_combo_box_set_active(GTK_COMBO_BOX(p->combo), -1);
    p->currentindex = -1;
  }
  if (keepchoice && p->filename) {
    const std::string current = *p->filename;
    profileselector_set_profile(selector, current.c_str());
  }
}

// Chooses the first profile listed, when there is one.
void ChooseFirst(ProfileSelector* selector) {
  ProfileSelectorPrivate* p = Private(selector);
  if (p->otherindex <= 0) return;
  const std::string first = p->entries.front().filename;
  profileselector_set_profile(selector, first.c_str());
}

std::string Description(ProfileManager* manager, const std::optional<std::string>& filename) {
  try {
    if (std::unique_ptr<CMSProfile> profile = manager->OpenProfile(filename ? filename->c_str() : nullptr))
      return profile->GetDescription();
  } catch (const VL_Error& e) {
    std::cerr << "Profile Selector: " << e.what() << std::endl;
  }
  return kInvalid;
}

void SetTooltip(GtkWidget* widget, const std::optional<std::string>& filename) {
  if (!filename) {
    gtk_widget_set_tooltip_text(widget, nullptr);
    return;
  }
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
  if (index < 0 || index >= static_cast<int>(p->entries.size())) return;
  if (p->entries[index].filename.empty()) return;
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
    if (index == p->currentindex) return;
    const std::string filename = p->entries[index].filename;
    profileselector_set_profile(selector, filename.c_str());
  }
  g_signal_emit(selector, signals[CHANGED], 0);
}

void profileselector_finalize(GObject* object) {
  Private(PROFILESELECTOR(object))->~ProfileSelectorPrivate();
  G_OBJECT_CLASS(profileselector_parent_class)->finalize(object);
}

}  // namespace

static void profileselector_class_init(ProfileSelectorClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = profileselector_finalize;
  signals[CHANGED] = NewChangedSignal(klass, G_STRUCT_OFFSET(ProfileSelectorClass, changed));
}

static void profileselector_init(ProfileSelector* selector) {
  new (Private(selector)) ProfileSelectorPrivate();
  gtk_orientable_set_orientation(GTK_ORIENTABLE(selector), GTK_ORIENTATION_VERTICAL);
}

GtkWidget* profileselector_new(ProfileManager* manager, int colourSpace, bool allowDeviceLinks) {
  ProfileSelector* selector = PROFILESELECTOR(g_object_new(PROFILESELECTOR_TYPE, nullptr));
  ProfileSelectorPrivate* p = Private(selector);
  p->manager = manager;
  p->colourspace = colourSpace;
  p->allowdevicelinks = allowDeviceLinks;
  p->combo = gtk_combo_box_text_new();
  gtk_box_pack_start(GTK_BOX(selector), p->combo, TRUE, TRUE, 0);
  gtk_widget_show(p->combo);
  g_signal_connect(p->combo, "changed", G_CALLBACK(OnComboChanged), selector);
  Rebuild(selector, false);
  ChooseFirst(selector);
  return GTK_WIDGET(selector);
}

void profileselector_set_profile(ProfileSelector* selector, const char* filename) {
  g_return_if_fail(IS_PROFILESELECTOR(selector));
  ProfileSelectorPrivate* p = Private(selector);
  if (filename)
    p->filename = p->manager->MakeRelative(filename);
  else
    p->filename.reset();
  const std::string description = Description(p->manager, p->filename);
  const std::string key = p->filename.value_or("");

  SignalBlock block(p->combo, selector);
  auto found = std::find_if(p->entries.begin(), p->entries.end(),
                            [&](const Entry& e) { return p->filename && e.filename == key; });
  if (found != p->entries.end()) {
    p->currentindex = static_cast<int>(found - p->entries.begin());
  } else {
    p->entries.push_back({key, description});
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(p->combo), description.c_str());
    p->currentindex = static_cast<int>(p->entries.size()) - 1;
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->combo), p->currentindex);
  SetTooltip(p->combo, p->filename);
}

const char* profileselector_get_filename(ProfileSelector* selector) {
  g_return_val_if_fail(IS_PROFILESELECTOR(selector), nullptr);
  const std::optional<std::string>& filename = Private(selector)->filename;
  return filename ? filename->c_str() : nullptr;
}

void profileselector_set_colourspace(ProfileSelector* selector, int colourSpace) {
  g_return_if_fail(IS_PROFILESELECTOR(selector));
  ProfileSelectorPrivate* p = Private(selector);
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

void profileselector_refresh(ProfileSelector* selector) {
  g_return_if_fail(IS_PROFILESELECTOR(selector));
  Rebuild(selector, true);
}
