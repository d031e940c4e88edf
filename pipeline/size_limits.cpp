/*
 * Range checks and checked arithmetic that throw instead of returning an unusable size, so the
 * caller can go on to allocate with whatever comes back.
 */
#include "pipeline/size_limits.h"

#include <climits>
#include <string>


void imagesource_check_size(std::int64_t width, std::int64_t height)
{
  // Both sides are bounded before the product, so it cannot overflow.
  bool sides = width >= 1 && width <= IS_MAX_SIDE && height >= 1 && height <= IS_MAX_SIDE;
  // Two sides of at most 1000000 give at most 10^12, far inside 64 bits. An image of 40000 x 30000
  // passes the side test but is refused here for its 1.2 billion pixels.
  if (sides && width * height <= IS_MAX_PIXELS)
    return;
  throw ImageRefused("Image size " + std::to_string(width) + " x " + std::to_string(height)
                 + " is not supported: each side must be 1 to " + std::to_string(IS_MAX_SIDE)
                 + " pixels and the image at most " + std::to_string(IS_MAX_PIXELS) + " pixels");
}

void imagesource_check_samples(std::int64_t samples)
{
  if (samples >= 1 && samples <= IS_MAX_SAMPLES_PER_PIXEL)
    return;
  throw VL_Error("Images with " + std::to_string(samples) + " samples per pixel are not supported: at most "
                 + std::to_string(IS_MAX_SAMPLES_PER_PIXEL) + " are");
}

std::int64_t imagesource_size_product(std::int64_t a, std::int64_t b, const char* what)
{
  std::int64_t result = 0;
  // Signs are tested separately because two negative factors can multiply to a valid positive
  // number.
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &result))
    throw ImageRefused(std::string(what) + " is too large");
  return result;
}

int imagesource_size_to_int(std::int64_t value, const char* what)
{
  if (value < 0 || value > INT_MAX)
    throw ImageRefused(std::string(what) + " is too large");
  return static_cast<int>(value);
}
