#pragma once
// The Orientation tag (0x0112) of an EXIF block, as camera JPEGs (APP1) and
// PNG eXIf chunks carry it. The block comes from the file, so it is parsed by
// libexif, never by hand, and anything doubtful means "as stored".

#include <cstddef>

// The orientation (1..8) named by IFD0 of the EXIF data at `data`: the TIFF
// structure itself ("II*\0" or "MM\0*" first), or the same preceded by the
// "Exif\0\0" header of a JPEG APP1 marker. 1 when there is no such tag, its
// value is outside 1..8, or the data cannot be parsed. Never throws.
int exif_orientation(const unsigned char* data, std::size_t length);
