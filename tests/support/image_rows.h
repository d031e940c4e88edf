#pragma once
// All the rows of an image source in one vector, for comparing a loader's
// output with a library's own decoding. Header-only because the support
// library links no project code.

#include <cstddef>
#include <vector>

#include "pipeline/image_source.h"

// Rows 0 to height-1, asked for in ascending order, or in descending order
// when `backwards` (for sources that take any order), stored top to bottom.
inline std::vector<ISSample> all_rows(ImageSource& source, bool backwards = false)
{
  const std::size_t rowsamples = std::size_t(source.width) * std::size_t(source.samplesperpixel);
  std::vector<ISSample> samples(rowsamples * std::size_t(source.height));
  for (int i = 0; i < source.height; ++i) {
    const int row = backwards ? source.height - 1 - i : i;
    const ISSample* s = source.GetRow(row);
    std::copy(s, s + rowsamples, samples.begin() + std::ptrdiff_t(rowsamples * std::size_t(row)));
  }
  return samples;
}
