#pragma once
// Screening of ICC profiles embedded in image files (the TIFF ICC tag, JPEG
// APP2 markers) before they reach LittleCMS. A profile that fails the checks
// never stops the image from loading: it is ignored with a warning.

#include <cstddef>
#include <memory>
#include <string>

class CMSProfile;

// Builds a CMSProfile (owned by the caller) from a copy of `length` bytes when
// their size passes ProfileSizeProblem (cms/profile.h) and LittleCMS accepts
// them; padding after the size the header declares is dropped, so the
// profile's bytes are exactly the declared ones. Otherwise writes one warning
// line on stderr naming `source` (the image file) and returns null. Never
// throws VL_Error.
std::unique_ptr<CMSProfile> embedded_profile_from_bytes(const void* data, std::size_t length,
                                                        const std::string& source);
