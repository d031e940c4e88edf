#pragma once
// Formats that cannot be decoded a row at a time (interlaced PNG, HEIF,
// WebP) are decoded whole; this bounds the memory such a decode may take, so
// that a small file claiming a huge image is refused before anything is
// allocated rather than exhausting the machine.

#include <cstdint>

inline constexpr std::int64_t IS_MAX_WHOLE_IMAGE_BYTES = 1024LL * 1024 * 1024;

// Accepts `bytes` (the decoder's estimated peak for the whole image) up to
// IS_MAX_WHOLE_IMAGE_BYTES. Throws ImageRefused("<format> image of W x H pixels
// needs N MiB to decode, more than the 1024 MiB allowed").
void imagesource_check_whole_image(std::int64_t bytes, const char* format, int width,
                                   int height);
