#pragma once
// The sample type and the colour-space codes of pixel rows. They sit with the
// colour management, which matches them to profiles and LittleCMS formats,
// below the image source protocol that carries them.

#include <cstdint>

using ISSample = std::uint16_t;

enum ISType {
  IS_TYPE_NULL = 0,
  IS_TYPE_BW = 1,
  IS_TYPE_GREY = 2,
  IS_TYPE_RGB = 3,
  IS_TYPE_CMYK = 4,
  IS_TYPE_DEVICEN = 6,
  IS_TYPE_ALPHA = 8,
  IS_TYPE_GREYA = IS_TYPE_GREY | IS_TYPE_ALPHA,
  IS_TYPE_RGBA = IS_TYPE_RGB | IS_TYPE_ALPHA,
  IS_TYPE_CMYKA = IS_TYPE_CMYK | IS_TYPE_ALPHA,
};

// Colour samples per pixel of a type without its alpha flag; 0 for the types
// whose count comes from the file (IS_TYPE_NULL, IS_TYPE_DEVICEN).
int ISColourSamples(int type);
