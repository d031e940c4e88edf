#pragma once
// Whether a profile can serve the Argyll tools in its role, checked before the
// tools run so that a wrong choice is named with its reason instead of ending
// in an unexplained tool failure. tiffgamut and collink take device profiles
// (input, display, output) and colour-space profiles; collink cannot
// gamut-map to grey, and the converted image is written as RGB or CMYK.

#include <memory>
#include <string>

class CMSProfile;
class ProfileEntry;

// "the embedded profile (DESCRIPTION)", for messages: the description as
// PrintableText shows it, cut at kDescriptionLimit characters.
std::string EmbeddedProfileName(const CMSProfile& profile);

// Throws VL_Error("Can't use NAME as the output profile: REASON") unless
// `profile` is a device or colour-space profile of RGB or CMYK.
void CheckOutputProfile(const CMSProfile& profile, const std::string& name);

// Where a listed profile goes among the choices of an output profile: 0 for
// an output (printer) profile, 1 for another that CheckOutputProfile
// accepts, -1 for one it refuses. Throws as ProfileEntry's queries.
int OutputProfileRank(ProfileEntry& entry);

// Throws VL_Error("Can't use NAME as the source profile: REASON") unless
// `profile` is a device or colour-space profile whose colour space is that of
// an image of pixel type `imagetype` (its alpha flag ignored).
void CheckSourceProfile(const CMSProfile& profile, const std::string& name, int imagetype);
