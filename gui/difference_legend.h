#pragma once
// The legend of the difference page: the colour scale of the heat map with
// its marks (0, 1, 2, 5 and 10 and more on the default scale), drawn as the
// map draws them over the picture's grey.

#include <gtk/gtk.h>

// A new drawing area showing the legend; it asks for its natural size.
GtkWidget* difference_legend_new();
// The scale the legend shows: the one ending at `top` ΔE (the default's
// until set). The legend asks for its new size and redraws, and its
// accessible description names the marks ("ΔE2000: 0, 1, 2, 5, 10+").
void difference_legend_set_top(GtkWidget* legend, double top);
