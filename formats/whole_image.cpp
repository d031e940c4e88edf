/*
 * Refuses a whole-image decode whose estimated size is negative or above the limit, quoting sizes
 * in MiB.
 */
#include "formats/whole_image.h"

#include <string>

#include "pipeline/size_limits.h"

void imagesource_check_whole_image(std::int64_t bytes, const char* format, int width, int height)
{
  if (bytes >= 0 && bytes <= IS_MAX_WHOLE_IMAGE_BYTES)
    return;
  constexpr std::int64_t MiB = 1024 * 1024;
  // The need is rounded up, so one byte over the limit reads as 1025 MiB.
  throw ImageRefused(std::string(format) + " image of " + std::to_string(width) + " x "
                 + std::to_string(height) + " pixels needs " + std::to_string((bytes + MiB - 1) / MiB)
                 + " MiB to decode, more than the " + std::to_string(IS_MAX_WHOLE_IMAGE_BYTES / MiB)
                 + " MiB allowed");
}
