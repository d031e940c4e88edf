#pragma once
// The LittleCMS context devicelink transforms are built in. Besides
// LittleCMS's own optimisations it knows one more, tried first: a 16-bit
// pipeline made of input curves, a 16-bit grid and output curves (the shape
// of the links Argyll's collink writes) is evaluated from the link's own
// curves and grid, with each curve tabulated for all 65536 input values. The
// result is the same as LittleCMS's unoptimised evaluation of the link,
// sample for sample, at about a quarter of its cost; nothing is resampled.
// Pipelines of any other shape get LittleCMS's own optimisations.

#include <lcms2.h>

// Shared by every thread and never freed; transforms made in it hold no
// mutable state of their own (with cmsFLAGS_NOCACHE). Null, meaning
// LittleCMS's global context, if the context cannot be made.
cmsContext LinkContext();
