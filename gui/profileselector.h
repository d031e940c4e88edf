#pragma once
// ProfileSelector: a combo box of the ICC profiles the profile manager finds
// on its search path, restricted to one colour space and, optionally, without
// devicelinks, sorted by description from Z to A, with "Other..." last (it
// opens a file chooser). A profile set that is not on the list is appended
// after "Other...". The current file name is the widget's tooltip. "changed"
// is emitted when the user picks a profile (or picks "Other..."), never for
// changes made from code. Each entry's tooltip gives the profile's class,
// colour space and file.

#include <gtk/gtk.h>

class ProfileEntry;
class ProfileManager;

// Which group of the list a profile goes in (lower first), or below 0 to
// leave it out.
using ProfileRank = int (*)(ProfileEntry& entry);

#define PROFILESELECTOR_TYPE (profileselector_get_type())
#define PROFILESELECTOR(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), PROFILESELECTOR_TYPE, ProfileSelector))
#define IS_PROFILESELECTOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), PROFILESELECTOR_TYPE))

struct ProfileSelector {
  GtkBox parent;
};

struct ProfileSelectorClass {
  GtkBoxClass parent_class;
  void (*changed)(ProfileSelector* selector);
};

GType profileselector_get_type();

// A selector over `manager`'s profiles (not owned; it must outlive the
// widget) of colour space `colourSpace` (2 grey, 3 RGB, 4 CMYK, 0 any), with
// devicelinks only when `allowDeviceLinks`. The first profile listed is chosen.
GtkWidget* profileselector_new(ProfileManager* manager, int colourSpace, bool allowDeviceLinks);
// Makes `filename` (shortened against the search path; nullptr for none) the
// choice and shows it, appending it when it is not listed; one that cannot be
// opened is shown as "Please choose a valid ICC profile". Emits nothing.
void profileselector_set_profile(ProfileSelector* selector, const char* filename);
// The chosen file name, owned by the widget and valid until the choice
// changes; nullptr when none has been set.
const char* profileselector_get_filename(ProfileSelector* selector);
// Lists the profiles of another colour space (the alpha flag is ignored; 0 or
// the current space change nothing) and chooses the manager's enabled default
// profile for it when that is a file, else the first profile listed (when
// none is, the choice stays and nothing is shown). Emits nothing. Throws VL_Error("Image colourspace not
// yet handled...") for a space other than grey, RGB and CMYK.
void profileselector_set_colourspace(ProfileSelector* selector, int colourSpace);
// Lists only the profiles `rank` (nullptr: all) gives a group of 0 or more,
// by group and within it by description from Z to A, and chooses the first
// one as a new selector does. Emits nothing.
void profileselector_set_ranking(ProfileSelector* selector, ProfileRank rank);
// Shows "Embedded: " + `description` in place of the choice, which stays
// what profileselector_get_filename gives; nullptr shows the choice again.
// Emits nothing.
void profileselector_show_embedded(ProfileSelector* selector, const char* description);
// Lists the profiles again (after a search-path change), keeping and showing
// the current choice. Emits nothing.
void profileselector_refresh(ProfileSelector* selector);
