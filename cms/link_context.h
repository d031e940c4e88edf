#pragma once
// The LittleCMS context devicelink transforms are built in. It holds a
// transform plug-in for a pipeline made of input curves, a 16-bit grid and
// output curves (the shape of the links Argyll's collink writes, and of a
// printer profile's tables measured in 16-bit Lab, whose encoding comes
// after them) between the program's pixel formats: such a pipeline is
// evaluated from its own curves and grid, row by row. Each curve is
// tabulated for all 65536 samples and then held as the conversion reads it:
// not at all when it is the identity, else as a table of every 16th sample
// read by linear interpolation where that gives every sample exactly (before
// the grid) or within a unit (after it), else whole. The result is that of
// LittleCMS's unoptimised evaluation, sample for sample but for that unit,
// at a fifth of its cost; the grid is not resampled (a grid of four inputs
// and three outputs is read by CMYKGrid, value for value as LittleCMS reads
// it). Transforms of any other shape are left to LittleCMS's own
// optimisations.

#include <lcms2.h>

// Shared by every thread and never freed; transforms made in it hold no
// mutable state of their own (with cmsFLAGS_NOCACHE). Null, meaning
// LittleCMS's global context, if the context cannot be made.
cmsContext LinkContext();
