#include "pipeline/device_difference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "cms/delta_e2000.h"
#include "cms/transform.h"

namespace {

// Pixels measured at a time, within buffers on the stack.
constexpr int kPiece = 256;

}  // namespace

void MeasureDeviceDifferences(const CMSLab16Transform& lab, const ISSample* first, const ISSample* second,
                              int samples, int count, ISSample* deltae, ISSample* lightness) {
  ISSample firstlab[kPiece * 3], secondlab[kPiece * 3];
  double measured[kPiece];
  for (int start = 0; start < count; start += kPiece) {
    const int pixels = std::min(kPiece, count - start);
    const std::size_t offset = static_cast<std::size_t>(start) * samples;
    lab.Transform(first + offset, firstlab, pixels);
    lab.Transform(second + offset, secondlab, pixels);
    DeltaE2000(firstlab, secondlab, static_cast<std::size_t>(pixels), measured);
    for (int p = 0; p < pixels; ++p)
      deltae[start + p] = static_cast<ISSample>(std::min(std::lround(measured[p] * 100), 65535L));
    // The encoding's L* is the map's lightness sample as it is.
    if (lightness)
      for (int p = 0; p < pixels; ++p) lightness[start + p] = firstlab[3 * p];
  }
}
