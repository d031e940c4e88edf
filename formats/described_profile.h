#pragma once
// ICC profiles for images whose file describes its colours without one: the
// sRGB chunk of a PNG, its gAMA and cHRM chunks, the nclx colour description
// of a HEIF or AVIF (primaries and transfer curve, as phones and browsers
// write them). The
// profiles are built with LittleCMS and then pass the same checks as an
// embedded profile (embedded_profile_from_bytes), so the rest of the program
// sees them exactly like profiles read from a file.

#include <memory>
#include <string>

class CMSProfile;

// sRGB for an RGB image (LittleCMS's built-in sRGB), and for a grey image a
// grey profile with the sRGB tone curve and D50 white. Never null.
std::unique_ptr<CMSProfile> described_srgb_profile(bool grey);

// CIE xy of the three primaries and the white.
struct Chromaticities {
  double redx = 0, redy = 0, greenx = 0, greeny = 0, bluex = 0, bluey = 0;
  double whitex = 0, whitey = 0;
};

// The colour description of ITU-T H.273 as a HEIF nclx box carries it: the
// code points and the chromaticities they stand for.
struct NCLXDescription : Chromaticities {
  int primaries = 2;  // colour_primaries code point (1 BT.709, 9 BT.2020, 12 Display P3, ...)
  int transfer = 2;   // transfer_characteristics code point (13 sRGB, 1 BT.709, 8 linear, 16 PQ, 18 HLG, ...)
};

// An RGB profile with the description's primaries, white and transfer curve
// (unspecified primaries are BT.709's, an unspecified transfer is sRGB's).
// Null, with one warning line on stderr naming `source`, for transfers that
// an ICC tone curve cannot stand for (logarithmic, ...) or chromaticities
// that make no profile.
//
// The HDR transfers, PQ (SMPTE ST 2084) and HLG (ARIB STD-B67), both of
// ITU-R BT.2100, are mapped into the range of a print, with one warning line
// saying so (once for each `source` in a process): paper white stands for 203 cd/m², the reference white of ITU-R
// BT.2408, and light from there up to 1000 cd/m² is rolled off into it by
// the EETF of ITU-R BT.2390 (applied to each channel, in PQ, from a display
// of 0 to 1000 cd/m² onto one of 0 to 203 cd/m²): reference white itself
// prints at 0.78 of paper white, brighter PQ light at paper white. HLG is
// first shown as on BT.2100's 1000 cd/m² reference display (system gamma
// 1.2, applied to each channel, which on the neutral axis is exactly its
// OOTF). The mapping is the profile's tone curve, tabulated, so the profile
// serves every road of the program unchanged.
std::unique_ptr<CMSProfile> described_nclx_profile(const NCLXDescription& description,
                                                   const std::string& source);

// What a PNG's gAMA and cHRM chunks say. PNG ranks an iCCP chunk, then an
// sRGB chunk, above them: only an image with neither is described by these.
struct PNGColourChunks : Chromaticities {
  double gamma = 0;   // gAMA's file gamma: a sample is linear light ^ gamma (0.45455 for 1 / 2.2); 0 for none
  bool chrm = false;  // a cHRM chunk with the chromaticities
};

// The profile of an image whose only colour information is its gAMA and
// cHRM chunks: cHRM's primaries and white, sRGB's (BT.709, D65) without it;
// the tone curve of gAMA (display exponent 1 / gamma), sRGB's without it. A
// grey image gets a grey profile with gAMA's curve and D50 white (cHRM says
// nothing about grey, so cHRM alone gives no profile). Null when there is
// nothing to describe, and with one warning line naming `source` when the
// chunks make no profile.
std::unique_ptr<CMSProfile> described_png_profile(const PNGColourChunks& chunks, bool grey,
                                                  const std::string& source);
