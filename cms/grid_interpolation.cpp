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

CMYKGrid::CMYKGrid(const cmsStage* grid) {
  const _cmsStageCLutData& data = GridData(grid);
  table = data.Tab.T;
  // LittleCMS keeps the strides last input first (opta[0] is the number of
  // outputs).
  for (int i = 0; i < 4; ++i) {
    domain[i] = data.Params->Domain[i];
    step[i] = data.Params->opta[3 - i];
  }
}

namespace {

// LittleCMS's 16-bit interpolation works in 32-bit ints, which a grid whose
// neighbouring values lie more than half the range apart overflows: the
// same sums are made here in unsigned 32-bit arithmetic, which wraps as
// they do, and read back as signed.
inline std::int32_t Signed(std::uint32_t x) { return static_cast<std::int32_t>(x); }

// A 16.16 fixed-point value of x / 65535 (x a product of a sample and a
// count of cells, or a sum of such products), as LittleCMS rounds it: the
// division truncates towards zero.
inline std::int32_t ToFixedDomain(std::int32_t x) {
  return Signed(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(Signed(static_cast<std::uint32_t>(x) + 0x7fffu) / 0xffff));
}

// l + (h - l) a / 65536, rounded, as LittleCMS's 16-bit linear
// interpolation gives it (a shift that floors, kept to 16 bits).
inline cmsUInt16Number Between(std::uint32_t a, std::uint32_t l, std::uint32_t h) {
  return static_cast<cmsUInt16Number>((((h - l) * a + 0x8000u) >> 16) + l);
}

// `a` where `mask` is all ones, `b` where it is zero.
inline std::uint32_t Pick(std::uint32_t mask, std::uint32_t a, std::uint32_t b) { return (a & mask) | (b & ~mask); }

// All ones when `condition` holds, else zero.
inline std::uint32_t Mask(bool condition) { return 0u - static_cast<std::uint32_t>(condition); }

// One output of the tetrahedron at `c` (the near corner): its steps to the
// corners `first`, `second` and `corner` weighted by the places.
inline std::uint32_t Tetrahedron(const cmsUInt16Number* c, std::uint32_t first, std::uint32_t second,
                                 std::uint32_t corner, std::uint32_t high, std::uint32_t middle, std::uint32_t low) {
  const std::uint32_t c0 = c[0], c1 = c[first], c2 = c[second], c3 = c[corner];
  const std::int32_t sum = Signed((c1 - c0) * high + (c2 - c1) * middle + (c3 - c2) * low);
  return static_cast<cmsUInt16Number>(
      c0 + static_cast<std::uint32_t>(Signed(static_cast<std::uint32_t>(ToFixedDomain(sum)) + 0x8000u) >> 16));
}

}  // namespace

void CMYKGrid::Interpolate(const cmsUInt16Number* in, cmsUInt16Number* out, int count) const {
  for (int p = 0; p < count; ++p, in += 4, out += 3) {
    // The cell of each input, the place within it (0..65535), and the step
    // to the cell's far side: none for the top sample, whose place is 0 in
    // the cell past the last.
    std::uint32_t base = 0, rest[4], far[4];
    for (int i = 0; i < 4; ++i) {
      const std::int32_t fixed = ToFixedDomain(static_cast<std::int32_t>(in[i] * domain[i]));
      base += static_cast<std::uint32_t>(fixed >> 16) * step[i];
      rest[i] = static_cast<std::uint32_t>(fixed) & 0xffffu;
      far[i] = Pick(Mask(in[i] == 0xffff), 0, step[i]);
    }
    const std::uint32_t rx = rest[1], ry = rest[2], rz = rest[3];
    const std::uint32_t fx = far[1], fy = far[2], fz = far[3];
    // The tetrahedron that holds the point: from the near corner along the
    // input with the largest place, then the middle one, to the far corner.
    // Ties give the same value whichever is taken. It is chosen by masks,
    // not branches, which the places of a photo's pixels would mispredict
    // half the time.
    const std::uint32_t xy = Mask(rx >= ry), yz = Mask(ry >= rz), xz = Mask(rx >= rz);
    const std::uint32_t high = Pick(xy, Pick(xz, rx, rz), Pick(yz, ry, rz));
    const std::uint32_t low = Pick(xy, Pick(yz, rz, ry), Pick(xz, rz, rx));
    const std::uint32_t middle = rx + ry + rz - high - low;
    const std::uint32_t first = Pick(xy, Pick(xz, fx, fz), Pick(yz, fy, fz));
    const std::uint32_t lowest = Pick(xy, Pick(yz, fz, fy), Pick(xz, fz, fx));
    const std::uint32_t corner = fx + fy + fz;
    const std::uint32_t second = corner - lowest;
    const cmsUInt16Number* near = table + base;
    const cmsUInt16Number* next = near + far[0];
    for (int o = 0; o < 3; ++o)
      out[o] = Between(rest[0], Tetrahedron(near + o, first, second, corner, high, middle, low),
                       Tetrahedron(next + o, first, second, corner, high, middle, low));
  }
}
