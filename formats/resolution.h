#pragma once
// One rule for resolutions read from image files: a value that is zero,
// negative, not a number or absurdly large says nothing, and the default of
// 72 pixels per inch stands. Carrying such a value on would write a
// resolution of 0 into every copy and poison each later scaling.

// `ppi` (pixels per inch) when it is a usable resolution, else 72.
double imagesource_resolution(double ppi);
