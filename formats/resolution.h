#pragma once
// One rule for resolutions read from image files: a value that is zero,
// negative, not a number or absurdly large says nothing, and the default of
// 72 pixels per inch stands. Carrying such a value on would write a
// resolution of 0 into every copy and poison each later scaling.

// `ppi` (pixels per inch) when it is a usable resolution, else 72.
double imagesource_resolution(double ppi);

// Pixels per centimetre as pixels per inch, rounded to the nearest whole
// number (118.11 per centimetre is the 300 ppi it was written for), under
// the same rule.
double imagesource_resolution_per_cm(double ppcm);
