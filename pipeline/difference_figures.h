#pragma once
// The figures of a difference map (ImageSource_ColourDifference): the mean,
// the 95th percentile and the largest ΔE2000, and the share of pixels above
// 2 (a difference a viewer notices side by side). They come from a
// histogram of the map's hundredths, so no image is held whatever its size.
// Precision: the map rounds every ΔE to 0.01, so the mean is within 0.005
// of the mean of the exact values, the percentile and the largest are
// those of the rounded values (within 0.005 of the exact ones), and a pixel
// counts as above 2 when its rounded value is above 2.00.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/colour_difference.h"
#include "pipeline/image_source.h"

class Progress;

class DifferenceFigures {
public:
  DifferenceFigures();

  // Counts `pixels` map pixels (DIFFERENCE_SAMPLES samples each).
  void Add(const ISSample* row, int pixels);
  // Counts `pixels` differences in map units (DIFFERENCE_DELTAE samples
  // alone, one a pixel).
  void Count(const ISSample* deltae, int pixels);

  std::uint64_t Pixels() const { return total; }
  // ΔE2000; 0 for no pixels.
  double Mean() const;
  // The smallest value that at least 95 % of the pixels do not exceed.
  double Percentile95() const;
  double Largest() const;
  // Per cent of the pixels above 2.00.
  double PercentAbove2() const;

  // The largest total ink of each road (a CMYK target's), nothing unless set.
  void SetLargestInk(std::optional<InkMaxima> maxima) { ink = maxima; }
  const std::optional<InkMaxima>& LargestInk() const { return ink; }
  // "ink max: normal 342 %, devicelink 300 %" (whole per cent), "" without
  // the maxima.
  std::string InkText() const;

  // "mean 0.42 p95 1.37 max 6.05 above 2: 3.1%": ΔE with two decimals, the
  // share with one; then " " and InkText() when there are ink maxima.
  std::string Text() const;

private:
  std::vector<std::uint64_t> counts;  // by map value
  std::uint64_t total = 0;
  std::uint64_t sum = 0;  // of map values
  std::optional<InkMaxima> ink;
};

// Reads every row of the map `map` in ascending order into figures, with
// the map's ink maxima, telling `progress` (borrowed, may be null) about
// every hundredth row. Returns nothing when `progress` asks to stop.
// Exceptions from the map's GetRow pass through.
std::optional<DifferenceFigures> difference_figures_from_imagesource(ImageSource_ColourDifference& map,
                                                                     Progress* progress);
