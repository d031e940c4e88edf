/*
 * Turns stored resolutions into pixels per inch, with 72 for unusable values; per-centimetre
 * values are rounded before the range check.
 */
#include "formats/resolution.h"

#include <cmath>

double imagesource_resolution(double ppi)
{
  if (!std::isfinite(ppi) || ppi <= 0.0 || ppi > 1e7)
    return 72.0;
  return ppi;
}

double imagesource_resolution_per_cm(double ppcm)
{
  if (!std::isfinite(ppcm))
    return 72.0;
  return imagesource_resolution(std::round(ppcm * 2.54));
}
