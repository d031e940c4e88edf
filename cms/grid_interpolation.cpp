#include "cms/grid_interpolation.h"

#include <lcms2_plugin.h>

#include <algorithm>

namespace {

const _cmsStageCLutData& GridData(const cmsStage* grid) {
  return *static_cast<const _cmsStageCLutData*>(cmsStageData(const_cast<cmsStage*>(grid)));
}

}  // namespace

bool CMYKGrid::Takes(const cmsStage* grid) {
  if (cmsStageType(grid) != cmsSigCLutElemType || cmsStageInputChannels(grid) != 4 ||
      cmsStageOutputChannels(grid) != 3)
    return false;
  const _cmsStageCLutData& data = GridData(grid);
  if (data.HasFloatValues || !data.Tab.T) return false;
  for (int i = 0; i < 4; ++i)
    if (data.Params->nSamples[i] < 2) return false;
  return true;
}

CMYKGrid::CMYKGrid(const cmsStage* grid, const float scales[3]) {
  const _cmsStageCLutData& data = GridData(grid);
  values.resize(data.nEntries);
  for (cmsUInt32Number i = 0; i < data.nEntries; ++i) values[i] = data.Tab.T[i] * scales[i % 3];
  // LittleCMS keeps the strides last input first (opta[0] is the number of
  // outputs).
  for (int i = 0; i < 4; ++i) {
    last[i] = static_cast<int>(data.Params->Domain[i]) - 1;
    scale[i] = static_cast<float>(data.Params->Domain[i]) / 65535.0f;
    step[i] = data.Params->opta[3 - i];
  }
}

void CMYKGrid::Interpolate(const cmsUInt16Number* in, cmsUInt16Number* out, int count) const {
  const float* grid = values.data();
  const std::uint32_t sx = step[1], sy = step[2], sz = step[3];
  for (int p = 0; p < count; ++p, in += 4, out += 3) {
    // The cell of each input and the place within it (0..1); the top sample
    // lies at 1 in the last cell.
    int cell[4];
    float r[4];
    for (int i = 0; i < 4; ++i) {
      const float position = in[i] * scale[i];
      cell[i] = std::min(static_cast<int>(position), last[i]);
      r[i] = position - static_cast<float>(cell[i]);
    }
    const float rx = r[1], ry = r[2], rz = r[3];
    // The tetrahedron of the cell that holds the point: from the near corner
    // along the input with the largest place, then the middle one, to the
    // far corner. Chosen by arithmetic on the comparisons, not by branches,
    // which the places of a photo's pixels would mispredict half the time.
    const std::uint32_t xy = rx >= ry, yz = ry >= rz, xz = rx >= rz;
    const std::uint32_t highx = xy & xz, highy = (1 - xy) & yz, highz = 1 - highx - highy;
    const std::uint32_t lowx = (1 - xy) & (1 - xz), lowy = xy & (1 - yz), lowz = 1 - lowx - lowy;
    const std::uint32_t first = highx * sx + highy * sy + highz * sz;
    const std::uint32_t second = sx + sy + sz - (lowx * sx + lowy * sy + lowz * sz);
    const std::uint32_t far = sx + sy + sz;
    const float high = std::max(rx, std::max(ry, rz)), low = std::min(rx, std::min(ry, rz));
    const float middle = rx + ry + rz - high - low;
    const float w0 = 1 - high, w1 = high - middle, w2 = middle - low, w3 = low;
    const float* near = grid + cell[0] * step[0] + cell[1] * sx + cell[2] * sy + cell[3] * sz;
    const float* next = near + step[0];
    const float rk = r[0];
    for (int o = 0; o < 3; ++o) {
      const float a = w0 * near[o] + w1 * near[first + o] + w2 * near[second + o] + w3 * near[far + o];
      const float b = w0 * next[o] + w1 * next[first + o] + w2 * next[second + o] + w3 * next[far + o];
      // The weights are those of a mean: the value is within the table's,
      // which a scale may have taken past the top.
      out[o] = static_cast<cmsUInt16Number>(std::min(a + rk * (b - a) + 0.5f, 65535.0f));
    }
  }
}
