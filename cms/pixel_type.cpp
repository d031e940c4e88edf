/*
 * Masks off the alpha bit before the lookup, so IS_TYPE_RGBA (11) gives 3.
 */
#include "cms/pixel_type.h"

int ISColourSamples(int type)
{
  switch (type & ~IS_TYPE_ALPHA) {
  case IS_TYPE_BW:
  case IS_TYPE_GREY:
    return 1;
  case IS_TYPE_RGB:
    return 3;
  case IS_TYPE_CMYK:
    return 4;
  default:
    return 0;
  }
}
