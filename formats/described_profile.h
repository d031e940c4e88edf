#pragma once
// ICC profiles for images whose file describes its colours without one: the
// sRGB chunk of a PNG, the nclx colour description of a HEIF or AVIF
// (primaries and transfer curve, as phones and browsers write them). The
// profiles are built with LittleCMS and then pass the same checks as an
// embedded profile (embedded_profile_from_bytes), so the rest of the program
// sees them exactly like profiles read from a file.

#include <memory>
#include <string>

class CMSProfile;

// sRGB for an RGB image (LittleCMS's built-in sRGB), and for a grey image a
// grey profile with the sRGB tone curve and D50 white. Never null.
std::unique_ptr<CMSProfile> described_srgb_profile(bool grey);

// The colour description of ITU-T H.273 as a HEIF nclx box carries it: the
// code points and the chromaticities they stand for.
struct NCLXDescription {
  int primaries = 2;  // colour_primaries code point (1 BT.709, 9 BT.2020, 12 Display P3, ...)
  int transfer = 2;   // transfer_characteristics code point (13 sRGB, 1 BT.709, 8 linear, ...)
  double redx = 0, redy = 0, greenx = 0, greeny = 0, bluex = 0, bluey = 0;
  double whitex = 0, whitey = 0;
};

// An RGB profile with the description's primaries, white and transfer curve
// (unspecified primaries are BT.709's, an unspecified transfer is sRGB's).
// Null, with one warning line on stderr naming `source`, for transfers that
// an ICC tone curve cannot stand for (PQ, HLG, logarithmic, ...) or
// chromaticities that make no profile.
std::unique_ptr<CMSProfile> described_nclx_profile(const NCLXDescription& description,
                                                   const std::string& source);
