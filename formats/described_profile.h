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
// saying so (once for each `source` in a process): paper white stands for
// 203 cd/m², the reference white of ITU-R BT.2408, and light is a fraction
// of it up to 0.75 (152 cd/m²), from where a cubic shoulder brings it to
// paper white at 203 cd/m² with no slope left; brighter light is paper white.
// With x = light / 203 cd/m² and t = (x - 0.75) / 0.25 the shoulder is
// 0.75 + 0.25 (t + t² - t³). PQ's light is the display light it codes, and
// its profile's tone curve is that mapping, tabulated. HLG is shown as on
// BT.2100's 1000 cd/m² reference display: its OOTF scales each channel's
// scene light by 1000 · Ys^0.2 (Ys the scene's luminance with BT.2020's
// weights), which keeps the colour's chromaticity and mixes the channels, so
// its profile is a table from the signals to XYZ. Either profile serves every
// road of the program unchanged.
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
