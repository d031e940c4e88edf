#pragma once
// The one way an image file enters the pipeline: a loader chosen by the file
// name's extension, with GdkPixbuf as the fallback for everything else.

#include <memory>

#include "pipeline/image_source.h"

// Opens `filename` with the loader its extension names (.jpg/.jpeg/.jfif,
// .bmp, .tif/.tiff, .ps, .pdf, .png, .heic/.heif/.hif/.avif, .webp;
// case-insensitive prefix match, ".ps" exact) or
// with the GdkPixbuf loader. When the chosen loader throws, writes three lines
// to stderr and retries with GdkPixbuf. Returns the new first stage of a
// pipeline, owned by the caller. Throws the GdkPixbuf loader's VL_Error, and
// VL_Error("NAME is a directory, not an image file") before any loader is
// tried on a directory.
std::unique_ptr<ImageSource> imagesource_from_file(const char* filename);
