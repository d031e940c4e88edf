#include "formats/described_profile.h"

#include <cmath>
#include <iostream>
#include <vector>

#include <lcms2.h>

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

struct Transfer {
  Curve curve;
  const char* name;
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
  std::cerr << "Warning: no profile for the colour description of " << source << ": " << reason
            << std::endl;
}

}  // namespace

std::unique_ptr<CMSProfile> described_srgb_profile(bool grey)
{
  if (!grey)
    return std::make_unique<CMSProfile>();
  Curve curve = srgb_curve();
  Handle profile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
  if (profile) {
    describe(profile.get(), "sRGB grey");
    if (auto built = serialised(profile.get(), "the sRGB grey profile"))
      return built;
  }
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
  cmsCIExyY white = {d.whitex, d.whitey, 1.0};
  cmsCIExyYTRIPLE primaries = {{d.redx, d.redy, 1.0}, {d.greenx, d.greeny, 1.0}, {d.bluex, d.bluey, 1.0}};
  if (d.primaries == 2 || !chromaticity(d.whitex, d.whitey) || !chromaticity(d.redx, d.redy)
      || !chromaticity(d.greenx, d.greeny) || !chromaticity(d.bluex, d.bluey)) {
    if (d.primaries != 2) {
      warn(source, "colour primaries " + std::to_string(d.primaries) + " are not usable");
      return nullptr;
    }
    white = {0.3127, 0.3290, 1.0};
    primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  }
  cmsToneCurve* curves[3] = {transfer.curve.get(), transfer.curve.get(), transfer.curve.get()};
  Handle profile(cmsCreateRGBProfile(&white, &primaries, curves));
  if (!profile) {
    warn(source, "LittleCMS cannot build a profile from its primaries");
    return nullptr;
  }
  describe(profile.get(), std::string(primaries_name(d.primaries)) + " primaries, " + transfer.name
                            + " transfer (nclx)");
  return serialised(profile.get(), source);
}
