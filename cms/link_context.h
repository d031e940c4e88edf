#pragma once
// The LittleCMS context devicelink transforms are built in. It holds a
// transform plug-in for a pipeline made of input curves, a 16-bit grid and
// output curves (the shape of the links Argyll's collink writes) between the
// program's pixel formats: such a link is evaluated from its own curves and
// grid, each curve tabulated for all 65536 samples, row by row. The result is
// that of LittleCMS's unoptimised evaluation of the link, sample for sample,
// at a fifth of its cost; nothing is resampled. Transforms of any other shape
// are left to LittleCMS's own optimisations.

#include <lcms2.h>

// Shared by every thread and never freed; transforms made in it hold no
// mutable state of their own (with cmsFLAGS_NOCACHE). Null, meaning
// LittleCMS's global context, if the context cannot be made.
cmsContext LinkContext();
