#include "gui/difference_pixbuf.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/progress.h"
#include "pipeline/colour_difference.h"

namespace {

// Cool colours below 2, where a difference is hard to see even side by side,
// warm ones above; transparent at 0, so that where the roads agree only the
// picture shows.
constexpr DifferenceStop kScale[] = {
    {0.0, {49, 130, 189}, 0.0},  {1.0, {49, 130, 189}, 0.55}, {2.0, {35, 160, 80}, 0.75},
    {5.0, {245, 130, 20}, 0.85}, {10.0, {205, 20, 30}, 0.92},
};

double Mix(double a, double b, double t) { return a + (b - a) * t; }

// The heat colour and its opacity at `deltae`.
DifferenceStop Heat(double deltae) {
  const DifferenceStop* last = std::end(kScale) - 1;
  if (deltae <= kScale[0].deltae) return kScale[0];
  if (deltae >= last->deltae) return *last;
  const DifferenceStop* above = std::upper_bound(
      std::begin(kScale), std::end(kScale), deltae,
      [](double value, const DifferenceStop& stop) { return value < stop.deltae; });
  const DifferenceStop* below = above - 1;
  const double t = (deltae - below->deltae) / (above->deltae - below->deltae);
  DifferenceStop heat{deltae, {}, Mix(below->opacity, above->opacity, t)};
  for (int c = 0; c < 3; ++c) heat.colour[c] = static_cast<int>(std::lround(Mix(below->colour[c], above->colour[c], t)));
  return heat;
}

std::array<int, 3> Over(const DifferenceStop& heat, int grey) {
  std::array<int, 3> colour;
  for (int c = 0; c < 3; ++c) colour[c] = static_cast<int>(Mix(grey, heat.colour[c], heat.opacity) + 0.5);
  return colour;
}

}  // namespace

std::span<const DifferenceStop> difference_scale() { return kScale; }

int difference_grey(ISSample lightness) { return 135 + (115 * lightness + 32767) / 65535; }

std::array<int, 3> difference_colour(double deltae, int grey) { return Over(Heat(deltae), grey); }

PixbufPtr pixbuf_from_difference_map(ImageSource_ColourDifference* map, DifferenceFigures& figures,
                                     Progress* progress) {
  if (!map || map->type != IS_TYPE_NULL || map->samplesperpixel != DIFFERENCE_SAMPLES) return nullptr;
  const int width = map->width;
  const int height = map->height;
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  if (!pixbuf) return nullptr;

  // Every map value above the scale's end is drawn as the end.
  const int top = static_cast<int>(kScale[std::size(kScale) - 1].deltae * DIFFERENCE_UNITS);
  std::vector<DifferenceStop> heat(static_cast<std::size_t>(top) + 1);
  for (int value = 0; value <= top; ++value) heat[value] = Heat(double(value) / DIFFERENCE_UNITS);

  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const std::size_t rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const int step = std::max(1, height / 100);
  for (int y = 0; y < height; ++y) {
    const ISSample* row = map->GetRow(y);
    figures.Add(row, width);
    guchar* out = pixels + y * rowstride;
    for (int x = 0; x < width; ++x, row += DIFFERENCE_SAMPLES, out += 3) {
      const std::array<int, 3> colour =
          Over(heat[std::min<int>(row[DIFFERENCE_DELTAE], top)], difference_grey(row[DIFFERENCE_LIGHTNESS]));
      for (int c = 0; c < 3; ++c) out[c] = static_cast<guchar>(colour[c]);
    }
    if (progress && y % step == 0 && !progress->DoProgress(y, height)) return nullptr;
  }
  figures.SetLargestInk(map->LargestInk());
  return pixbuf;
}
