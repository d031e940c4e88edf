#pragma once
// Reading the 16-bit grid of four inputs and three outputs that a CMYK
// printer profile's table in Lab holds, as LittleCMS reads such a grid
// (tetrahedral interpolation in the last three inputs, at the two nearest
// levels of the first, then linear between them), in floating point.
// LittleCMS's own 16-bit code goes through fixed point, loops over its
// outputs and branches on the tetrahedron, at twice the cost or more; the
// values are the same to within a unit.

#include <lcms2.h>

#include <cstdint>
#include <vector>

class CMYKGrid {
public:
  // `grid` is a 16-bit CLUT stage of four inputs and three outputs (only
  // read here); each output is read multiplied by its `scales` entry (a
  // diagonal matrix after the grid, such as the change of Lab's encoding
  // from version 2 to 4, so folded in).
  CMYKGrid(const cmsStage* grid, const float scales[3]);

  // The grid's values at `count` points (`in`: four samples each) into `out`
  // (three each). Safe to call from several threads at once.
  void Interpolate(const cmsUInt16Number* in, cmsUInt16Number* out, int count) const;

  // Whether `grid` is such a stage.
  static bool Takes(const cmsStage* grid);

private:
  std::vector<float> values;  // the grid's, as floats
  float scale[4];          // grid steps per sample, per input
  int last[4];             // the last cell's index, per input
  std::uint32_t step[4];   // table entries from one level to the next, per input
};
