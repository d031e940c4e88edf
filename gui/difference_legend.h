#pragma once
// The legend of the difference page: the colour scale of the heat map with
// its marks 0, 1, 2, 5 and 10 (and more), drawn as the map draws them over
// the picture's grey.

#include <gtk/gtk.h>

// A new drawing area showing the legend; it asks for its natural size.
GtkWidget* difference_legend_new();
