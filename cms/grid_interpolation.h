#pragma once
// Reading the 16-bit grid of four inputs and three outputs that a CMYK
// printer profile's table in Lab holds, value for value as LittleCMS's
// 16-bit interpolation reads it: tetrahedral interpolation in the last three
// inputs at the two nearest levels of the first, then linear between them,
// in the same 16.16 fixed-point steps and roundings. LittleCMS's own code
// loops over any number of outputs and branches on the tetrahedron, which
// the places of a photo's pixels mispredict half the time; this takes the
// tetrahedron by arithmetic, at half the cost.

#include <lcms2.h>

#include <cstdint>

class CMYKGrid {
public:
  // `grid` is a 16-bit CLUT stage of four inputs and three outputs
  // (CMYKGrid::Takes); its table is borrowed, kept alive by the caller as
  // long as this object.
  explicit CMYKGrid(const cmsStage* grid);

  // The grid's values at `count` points (`in`: four samples each) into `out`
  // (three each). Safe to call from several threads at once.
  void Interpolate(const cmsUInt16Number* in, cmsUInt16Number* out, int count) const;

  // Whether `grid` is such a stage.
  static bool Takes(const cmsStage* grid);

private:
  const cmsUInt16Number* table;
  std::uint32_t domain[4];  // cells, per input
  std::uint32_t step[4];    // table entries from one level to the next, per input
};
