/*
 * Builds a histogram with one bin per map value, plus a running pixel count and sum, and derives
 * the figures from them on request. The mean needs only the sum and count, while the percentile,
 * maximum and share above 2 scan the bins, so their cost does not grow with the image. The
 * function at the end drives a full pass and takes the ink maxima only after the last row, because
 * they rise as rows are read.
 */
#include "pipeline/difference_figures.h"

#include <algorithm>
#include <cstdio>

#include "base/progress.h"
#include "pipeline/colour_difference.h"

DifferenceFigures::DifferenceFigures() : counts(65536, 0) {}

void DifferenceFigures::Add(const ISSample* row, int pixels) {
  for (int p = 0; p < pixels; ++p) {
    const ISSample value = row[static_cast<std::size_t>(p) * DIFFERENCE_SAMPLES + DIFFERENCE_DELTAE];
    ++counts[value];
    sum += value;
  }
  // A negative `pixels` skips the loop; clamping it to 0 keeps the unsigned cast from adding a
  // huge number.
  total += static_cast<std::uint64_t>(std::max(pixels, 0));
}

void DifferenceFigures::Count(const ISSample* deltae, int pixels) {
  for (int p = 0; p < pixels; ++p) {
    ++counts[deltae[p]];
    sum += deltae[p];
  }
  total += static_cast<std::uint64_t>(std::max(pixels, 0));
}

double DifferenceFigures::Mean() const {
  return total ? static_cast<double>(sum) / static_cast<double>(total) / DIFFERENCE_UNITS : 0.0;
}

double DifferenceFigures::Percentile95() const {
  if (!total) return 0.0;
  // The nearest rank: the value of the ceil(0.95 N)-th smallest pixel.
  const std::uint64_t rank = (95 * total + 99) / 100;
  // The integer division rounds up: 10 pixels give rank 1049 / 100 = 10, 100 give 95. The rank is
  // at least 1, so leading empty bins cannot match.
  std::uint64_t seen = 0;
  for (std::size_t value = 0; value < counts.size(); ++value) {
    seen += counts[value];
    if (seen >= rank) return static_cast<double>(value) / DIFFERENCE_UNITS;
  }
  return Largest();
}

double DifferenceFigures::Largest() const {
  for (std::size_t value = counts.size(); value-- > 0;)
    if (counts[value]) return static_cast<double>(value) / DIFFERENCE_UNITS;
  return 0.0;
}

double DifferenceFigures::PercentAbove2() const {
  if (!total) return 0.0;
  std::uint64_t above = 0;
  // Bin 200 is exactly 2.00 and stays out; counting starts at 201.
  for (std::size_t value = 2 * DIFFERENCE_UNITS + 1; value < counts.size(); ++value) above += counts[value];
  return 100.0 * static_cast<double>(above) / static_cast<double>(total);
}

std::string DifferenceFigures::InkText() const {
  if (!ink) return "";
  char text[64];
  std::snprintf(text, sizeof text, "ink max: normal %.0f %%, devicelink %.0f %%", ink->normal, ink->devicelink);
  return text;
}

std::string DifferenceFigures::Text() const {
  char text[128];
  std::snprintf(text, sizeof text, "mean %.2f p95 %.2f max %.2f above 2: %.1f%%", Mean(), Percentile95(),
                Largest(), PercentAbove2());
  return ink ? text + (" " + InkText()) : text;
}

std::optional<DifferenceFigures> difference_figures_from_imagesource(ImageSource_ColourDifference& map,
                                                                     Progress* progress) {
  DifferenceFigures figures;
  // Under 100 rows the division gives 0, which would break `y % step`; 250 rows give 2.
  const int step = std::max(1, map.height / 100);
  for (int y = 0; y < map.height; ++y) {
    figures.Add(map.GetRow(y), map.width);
    if (progress && y % step == 0 && !progress->DoProgress(y, map.height)) return std::nullopt;
  }
  // The console's report ends its line at the end of a pass.
  if (progress) progress->DoProgress(map.height, map.height);
  figures.SetLargestInk(map.LargestInk());
  return figures;
}
