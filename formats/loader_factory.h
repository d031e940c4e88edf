#pragma once
// The one way an image file enters the pipeline: a loader chosen by the file
// name's extension, with GdkPixbuf as the fallback for everything else.

#include <memory>

#include "pipeline/image_source.h"

// Opens `filename` with the loader its extension names (.jpg/.jpeg/.jfif,
// .bmp, .tif/.tiff, .ps, .pdf, .png, .heic/.heif/.hif/.avif, .webp;
// case-insensitive prefix match, ".ps" exact) or with the GdkPixbuf loader.
// A loader's ImageRefused (a file it recognises and will not read: too
// large, too long to render) ends the attempt. Any other failure of the
// chosen loader writes three informational lines to stderr and retries with
// GdkPixbuf; when that fails too, the chosen loader's error is thrown
// (GdkPixbuf's own when it is a refusal). Returns the new first stage of a
// pipeline, owned by the caller. Throws VL_Error("NAME is a directory, not an
// image file"), VL_Error("NAME is not a regular file") and, for a file that
// cannot be opened (gone since it was named, say), VL_Error("Unable to open
// file NAME: REASON") before any loader is tried.
std::unique_ptr<ImageSource> imagesource_from_file(const char* filename);

// What a batch run asks of each image it is given before it converts the
// first: throws what imagesource_from_file throws before any loader is tried,
// and, for a name no loader of ours claims, VL_Error("NAME: Unrecognized image
// file format") when GdkPixbuf knows no format for the file's first bytes.
// Reads no more than GdkPixbuf's header sniff.
void imagesource_check_file(const char* filename);
