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

// SMPTE ST 2084 (BT.2100 PQ): signal to display light in cd/m².
constexpr double kPQm1 = 2610.0 / 16384, kPQm2 = 2523.0 / 4096 * 128;
constexpr double kPQc1 = 3424.0 / 4096, kPQc2 = 2413.0 / 4096 * 32, kPQc3 = 2392.0 / 4096 * 32;

double pq_light(double signal)
{
  const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / kPQm2);
  return 10000 * std::pow(std::max(p - kPQc1, 0.0) / (kPQc2 - kPQc3 * p), 1 / kPQm1);
}

// ARIB STD-B67 (BT.2100 HLG): signal to scene light, 0 to 1.
double hlg_scene_light(double signal)
{
  constexpr double a = 0.17883277, b = 1 - 4 * a;
  const double c = 0.5 - a * std::log(4 * a);
  const double e = std::clamp(signal, 0.0, 1.0);
  return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

// BT.2408's reference white, which paper white stands for; the HLG
// reference display's peak and system gamma.
constexpr double kPaperWhite = 203;
constexpr double kHLGPeak = 1000;
constexpr double kHLGSystemGamma = 1.2;

// Where the shoulder starts, as a fraction of reference white (152 cd/m²).
constexpr double kKnee = 0.75;

// Display light in cd/m² as a fraction of paper white: as it is up to the
// knee, then a cubic shoulder that leaves it with the same slope and meets
// paper white at reference white with none, so that brighter light merges
// into the paper without an edge. With x = light / 203 and
// t = (x - 0.75) / 0.25: 0.75 + 0.25 (t + t² - t³), and 1 from x = 1 up.
double on_paper(double light)
{
  const double x = std::max(light, 0.0) / kPaperWhite;
  if (x <= kKnee)
    return x;
  if (x >= 1)
    return 1;
  const double t = (x - kKnee) / (1 - kKnee);
  return kKnee + (1 - kKnee) * (t + t * t - t * t * t);
}

// Entries of the tabulated PQ curve: as many as LittleCMS gives a
// parametric curve of its own.
constexpr int kHDRCurveEntries = 4096;

Curve pq_curve()
{
  std::vector<cmsUInt16Number> table(kHDRCurveEntries);
  for (int i = 0; i < kHDRCurveEntries; ++i)
    table[std::size_t(i)] =
      cmsUInt16Number(std::lround(65535 * on_paper(pq_light(double(i) / (kHDRCurveEntries - 1)))));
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
    return {pq_curve(), "PQ", true};
  case 18:
    // The OOTF mixes the channels: the profile is a table (hlg_profile).
    return {gamma_curve(1.0), "HLG", true};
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

struct TransformDelete {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
struct PipelineFree {
  void operator()(cmsPipeline* pipeline) const { cmsPipelineFree(pipeline); }
};

// Puts `stage` at the end of `pipeline`, which then owns it; frees it when
// it cannot. False for no stage.
bool append(cmsPipeline* pipeline, cmsStage* stage)
{
  if (stage && cmsPipelineInsertStage(pipeline, cmsAT_END, stage))
    return true;
  if (stage)
    cmsStageFree(stage);
  return false;
}

// The HLG profile is a lut16Type, which the Argyll tools read: curves from
// the signals to an index of scene light, a table from that to the colour on
// paper, and curves back from the table's values, the cube roots of XYZ (in
// the encoding inside a pipeline: 1.0 is 65535 / 32768 of XYZ). Both roots
// keep the table near straight between its points, so that 65³ of them follow
// the OOTF and the shoulder to within a ΔE of 0.7 (0.03 on average). XYZ, not Lab: Lab's encoding would cut off the
// greens of BT.2020 beyond a* = -128.
constexpr cmsUInt32Number kHLGGridPoints = 65;

// The index is scene light to a power, chosen so that the grey of reference
// white falls on the table's 41st point: printed exactly, as paper white.
double hlg_index_power()
{
  static const double power =
    std::log(40.0 / (kHLGGridPoints - 1)) / std::log(std::pow(kPaperWhite / kHLGPeak, 1 / kHLGSystemGamma));
  return power;
}

Curve tabulated(double (*value)(double))
{
  std::vector<cmsUInt16Number> table(kHDRCurveEntries);
  for (int i = 0; i < kHDRCurveEntries; ++i)
    table[std::size_t(i)] =
      cmsUInt16Number(std::lround(65535 * std::clamp(value(double(i) / (kHDRCurveEntries - 1)), 0.0, 1.0)));
  return Curve(cmsBuildTabulatedToneCurve16(nullptr, kHDRCurveEntries, table.data()));
}

double hlg_index(double signal) { return std::pow(hlg_scene_light(signal), hlg_index_power()); }

// BT.2100's OOTF on its reference display (black at 0): each channel's
// scene light scaled by the same power of the scene's luminance, so a colour
// keeps its chromaticity; BT.2100 takes the luminance with BT.2020's weights.
// Then on paper, and to XYZ through `cargo`, a transform from linear RGB of
// the primaries.
cmsInt32Number hlg_on_paper(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
  double scene[3];
  for (int i = 0; i < 3; ++i)
    scene[i] = std::pow(in[i] / 65535.0, 1 / hlg_index_power());
  const double luminance = 0.2627 * scene[0] + 0.6780 * scene[1] + 0.0593 * scene[2];
  const double scale = kHLGPeak * std::pow(luminance, kHLGSystemGamma - 1);
  double paper[3];
  for (int i = 0; i < 3; ++i)
    paper[i] = on_paper(scale * scene[i]);
  cmsCIEXYZ xyz;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), paper, &xyz, 1);
  cmsFloat2XYZEncoded(out, &xyz);
  for (int i = 0; i < 3; ++i)
    out[i] = cmsUInt16Number(std::lround(65535 * std::cbrt(out[i] / 65535.0)));
  return TRUE;
}

// An RGB profile of `c` for HLG signals, as above; null, with the warning,
// if LittleCMS makes none.
std::unique_ptr<CMSProfile> hlg_profile(const Chromaticities& c, const std::string& text, const std::string& source)
{
  const cmsCIExyY white = {c.whitex, c.whitey, 1.0};
  const cmsCIExyYTRIPLE primaries = {{c.redx, c.redy, 1.0}, {c.greenx, c.greeny, 1.0}, {c.bluex, c.bluey, 1.0}};
  Curve linear = gamma_curve(1.0);
  cmsToneCurve* linears[3] = {linear.get(), linear.get(), linear.get()};
  Handle rgb(cmsCreateRGBProfile(&white, &primaries, linears));
  Handle xyz(cmsCreateXYZProfile());
  std::unique_ptr<void, TransformDelete> to_xyz;
  if (rgb && xyz)
    to_xyz.reset(cmsCreateTransform(rgb.get(), TYPE_RGB_DBL, xyz.get(), TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                    cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
  if (!to_xyz) {
    warn(source, "LittleCMS cannot build a profile from its primaries");
    return nullptr;
  }
  Curve index = tabulated(hlg_index), cube = gamma_curve(3.0);
  cmsToneCurve* indices[3] = {index.get(), index.get(), index.get()};
  cmsToneCurve* cubes[3] = {cube.get(), cube.get(), cube.get()};
  std::unique_ptr<cmsPipeline, PipelineFree> table(cmsPipelineAlloc(nullptr, 3, 3));
  Handle profile(cmsCreateProfilePlaceholder(nullptr));
  cmsStage* clut = nullptr;
  const bool built = table && profile && index && cube
                     && append(table.get(), cmsStageAllocToneCurves(nullptr, 3, indices))
                     && append(table.get(), clut = cmsStageAllocCLut16bit(nullptr, kHLGGridPoints, 3, 3, nullptr))
                     && cmsStageSampleCLut16bit(clut, hlg_on_paper, to_xyz.get(), 0)
                     && append(table.get(), cmsStageAllocToneCurves(nullptr, 3, cubes));
  if (!built) {
    warn(source, "LittleCMS cannot build a profile from its primaries");
    return nullptr;
  }
  cmsSetProfileVersion(profile.get(), 2.1);
  cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
  cmsSetColorSpace(profile.get(), cmsSigRgbData);
  cmsSetPCS(profile.get(), cmsSigXYZData);
  cmsSetHeaderRenderingIntent(profile.get(), INTENT_PERCEPTUAL);
  // A v2 profile's white point tag is its media white itself.
  cmsCIEXYZ media;
  cmsxyY2XYZ(&media, &white);
  cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, &media);
  cmsWriteTag(profile.get(), cmsSigAToB0Tag, table.get());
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
  const std::string text =
    std::string(primaries_name(d.primaries)) + " primaries, " + transfer.name + " transfer (nclx)";
  std::unique_ptr<CMSProfile> profile = d.transfer == 18
                                          ? hlg_profile(chromaticities, text, source)
                                          : rgb_profile(chromaticities, transfer.curve.get(), text, source);
  if (profile && transfer.hdr && first_warning(source + '\n' + transfer.name))
    std::cerr << "Warning: " << source << " is HDR (" << transfer.name << "): paper white stands for "
              << kPaperWhite << " cd/m² (BT.2408 reference white), brighter light is rolled off into it from "
              << kKnee * kPaperWhite << " cd/m²" << std::endl;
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
