#pragma once
// The difference map drawn for the window: a heat map of ΔE2000 over a
// faint grey copy of the picture, and the colour scale its legend shows.
// The map is read once into a raster; the heat map is drawn from it at any
// scale, so that choosing another scale costs no second comparison.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pipeline/difference_figures.h"
#include "pipeline/image_source.h"
#include "gui/pixbuf_convert.h"

class Progress;

// A point of the colour scale: at `deltae` the heat colour (0..255) lies
// over the grey with `opacity` (0..1); between points both follow linearly,
// above the last they stay. The opacity stays well below 1 so that the
// picture still shows where the map is saturated.
struct DifferenceStop {
  double deltae;
  std::array<int, 3> colour;
  double opacity;
};
// The scale ending at `top` ΔE, by ascending ΔE: 0, 1, 2, 5 and 10 for the
// default 10, each point moved in proportion for another end.
inline constexpr double kDifferenceDefaultTop = 10.0;
std::vector<DifferenceStop> difference_scale(double top = kDifferenceDefaultTop);
// The grey (0..255) a map pixel of lightness `lightness` (its
// DIFFERENCE_LIGHTNESS sample) is drawn with: light and of low contrast, so
// that the heat colours stand out.
int difference_grey(ISSample lightness);
// The colour a pixel is drawn with for a difference of `deltae` over `grey`
// on the scale ending at `top`.
std::array<int, 3> difference_colour(double deltae, int grey, double top = kDifferenceDefaultTop);

// A map as read: per pixel its ΔE in map units and its grey, and the 95th
// percentile of its ΔE, to which a scale can be fitted.
struct DifferenceRaster {
  int width = 0;
  int height = 0;
  double percentile95 = 0;
  std::vector<std::uint16_t> deltae;
  std::vector<std::uint8_t> grey;
};

// Reads every row of the map `map` (borrowed, may be null) in ascending
// order into `raster` and `figures` (which should be fresh) (with the map's ink maxima once the last
// row is read); `progress` (borrowed, may be null) hears about every
// hundredth row and may cancel. False for a null map or one of another
// layout, a failed allocation or a cancel. Exceptions from the map's GetRow
// pass through.
bool difference_raster_read(ImageSource_ColourDifference* map, DifferenceRaster& raster,
                            DifferenceFigures& figures, Progress* progress);
// The heat map of `raster` on the scale ending at `top` ΔE, as an RGB pixbuf
// (null for an empty raster or a failed allocation). Rows are drawn by the
// pipeline's worker threads.
PixbufPtr pixbuf_from_difference_raster(const DifferenceRaster& raster, double top);
