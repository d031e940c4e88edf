#pragma once
// The difference map drawn for the window: a heat map of ΔE2000 over a
// faint grey copy of the picture, and the colour scale its legend shows.

#include <array>
#include <optional>
#include <span>

#include "pipeline/difference_figures.h"
#include "pipeline/image_source.h"
#include "gui/pixbuf_convert.h"

class Progress;

// A point of the colour scale: at `deltae` the heat colour (0..255) lies
// over the grey with `opacity` (0..1); between points both follow linearly,
// above the last they stay.
struct DifferenceStop {
  double deltae;
  std::array<int, 3> colour;
  double opacity;
};
// The scale, by ascending ΔE: 0, 1, 2, 5 and 10.
std::span<const DifferenceStop> difference_scale();
// The grey (0..255) a map pixel of lightness `lightness` (its
// DIFFERENCE_LIGHTNESS sample) is drawn with: light and of low contrast, so
// that the heat colours stand out.
int difference_grey(ISSample lightness);
// The colour a pixel is drawn with for a difference of `deltae` over `grey`.
std::array<int, 3> difference_colour(double deltae, int grey);

// Reads every row of the map `map` (borrowed, may be null) in ascending
// order into an RGB pixbuf of the heat map and into `figures` (with the
// map's ink maxima once the last row is read); `progress`
// (borrowed, may be null) hears about every hundredth row and may cancel.
// Returns null for a null map or one of another layout, a failed
// allocation or a cancel. Exceptions from the map's GetRow pass through.
PixbufPtr pixbuf_from_difference_map(ImageSource_ColourDifference* map, DifferenceFigures& figures,
                                     Progress* progress);
