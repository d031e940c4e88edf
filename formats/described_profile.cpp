#include "formats/described_profile.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <lcms2.h>

#include "base/printable_text.h"
#include "cms/profile.h"
#include "formats/embedded_profile.h"

namespace {

struct CurveFree {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
struct ProfileClose {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;
using Handle = std::unique_ptr<void, ProfileClose>;

// IEC 61966-2-1: linear below 0.04045, else ((v + 0.055) / 1.055)^2.4.
Curve srgb_curve()
{
  const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return Curve(cmsBuildParametricToneCurve(nullptr, 4, parameters));
}

// The inverse of the BT.709 / BT.601 / BT.2020 camera curve: linear below
// 0.081, else ((v + 0.099) / 1.099)^(1 / 0.45).
Curve bt709_curve()
{
  const cmsFloat64Number parameters[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
  return Curve(cmsBuildParametricToneCurve(nullptr, 4, parameters));
}

Curve gamma_curve(double gamma) { return Curve(cmsBuildGamma(nullptr, gamma)); }

// SMPTE ST 2084 (BT.2100 PQ): signal to display light in cd/m², and back.
constexpr double kPQm1 = 2610.0 / 16384, kPQm2 = 2523.0 / 4096 * 128;
constexpr double kPQc1 = 3424.0 / 4096, kPQc2 = 2413.0 / 4096 * 32, kPQc3 = 2392.0 / 4096 * 32;

double pq_light(double signal)
{
  const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / kPQm2);
  return 10000 * std::pow(std::max(p - kPQc1, 0.0) / (kPQc2 - kPQc3 * p), 1 / kPQm1);
}

double pq_signal(double light)
{
  const double y = std::pow(std::clamp(light / 10000, 0.0, 1.0), kPQm1);
  return std::pow((kPQc1 + kPQc2 * y) / (1 + kPQc3 * y), kPQm2);
}

// ARIB STD-B67 (BT.2100 HLG): signal to scene light (0 to 1), and that shown
// on the 1000 cd/m² reference display, black at 0: system gamma 1.2.
double hlg_display_light(double signal)
{
  constexpr double a = 0.17883277, b = 1 - 4 * a;
  const double c = 0.5 - a * std::log(4 * a);
  const double e = std::clamp(signal, 0.0, 1.0);
  const double scene = e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
  return 1000 * std::pow(scene, 1.2);
}

// BT.2408's reference white, which paper white stands for, and the peak of
// the HDR display that is rolled off into it.
constexpr double kPaperWhite = 203;
constexpr double kHDRPeak = 1000;

// BT.2390's EETF from a display of 0 to kHDRPeak onto one of 0 to
// kPaperWhite (both blacks 0, so its black lift is nought), in PQ: below the
// knee light is unchanged, above it a Hermite spline meets the target's peak
// at the source's. Returns the fraction of paper white.
double on_paper(double light)
{
  const double peak = pq_signal(kHDRPeak);
  const double top = pq_signal(kPaperWhite) / peak;
  const double knee = 1.5 * top - 0.5;
  double e = std::min(pq_signal(light) / peak, 1.0);
  if (e > knee) {
    const double t = (e - knee) / (1 - knee);
    const double t2 = t * t, t3 = t2 * t;
    e = (2 * t3 - 3 * t2 + 1) * knee + (t3 - 2 * t2 + t) * (1 - knee) + (-2 * t3 + 3 * t2) * top;
  }
  return std::min(pq_light(e * peak) / kPaperWhite, 1.0);
}

// Entries of the tabulated HDR curves: as many as LittleCMS gives a
// parametric curve of its own.
constexpr int kHDRCurveEntries = 4096;

Curve hdr_curve(double (*display_light)(double))
{
  std::vector<cmsUInt16Number> table(kHDRCurveEntries);
  for (int i = 0; i < kHDRCurveEntries; ++i)
    table[std::size_t(i)] = cmsUInt16Number(
      std::lround(65535 * on_paper(display_light(double(i) / (kHDRCurveEntries - 1)))));
  return Curve(cmsBuildTabulatedToneCurve16(nullptr, kHDRCurveEntries, table.data()));
}

struct Transfer {
  Curve curve;
  const char* name;
  bool hdr = false;
};

Transfer transfer_for(int code)
{
  switch (code) {
  case 2:   // unspecified: what every viewer assumes
  case 13:  // IEC 61966-2-1
    return {srgb_curve(), "sRGB"};
  case 1:
  case 6:
  case 14:
  case 15:
    return {bt709_curve(), "BT.709"};
  case 4:
    return {gamma_curve(2.2), "gamma 2.2"};
  case 5:
    return {gamma_curve(2.8), "gamma 2.8"};
  case 8:
    return {gamma_curve(1.0), "linear"};
  case 16:
    return {hdr_curve(pq_light), "PQ", true};
  case 18:
    return {hdr_curve(hlg_display_light), "HLG", true};
  default:
    return {nullptr, nullptr};
  }
}

const char* primaries_name(int code)
{
  switch (code) {
  case 1:
  case 2:
    return "BT.709";
  case 9:
    return "BT.2020";
  case 11:
    return "DCI-P3";
  case 12:
    return "Display P3";
  default:
    return "nclx";
  }
}

bool chromaticity(double x, double y)
{
  return std::isfinite(x) && std::isfinite(y) && x > 0 && x < 1 && y > 0 && y < 1;
}

bool usable(const Chromaticities& c)
{
  return chromaticity(c.whitex, c.whitey) && chromaticity(c.redx, c.redy) && chromaticity(c.greenx, c.greeny)
         && chromaticity(c.bluex, c.bluey);
}

// BT.709's primaries and D65, sRGB's.
constexpr Chromaticities kBT709 = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};

std::unique_ptr<CMSProfile> serialised(cmsHPROFILE profile, const std::string& source)
{
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
    return nullptr;
  std::vector<std::uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
    return nullptr;
  return embedded_profile_from_bytes(bytes.data(), bytes.size(), source);
}

void describe(cmsHPROFILE profile, const std::string& text)
{
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text.c_str());
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

void warn(const std::string& source, const std::string& reason)
{
  std::cerr << "Warning: no profile for the colour description of " << PrintableText(source)
            << ": " << PrintableText(reason)
            << std::endl;
}

// A workflow opens its image more than once (to stage it, to convert it):
// true only the first time a process asks about `key`.
bool first_warning(const std::string& key)
{
  static std::mutex mutex;
  static std::set<std::string> warned;
  const std::lock_guard<std::mutex> lock(mutex);
  return warned.insert(key).second;
}

// A grey profile with `curve` and D50 white; null if LittleCMS makes none.
std::unique_ptr<CMSProfile> grey_profile(const cmsToneCurve* curve, const std::string& text,
                                         const std::string& source)
{
  Handle profile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  if (!profile)
    return nullptr;
  describe(profile.get(), text);
  return serialised(profile.get(), source);
}

// An RGB profile of `c` with `curve` for all three channels; null, with the
// warning, if LittleCMS makes none of them.
std::unique_ptr<CMSProfile> rgb_profile(const Chromaticities& c, cmsToneCurve* curve, const std::string& text,
                                        const std::string& source)
{
  const cmsCIExyY white = {c.whitex, c.whitey, 1.0};
  const cmsCIExyYTRIPLE primaries = {{c.redx, c.redy, 1.0}, {c.greenx, c.greeny, 1.0}, {c.bluex, c.bluey, 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Handle profile(cmsCreateRGBProfile(&white, &primaries, curves));
  if (!profile) {
    warn(source, "LittleCMS cannot build a profile from its primaries");
    return nullptr;
  }
  describe(profile.get(), text);
  return serialised(profile.get(), source);
}

}  // namespace

std::unique_ptr<CMSProfile> described_srgb_profile(bool grey)
{
  if (!grey)
    return std::make_unique<CMSProfile>();
  Curve curve = srgb_curve();
  if (auto built = grey_profile(curve.get(), "sRGB grey", "the sRGB grey profile"))
    return built;
  return std::make_unique<CMSProfile>();
}

std::unique_ptr<CMSProfile> described_nclx_profile(const NCLXDescription& d,
                                                   const std::string& source)
{
  Transfer transfer = transfer_for(d.transfer);
  if (!transfer.curve) {
    warn(source, "transfer characteristics " + std::to_string(d.transfer) + " are not supported");
    return nullptr;
  }
  Chromaticities chromaticities = d;
  if (d.primaries == 2 || !usable(d)) {
    if (d.primaries != 2) {
      warn(source, "colour primaries " + std::to_string(d.primaries) + " are not usable");
      return nullptr;
    }
    chromaticities = kBT709;
  }
  std::unique_ptr<CMSProfile> profile =
    rgb_profile(chromaticities, transfer.curve.get(),
                std::string(primaries_name(d.primaries)) + " primaries, " + transfer.name + " transfer (nclx)", source);
  if (profile && transfer.hdr && first_warning(source + '\n' + transfer.name))
    std::cerr << "Warning: " << source << " is HDR (" << transfer.name << "): paper white stands for "
              << kPaperWhite << " cd/m² (BT.2408 reference white), light up to " << kHDRPeak
              << " cd/m² is rolled off into it (BT.2390 EETF)" << std::endl;
  return profile;
}

std::unique_ptr<CMSProfile> described_png_profile(const PNGColourChunks& chunks, bool grey,
                                                  const std::string& source)
{
  const bool gamma = chunks.gamma != 0;
  if (grey ? !gamma : !gamma && !chunks.chrm)
    return nullptr;
  // libpng keeps file gammas from 0.00016 to 6250; an exponent outside 0.1
  // to 10 is no photograph's.
  const double exponent = gamma ? 1 / chunks.gamma : 0;
  if (gamma && !(exponent >= 0.1 && exponent <= 10)) {
    std::ostringstream text;
    text << "gAMA " << chunks.gamma << " is not usable";
    warn(source, text.str());
    return nullptr;
  }
  if (chunks.chrm && !grey && !usable(chunks)) {
    warn(source, "the cHRM chromaticities are not usable");
    return nullptr;
  }
  Curve curve = gamma ? gamma_curve(exponent) : srgb_curve();
  std::ostringstream text;
  if (gamma)
    text << "gamma " << exponent << " (PNG gAMA)";
  else
    text << "sRGB transfer";
  if (grey)
    return grey_profile(curve.get(), "grey, " + text.str(), source);
  text << (chunks.chrm ? ", PNG cHRM primaries" : ", sRGB primaries");
  return rgb_profile(chunks.chrm ? Chromaticities(chunks) : kBT709, curve.get(), text.str(), source);
}
