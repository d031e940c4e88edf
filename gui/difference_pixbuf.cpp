/*
 * Turns a colour difference map into a compact raster and the raster into an RGB heat map over
 * grey. Reading happens once, row by row; drawing needs only the raster and a scale end, so it can
 * be repeated. Colours are defined on the fixed default scale, and another end is handled by
 * rescaling the difference before the lookup. Single colours and whole pictures go through the
 * same integer inks, which keeps the legend and the map in agreement.
 */
#include "gui/difference_pixbuf.h"

#include <algorithm>
#include <cmath>

#include "base/progress.h"
#include "pipeline/colour_difference.h"
#include "pipeline/worker_pool.h"

namespace {

// Cool colours below 2, where a difference is hard to see even side by side,
// warm ones above; transparent at 0, so that where the roads agree only the
// picture shows. At most two thirds opaque: the picture's grey keeps a third
// of its contrast under the most saturated heat.
constexpr DifferenceStop kScale[] = {
    {0.0, {49, 130, 189}, 0.0},  {1.0, {49, 130, 189}, 0.45}, {2.0, {35, 160, 80}, 0.55},
    {5.0, {245, 130, 20}, 0.62}, {10.0, {205, 20, 30}, 0.66},
};

// Linear from a at t = 0 to b at t = 1.
double Mix(double a, double b, double t) { return a + (b - a) * t; }

// The heat colour and its opacity at `deltae` on the default scale.
DifferenceStop Heat(double deltae) {
  const DifferenceStop* last = std::end(kScale) - 1;
  if (deltae <= kScale[0].deltae) return kScale[0];
  if (deltae >= last->deltae) return *last;
  // The two returns above leave a value strictly inside the scale, so a stop above and one below
  // both exist and the division is by a positive gap. Exactly 2 finds the stop at 5 and gives t =
  // 0; 3.5 gives t = 0.5, colour {140, 145, 50} and opacity 0.585.
  const DifferenceStop* above = std::upper_bound(
      std::begin(kScale), std::end(kScale), deltae,
      [](double value, const DifferenceStop& stop) { return value < stop.deltae; });
  const DifferenceStop* below = above - 1;
  const double t = (deltae - below->deltae) / (above->deltae - below->deltae);
  DifferenceStop heat{deltae, {}, Mix(below->opacity, above->opacity, t)};
  for (int c = 0; c < 3; ++c) heat.colour[c] = static_cast<int>(std::lround(Mix(below->colour[c], above->colour[c], t)));
  return heat;
}

// A heat colour ready to lay over a grey in integers: colour times opacity
// and the grey's share, both in 256ths.
struct Ink {
  // Holds colour times alpha plus 128, half of the divisor 256, so that the shift after blending
  // rounds to nearest.
  int premultiplied[3];
  int keep;
};

Ink MakeInk(double deltae, double top) {
  // Moves the difference to the default scale: 10 on a scale ending at 20 is looked up as 5. Its
  // opacity 0.62 becomes alpha 159 and keep 97. `top` must not be 0.
  const DifferenceStop heat = Heat(deltae * kDifferenceDefaultTop / top);
  const int alpha = static_cast<int>(std::lround(heat.opacity * 256));
  Ink ink{{}, 256 - alpha};
  for (int c = 0; c < 3; ++c) ink.premultiplied[c] = heat.colour[c] * alpha + 128;
  return ink;
}

std::array<int, 3> Over(const Ink& ink, int grey) {
  std::array<int, 3> colour;
  // The two weights add up to 256, so a grey and colours within 0..255 give at most (255 * 256 +
  // 128) >> 8 = 255. Red 245 at alpha 159 over grey 193 gives (193 * 97 + 39083) >> 8 = 225.
  for (int c = 0; c < 3; ++c) colour[c] = (grey * ink.keep + ink.premultiplied[c]) >> 8;
  return colour;
}

}  // namespace

std::vector<DifferenceStop> difference_scale(double top) {
  std::vector<DifferenceStop> scale(std::begin(kScale), std::end(kScale));
  // Only the positions move, colours and opacities stay: an end of 5 gives 0, 0.5, 1, 2.5 and 5.
  for (DifferenceStop& stop : scale) stop.deltae *= top / kDifferenceDefaultTop;
  return scale;
}

// Maps 0..65535 to 135..250, rounded to nearest; 32768 gives 193.
int difference_grey(ISSample lightness) { return 135 + (115 * lightness + 32767) / 65535; }

std::array<int, 3> difference_colour(double deltae, int grey, double top) {
  return Over(MakeInk(deltae, top), grey);
}

bool difference_raster_read(ImageSource_ColourDifference* map, DifferenceRaster& raster,
                            DifferenceFigures& figures, Progress* progress) {
  if (!map || map->type != IS_TYPE_NULL || map->samplesperpixel != DIFFERENCE_SAMPLES) return false;
  const int width = map->width;
  const int height = map->height;
  // Widened before multiplying, so that a large picture does not overflow int.
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  raster = DifferenceRaster{};
  try {
    raster.deltae.resize(pixels);
    raster.grey.resize(pixels);
  } catch (const std::bad_alloc&) {
    raster = DifferenceRaster{};
    return false;
  }
  // At least 1, since it is a divisor below; 250 rows report every second row.
  const int step = std::max(1, height / 100);
  for (int y = 0; y < height; ++y) {
    const ISSample* row = map->GetRow(y);
    // Rows are added as they are read, so after a cancel `figures` holds a partial count and must
    // not be reused for another read.
    figures.Add(row, width);
    const std::size_t at = static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x, row += DIFFERENCE_SAMPLES) {
      raster.deltae[at + x] = row[DIFFERENCE_DELTAE];
      raster.grey[at + x] = static_cast<std::uint8_t>(difference_grey(row[DIFFERENCE_LIGHTNESS]));
    }
    if (progress && y % step == 0 && !progress->DoProgress(y, height)) {
      raster = DifferenceRaster{};
      return false;
    }
  }
  // The size is set only after the last row, so a raster left by a cancel or an exception counts
  // as empty and draws no pixbuf.
  raster.width = width;
  raster.height = height;
  raster.percentile95 = figures.Percentile95();
  figures.SetLargestInk(map->LargestInk());
  return true;
}

PixbufPtr pixbuf_from_difference_raster(const DifferenceRaster& raster, double top) {
  if (raster.width < 1 || raster.height < 1) return nullptr;
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, raster.width, raster.height));
  if (!pixbuf) return nullptr;

  // Every map value above the scale's end is drawn as the end.
  const int end = std::max(1, static_cast<int>(std::lround(top * DIFFERENCE_UNITS)));
  // One ink for each map value up to the end, so the loop over the pixels needs no floating point
  // or scale lookup.
  std::vector<Ink> inks(static_cast<std::size_t>(end) + 1);
  for (int value = 0; value <= end; ++value) inks[value] = MakeInk(double(value) / DIFFERENCE_UNITS, top);

  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  // Rows of a pixbuf may be padded, so they are stepped by the rowstride and not by three times
  // the width.
  const std::size_t rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const int width = raster.width;
  constexpr int kBand = 64;  // rows per job
  WorkerPool pool(imagesource_worker_threads());
  // Rounded up to cover a short last band: 130 rows make 3 jobs, the last with rows 128 and 129.
  // Bands write separate rows and only read the inks and the raster, so they need no lock.
  pool.Run((raster.height + kBand - 1) / kBand, [&](int band) {
    const int last = std::min(raster.height, (band + 1) * kBand);
    for (int y = band * kBand; y < last; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * width;
      const std::uint16_t* deltae = raster.deltae.data() + at;
      const std::uint8_t* grey = raster.grey.data() + at;
      guchar* out = pixels + y * rowstride;
      for (int x = 0; x < width; ++x, out += 3) {
        // The clamp also keeps the index inside the table, as map values may exceed the scale's
        // end.
        const Ink& ink = inks[std::min<int>(deltae[x], end)];
        const int kept = grey[x] * ink.keep;
        for (int c = 0; c < 3; ++c) out[c] = static_cast<guchar>((kept + ink.premultiplied[c]) >> 8);
      }
    }
  });
  return pixbuf;
}
