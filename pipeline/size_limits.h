#pragma once
// Limits every loader applies before it allocates pixel memory, and checked
// arithmetic for the row, strip and buffer sizes derived from file headers.
// Header values come from outside, so every product is formed in 64 bits and
// checked before anything is sized by it.

#include <cstdint>

#include "base/error.h"

// A loader's refusal of a file it has recognised as its own and will not
// read (too large, too long to render, colours another loader would misread):
// no other loader is to try it; another would only spend what a limit kept.
class ImageRefused : public VL_Error {
public:
  using VL_Error::VL_Error;
};

inline constexpr std::int64_t IS_MAX_SIDE = 1000000;        // pixels per side
inline constexpr std::int64_t IS_MAX_PIXELS = 1000000000;   // pixels per image
// Samples per pixel, alpha included: more inks than any device has, few enough
// that a row of the widest image stays a small buffer.
inline constexpr std::int64_t IS_MAX_SAMPLES_PER_PIXEL = 32;

// Accepts 1 <= width, height <= IS_MAX_SIDE with width x height <= IS_MAX_PIXELS.
// Throws ImageRefused naming the size ("Image size W x H is not supported: ...").
void imagesource_check_size(std::int64_t width, std::int64_t height);

// Accepts 1 <= samples <= IS_MAX_SAMPLES_PER_PIXEL. Throws VL_Error naming the count.
void imagesource_check_samples(std::int64_t samples);

// a x b for non-negative a and b. Throws ImageRefused("<what> is too large")
// when the product overflows 64 bits or either factor is negative.
std::int64_t imagesource_size_product(std::int64_t a, std::int64_t b, const char* what);

// `value` as an int. Throws ImageRefused("<what> is too large") when it does
// not fit (or is negative).
int imagesource_size_to_int(std::int64_t value, const char* what);
