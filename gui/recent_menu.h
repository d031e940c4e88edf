#pragma once
// File > Open Recent: the photographs this program opened, as the desktop's
// recent-files list (GtkRecentManager) keeps them.

#include <string>

#include <gtk/gtk.h>

// Adds `filename` (a local file) to the recent list as opened by vellumine.
void recent_photo_add(const char* filename);

// A menu of the recent photographs, newest first: items vellumine added whose
// type one of its loaders reads, still on disk. Its "item-activated" signal
// gives the chosen item (gtk_recent_chooser_get_current_uri).
GtkWidget* recent_photo_menu_new();

// The local file name of the menu's chosen item ("" for none).
std::string recent_photo_menu_chosen(GtkRecentChooser* menu);
