#pragma once
// Profiles, devicelinks and 16-bit TIFF images for the colour-management
// tests, made with LittleCMS and libtiff directly, and a runner for the
// Argyll tools.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <lcms2.h>

namespace cms_fixtures {

using Bytes = std::vector<std::uint8_t>;

// Shipped profiles the tests rely on.
inline constexpr const char* kGhostscriptDir = "/usr/share/color/icc/ghostscript";
std::string GhostscriptProfile(const char* name);  // kGhostscriptDir + "/" + name

// `profile` saved with the header version set to `version` (e.g. 2.1, 4.2).
// The profile handle is consumed (closed).
Bytes SaveProfile(cmsHPROFILE profile, double version);
// LittleCMS's sRGB saved as `version`.
Bytes SRGBBytes(double version);
// An RGB-to-CMYK devicelink: LittleCMS's sRGB to Ghostscript's default CMYK,
// perceptual, saved as version 4.3 by cmsTransform2DeviceLink.
Bytes RGBToCMYKDeviceLink();
// The same from the profile `in` (16-bit `informat`) to `out` (`outformat`).
// Both handles are consumed (closed).
Bytes DeviceLink(cmsHPROFILE in, cmsUInt32Number informat, cmsHPROFILE out, cmsUInt32Number outformat);
// An RGB-to-CMYK version 2 devicelink whose pipeline starts with a matrix,
// not with curves: a mixing matrix, steep curves (gamma 1/3), a 9-point grid
// and output curves. Resampling it whole loses its shadows.
Bytes MatrixFirstDeviceLink();
// An RGB-to-CMYK version 4 devicelink of curves of every kind around a
// 2-point grid that hands each input on (cyan, magenta and yellow from red,
// green and blue, black from red): input curves gamma 1/2.2, none, and a
// 256-entry S; output curves gamma 1.8, none, a 4096-entry table with a
// kink, and a 2-entry ramp.
Bytes CurvesDeviceLink();
// An RGB-to-CMYK version 4 devicelink on a grid of kNodeGridPoints points
// per channel, whose nodes fall on 16-bit values (multiples of kNodeStep):
// at every node it gives what LittleCMS's sRGB to Ghostscript's default CMYK
// gives (perceptual, as a plain transform), except at the nodes for which
// `changed(r, g, b)` (grid indices 0 .. kNodeGridPoints - 1) holds, where
// it gives kChangedBlack more black ink (up to full). An image of node
// colours is thus converted exactly as normally where `changed` is false,
// and visibly otherwise.
inline constexpr int kNodeGridPoints = 18;
inline constexpr int kNodeStep = 65535 / (kNodeGridPoints - 1);
inline constexpr int kChangedBlack = 20000;
Bytes NodeDeviceLink(const std::function<bool(int r, int g, int b)>& changed);
// What LittleCMS makes of two roads for the 16-bit RGB pixels `rgb`: from
// the profile `image` to the profile file `target`, perceptual, and through
// the devicelink `link` alone, unoptimised; both measured through `target`
// in Lab (D50, relative colorimetric, unoptimised) and compared with
// cmsCIE2000DeltaE. The lightness is the first road's L*.
struct Difference {
  std::vector<double> deltae, lightness;
  // For a CMYK device: the largest total ink of each road, in per cent.
  double firstink = 0, secondink = 0;
};
// Each pixel of two sets of 16-bit device values for the profile file
// `device`, measured as above and compared with cmsCIE2000DeltaE; the
// lightness is the first set's L*, the ink totals the sets' own.
Difference DeviceDifference(const std::string& device, const std::vector<std::uint16_t>& a,
                            const std::vector<std::uint16_t>& b);
Difference ReferenceDifference(const Bytes& image, const Bytes& link, const std::string& target,
                               const std::vector<std::uint16_t>& rgb);
// LittleCMS's RGB profile of `white` and `primaries` with `curve` for all
// three channels (the caller closes it).
cmsHPROFILE RGBProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve);
// `pixels` pixels of `format` at `samples` through `profile` in Lab (D50),
// relative colorimetric, unoptimised, and two such measurements compared as
// above (the lightness is `a`'s).
std::vector<cmsCIELab> MeasureLab(cmsHPROFILE profile, cmsUInt32Number format, const void* samples,
                                  std::size_t pixels);
Difference CompareLab(const std::vector<cmsCIELab>& a, const std::vector<cmsCIELab>& b);
// The same 16-bit samples of `format` measured through the profiles `a` and
// `b` as above; the lightness is `a`'s.
Difference ProfileDifference(cmsHPROFILE a, cmsHPROFILE b, cmsUInt32Number format,
                             const std::vector<std::uint16_t>& samples);
// The largest and the mean of a difference's CIEDE2000.
double WorstDeltaE(const Difference& difference);
double MeanDeltaE(const Difference& difference);
// A copy of `bytes` with another creation date in the header (and the
// profile ID cleared, as a re-saving tool would).
Bytes WithCreationDate(const Bytes& bytes, int year, int month, int day);
// `bytes` re-saved by LittleCMS without the tag `tag`.
Bytes WithoutTag(const Bytes& bytes, cmsTagSignature tag);

void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);

// A 16-bit contiguous TIFF of `samplesperpixel` 1 (min-is-white), 3 (RGB)
// or 4 (separated), uncompressed.
void WriteTIFF16(const std::string& path, int width, int height, int samplesperpixel,
                 const std::vector<std::uint16_t>& samples);
// The samples of a 16-bit contiguous TIFF; throws std::runtime_error.
std::vector<std::uint16_t> ReadTIFF16(const std::string& path, int* width, int* height,
                                      int* samplesperpixel);

// Runs `argv` (no shell), waits, returns the exit status (-1 when it cannot
// start); stdout and stderr together go to `output` when given.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace cms_fixtures
