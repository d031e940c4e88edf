/*
 * Makes ICC profiles and devicelinks in memory with Little CMS, measures colour differences with
 * it, reads and writes plain files and 16-bit TIFFs, and runs outside tools. The profile builders
 * end in SaveProfile, which closes the handle and returns bytes; links assembled from a pipeline
 * pass through LinkProfile first. The measuring functions turn samples into Lab through MeasureLab
 * and pair them up in CompareLab. Failures mostly throw std::runtime_error, but ReadBytes answers
 * with no bytes and RunTool with -1. Nothing is kept between calls.
 */
#include "support/cms_fixtures.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <sys/wait.h>

#include <glib.h>
#include <tiffio.h>

namespace cms_fixtures {

std::string GhostscriptProfile(const char* name) {
  return std::string(kGhostscriptDir) + "/" + name;
}

// Takes over the handle and closes it whether or not saving works, so callers must not use it
// afterwards. A null handle throws, which lets callers pass on the result of a Little CMS call
// unchecked.
Bytes SaveProfile(cmsHPROFILE profile, double version) {
  if (!profile) throw std::runtime_error("no profile to save");
  cmsSetProfileVersion(profile, version);
  cmsUInt32Number size = 0;
  Bytes bytes;
  // The first call, without a buffer, only reports the size; the second fills the bytes. If either
  // fails the vector is empty, and the error is thrown only after the profile is closed.
  if (cmsSaveProfileToMem(profile, nullptr, &size)) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  if (bytes.empty()) throw std::runtime_error("cannot save profile");
  return bytes;
}

Bytes SRGBBytes(double version) { return SaveProfile(cmsCreate_sRGBProfile(), version); }

Bytes RGBToCMYKDeviceLink() {
  cmsHPROFILE cmyk = cmsOpenProfileFromFile(GhostscriptProfile("default_cmyk.icc").c_str(), "r");
  if (!cmyk) throw std::runtime_error("no default_cmyk.icc");
  // DeviceLink closes both profiles, so neither is closed here.
  return DeviceLink(cmsCreate_sRGBProfile(), TYPE_RGB_16, cmyk, TYPE_CMYK_16);
}

// Takes over both profiles and closes them, also when no transform can be made. The formats must
// suit the colour spaces of their profiles.
Bytes DeviceLink(cmsHPROFILE in, cmsUInt32Number informat, cmsHPROFILE out, cmsUInt32Number outformat) {
  cmsHTRANSFORM transform = cmsCreateTransform(in, informat, out, outformat, INTENT_PERCEPTUAL, 0);
  // A transform keeps what it needs from its profiles, so they can be closed before it is used.
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  if (!transform) throw std::runtime_error("cannot make the transform for a devicelink");
  // A null link is not checked here because SaveProfile throws on it.
  cmsHPROFILE link = cmsTransform2DeviceLink(transform, 4.3, 0);
  cmsDeleteTransform(transform);
  return SaveProfile(link, 4.3);
}

namespace {

// Fills one grid node: each of the first three inks is the complement of its channel, and the
// fourth equals the largest of them. For example (65535, 32768, 0) gives (0, 32767, 65535, 65535),
// and white gives no ink at all. Returning TRUE lets the sampling go on to the next node.
int InkSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  const cmsUInt16Number black = std::min({in[0], in[1], in[2]});
  for (int c = 0; c < 3; ++c) out[c] = static_cast<cmsUInt16Number>(65535 - in[c]);
  out[3] = static_cast<cmsUInt16Number>(65535 - black);
  return TRUE;
}

// An RGB-to-CMYK devicelink of profile version `version` whose AToB0 is
// `lut` (freed here); `what` names it in the error.
Bytes LinkProfile(cmsPipeline* lut, double version, const char* what) {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  // The tag type is chosen when the tag is written, by the version.
  cmsSetProfileVersion(profile, version);
  cmsSetDeviceClass(profile, cmsSigLinkClass);
  // In a devicelink the colour space field names the input side and the PCS field the output side,
  // here CMYK and not a Lab or XYZ space.
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigCmykData);
  // Writing the tag stores a copy of the pipeline. The result is kept so that the pipeline is
  // freed on success and failure alike.
  const bool written = cmsWriteTag(profile, cmsSigAToB0Tag, lut);
  cmsPipelineFree(lut);
  if (!written) {
    cmsCloseProfile(profile);
    throw std::runtime_error(std::string("cannot write the ") + what);
  }
  return SaveProfile(profile, version);
}

// What NodeSampler needs, handed through the untyped pointer of the sampling call. It owns neither
// member; both must last until the sampling is done.
struct NodeCargo {
  cmsHTRANSFORM normal;
  const std::function<bool(int, int, int)>* changed;
};

// Gives a node the inks of the normal conversion, so that a link built from it departs from that
// conversion on purpose only where `changed` says so.
int NodeSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* data) {
  const auto* cargo = static_cast<const NodeCargo*>(data);
  cmsDoTransform(cargo->normal, in, out, 1);
  // Dividing by the step turns the 16-bit channel values of a node into its grid indices. The
  // added black is summed as an int and held to 65535, since a wrapped sum would turn a dark node
  // light.
  if ((*cargo->changed)(in[0] / kNodeStep, in[1] / kNodeStep, in[2] / kNodeStep))
    out[3] = static_cast<cmsUInt16Number>(std::min(65535, out[3] + kChangedBlack));
  return TRUE;
}

}  // namespace

// Samples the ordinary sRGB to CMYK conversion on a grid and adds black at the chosen nodes.
// Colours between nodes are interpolated, so a changed node also shows in the cells around it.
Bytes NodeDeviceLink(const std::function<bool(int r, int g, int b)>& changed) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE cmyk = cmsOpenProfileFromFile(GhostscriptProfile("default_cmyk.icc").c_str(), "r");
  if (!cmyk) throw std::runtime_error("no default_cmyk.icc");
  NodeCargo cargo{cmsCreateTransform(srgb, TYPE_RGB_16, cmyk, TYPE_CMYK_16, INTENT_PERCEPTUAL, 0), &changed};
  cmsCloseProfile(srgb);
  cmsCloseProfile(cmyk);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 4);
  cmsStage* grid = cmsStageAllocCLut16bit(nullptr, kNodeGridPoints, 3, 4, nullptr);
  // The sampler runs for all nodes within this call, so `cargo` and its transform are not needed
  // after it.
  cmsStageSampleCLut16bit(grid, NodeSampler, &cargo, 0);
  // A version 4 lut holds a grid only between curves: identity ones here.
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  // The pipeline owns the stage from here on; it is freed with the pipeline in LinkProfile.
  cmsPipelineInsertStage(lut, cmsAT_END, grid);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsDeleteTransform(cargo.normal);
  return LinkProfile(lut, 4.3, "node devicelink");
}

// One curve serves all three channels. It stays the caller's to free, and the returned profile is
// the caller's to close.
cmsHPROFILE RGBProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  cmsToneCurve* curves[3] = {curve, curve, curve};
  return cmsCreateRGBProfile(&white, &primaries, curves);
}

// Leaves `profile` open for its owner. `samples` must hold `pixels` whole pixels laid out as
// `format` says.
std::vector<cmsCIELab> MeasureLab(cmsHPROFILE profile, cmsUInt32Number format, const void* samples,
                                  std::size_t pixels) {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // Lab comes out as doubles, written straight into cmsCIELab structures. Without optimisation the
  // profile's own stages are evaluated, not a precalculated table that would add its own error.
  cmsHTRANSFORM measure = cmsCreateTransform(profile, format, lab, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsCloseProfile(lab);
  if (!measure) throw std::runtime_error("cannot measure through the profile");
  std::vector<cmsCIELab> measured(pixels);
  cmsDoTransform(measure, samples, measured.data(), static_cast<cmsUInt32Number>(pixels));
  cmsDeleteTransform(measure);
  return measured;
}

namespace {

std::vector<cmsCIELab> MeasureSamples(cmsHPROFILE profile, cmsUInt32Number format,
                                      const std::vector<std::uint16_t>& samples) {
  // Extra channels such as alpha take up room in each pixel too, so they count towards its length.
  const std::size_t channels = T_CHANNELS(format) + T_EXTRA(format);
  // A broken pixel at the end would vanish in the division below: 10 samples of CMYK would be
  // measured as 2 pixels.
  if (samples.size() % channels != 0) throw std::runtime_error("not whole pixels");
  return MeasureLab(profile, format, samples.data(), samples.size() / channels);
}

}  // namespace

// Pairs the colours by position. The lightness is that of the first list, so swapping the
// arguments changes it while the ΔE2000 stays the same.
Difference CompareLab(const std::vector<cmsCIELab>& la, const std::vector<cmsCIELab>& lb) {
  if (la.size() != lb.size()) throw std::runtime_error("device values of different sizes");
  Difference difference;
  for (std::size_t p = 0; p < la.size(); ++p) {
    difference.deltae.push_back(cmsCIE2000DeltaE(&la[p], &lb[p], 1, 1, 1));
    difference.lightness.push_back(la[p].L);
  }
  return difference;
}

// Compares two sets of device values as the one device would show them; `a` is the side whose
// lightness is kept.
Difference DeviceDifference(const std::string& device, const std::vector<std::uint16_t>& a,
                            const std::vector<std::uint16_t>& b) {
  cmsHPROFILE profile = cmsOpenProfileFromFile(device.c_str(), "r");
  if (!profile) throw std::runtime_error("cannot open " + device);
  // The format follows the colour space of the profile, with two bytes a sample as integers, to
  // match the vectors.
  const cmsUInt32Number format = cmsFormatterForColorspaceOfProfile(profile, 2, FALSE);
  if (a.size() != b.size()) {
    cmsCloseProfile(profile);
    throw std::runtime_error("device values of different sizes");
  }
  Difference difference = CompareLab(MeasureSamples(profile, format, a), MeasureSamples(profile, format, b));
  cmsCloseProfile(profile);
  // Total ink is worked out only for four-channel devices; for others both ink fields keep their
  // initial values.
  if (T_CHANNELS(format) == 4) {
    // The largest sum of four inks in one pixel, as a percentage where one full ink is 100. A
    // pixel of (65535, 65535, 0, 0) sums to 131070, which gives 200.
    const auto largest = [](const std::vector<std::uint16_t>& inks) {
      long top = 0;
      for (std::size_t p = 0; p + 4 <= inks.size(); p += 4)
        top = std::max(top, long(inks[p]) + inks[p + 1] + inks[p + 2] + inks[p + 3]);
      return top * 100.0 / 65535.0;
    };
    difference.firstink = largest(a);
    difference.secondink = largest(b);
  }
  return difference;
}

double WorstDeltaE(const Difference& difference) {
  // An empty list has no largest element to dereference, so it counts as 0.
  return difference.deltae.empty() ? 0 : *std::max_element(difference.deltae.begin(), difference.deltae.end());
}

double MeanDeltaE(const Difference& difference) {
  // Empty input gives 0 instead of a division by zero. The start value 0.0 makes the sum a double;
  // an integer 0 would cut off the fraction at each step.
  return difference.deltae.empty() ? 0
                                   : std::accumulate(difference.deltae.begin(), difference.deltae.end(), 0.0) /
                                         double(difference.deltae.size());
}

// The counterpart of DeviceDifference: the same samples seen through two profiles, not two sets of
// samples through one. Both profiles stay open.
Difference ProfileDifference(cmsHPROFILE a, cmsHPROFILE b, cmsUInt32Number format,
                             const std::vector<std::uint16_t>& samples) {
  return CompareLab(MeasureSamples(a, format, samples), MeasureSamples(b, format, samples));
}

// Converts the RGB pixels by both roads with Little CMS alone, then has DeviceDifference measure
// the results. The normal road is the first side, so its lightness and ink come first.
Difference ReferenceDifference(const Bytes& image, const Bytes& link, const std::string& target,
                               const std::vector<std::uint16_t>& rgb) {
  const auto pixels = static_cast<cmsUInt32Number>(rgb.size() / 3);
  cmsHPROFILE source = cmsOpenProfileFromMem(image.data(), static_cast<cmsUInt32Number>(image.size()));
  cmsHPROFILE devicelink = cmsOpenProfileFromMem(link.data(), static_cast<cmsUInt32Number>(link.size()));
  cmsHPROFILE device = cmsOpenProfileFromFile(target.c_str(), "r");
  if (!source || !devicelink || !device) throw std::runtime_error("cannot open the profiles of a difference");
  const cmsUInt32Number format = cmsFormatterForColorspaceOfProfile(device, 2, FALSE);
  cmsHTRANSFORM normal = cmsCreateTransform(source, TYPE_RGB_16, device, format, INTENT_PERCEPTUAL, 0);
  // The link already contains both ends, so there is no output profile to name. Its stages are
  // evaluated as they stand, without being merged into a new table.
  cmsHTRANSFORM linked = cmsCreateTransform(devicelink, TYPE_RGB_16, nullptr, format, INTENT_PERCEPTUAL,
                                            cmsFLAGS_NOOPTIMIZE);
  const std::size_t channels = T_CHANNELS(format);
  std::vector<std::uint16_t> a(pixels * channels), b(a.size());
  cmsDoTransform(normal, rgb.data(), a.data(), pixels);
  cmsDoTransform(linked, rgb.data(), b.data(), pixels);
  cmsDeleteTransform(normal);
  cmsDeleteTransform(linked);
  for (cmsHPROFILE profile : {source, devicelink, device}) cmsCloseProfile(profile);
  return DeviceDifference(target, a, b);
}

Bytes MatrixFirstDeviceLink() {
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 4);
  // Each row sums to 1, so greys pass unchanged while colours are drawn together: pure red (1, 0,
  // 0) becomes (0.8, 0.1, 0.1).
  const cmsFloat64Number mixing[9] = {0.8, 0.1, 0.1, 0.1, 0.8, 0.1, 0.1, 0.1, 0.8};
  // An exponent of 1/3 lifts the shadows sharply: 0.125 becomes 0.5.
  cmsToneCurve* steep = cmsBuildGamma(nullptr, 1.0 / 3.0);
  cmsToneCurve* mild = cmsBuildGamma(nullptr, 1.2);
  cmsToneCurve* in[3] = {steep, steep, steep};
  cmsToneCurve* out[4] = {mild, mild, mild, mild};
  cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 3, 4, nullptr);
  cmsStageSampleCLut16bit(grid, InkSampler, nullptr, 0);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, mixing, nullptr));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, in));
  cmsPipelineInsertStage(lut, cmsAT_END, grid);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, out));
  // The curve stages hold copies, so the originals are freed here.
  cmsFreeToneCurve(steep);
  cmsFreeToneCurve(mild);
  // Version 2 writes the pipeline as a lut16, which may start with a matrix.
  return LinkProfile(lut, 2.4, "matrix-first devicelink");
}

namespace {

// Passes the three channels on and repeats the first as the fourth, so that each output curve gets
// a plain channel as its input.
int PassOnSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
  out[3] = in[0];
  return TRUE;
}

}  // namespace

Bytes CurvesDeviceLink() {
  std::vector<cmsUInt16Number> s(256), kinked(4096);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = double(i) / (s.size() - 1);
    // An S-shaped curve with level ends: t = 0.25 gives 0.15625, stored as 10240.
    s[i] = static_cast<cmsUInt16Number>(std::lround(65535 * t * t * (3 - 2 * t)));
  }
  for (std::size_t i = 0; i < kinked.size(); ++i) {
    const double t = double(i) / (kinked.size() - 1);
    // Two straight pieces that meet at t = 0.3, where both give 0.75. The first climbs with slope
    // 2.5; the second is much flatter and ends at 0.75 + 0.7 / 2.8 = 1.
    kinked[i] = static_cast<cmsUInt16Number>(std::lround(65535 * (t < 0.3 ? t * 2.5 : 0.75 + (t - 0.3) / 2.8)));
  }
  const cmsUInt16Number ramp[2] = {0, 65535};
  cmsToneCurve* in[3] = {cmsBuildGamma(nullptr, 1 / 2.2), cmsBuildGamma(nullptr, 1.0),
                         cmsBuildTabulatedToneCurve16(nullptr, 256, s.data())};
  // The curves differ in kind and length, from pure gammas to tables of 4096 and 2 entries. The
  // two-entry ramp is the identity written as a table.
  cmsToneCurve* out[4] = {cmsBuildGamma(nullptr, 1.8), cmsBuildGamma(nullptr, 1.0),
                          cmsBuildTabulatedToneCurve16(nullptr, 4096, kinked.data()),
                          cmsBuildTabulatedToneCurve16(nullptr, 2, ramp)};
  // Two points a side are enough: the sampler is linear, so interpolating between the corners
  // reproduces it and the shape of the link comes from its curves.
  cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 2, 3, 4, nullptr);
  cmsStageSampleCLut16bit(grid, PassOnSampler, nullptr, 0);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 4);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, in));
  cmsPipelineInsertStage(lut, cmsAT_END, grid);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, out));
  for (cmsToneCurve* curve : in) cmsFreeToneCurve(curve);
  for (cmsToneCurve* curve : out) cmsFreeToneCurve(curve);
  return LinkProfile(lut, 4.3, "devicelink of curves");
}

// Changes the header of a copy in place, leaving the time of day as it was. Input too short for
// the header makes at() throw std::out_of_range.
Bytes WithCreationDate(const Bytes& bytes, int year, int month, int day) {
  Bytes copy = bytes;
  // ICC numbers are stored with the high byte first: 2024 is written as 7, 232.
  auto put16 = [&copy](std::size_t offset, int value) {
    copy.at(offset) = static_cast<std::uint8_t>(value >> 8);
    copy.at(offset + 1) = static_cast<std::uint8_t>(value & 0xff);
  };
  put16(24, year);
  put16(26, month);
  put16(28, day);
  // Clears the profile ID, a checksum that the new date would make stale; all zeros means that
  // none was calculated.
  for (std::size_t i = 84; i < 100; ++i) copy.at(i) = 0;
  return copy;
}

Bytes WithoutTag(const Bytes& bytes, cmsTagSignature tag) {
  cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (!profile) throw std::runtime_error("cannot open profile bytes");
  const double version = cmsGetProfileVersion(profile);
  // Writing a null pointer under a signature deletes that tag.
  cmsWriteTag(profile, tag, nullptr);
  // The version read above is handed back so that saving does not change it.
  return SaveProfile(profile, version);
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(bytes.data()),
                           static_cast<gssize>(bytes.size()), nullptr))
    throw std::runtime_error("cannot write " + path);
}

// A file that cannot be read gives the same empty result as an empty file.
Bytes ReadBytes(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return {};
  Bytes bytes(reinterpret_cast<std::uint8_t*>(contents), reinterpret_cast<std::uint8_t*>(contents) + length);
  g_free(contents);
  return bytes;
}

// `samples` must hold width x height x samplesperpixel values, row by row with the samples of a
// pixel together.
void WriteTIFF16(const std::string& path, int width, int height, int samplesperpixel,
                 const std::vector<std::uint16_t>& samples) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("cannot create " + path);
  // The sample count alone decides how the values are read: one sample is grey with 0 as white,
  // four are inks and never RGB with alpha, and other counts are RGB.
  const int photometric = samplesperpixel == 1   ? PHOTOMETRIC_MINISWHITE
                          : samplesperpixel == 4 ? PHOTOMETRIC_SEPARATED
                                                 : PHOTOMETRIC_RGB;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samplesperpixel);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  const std::size_t rowlength = static_cast<std::size_t>(width) * samplesperpixel;
  // TIFFWriteScanline takes a buffer it may write to, so each row is copied out of the const
  // samples.
  std::vector<std::uint16_t> row(rowlength);
  for (int y = 0; y < height; ++y) {
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(y * rowlength), rowlength, row.begin());
    if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
      TIFFClose(tif);
      throw std::runtime_error("cannot write " + path);
    }
  }
  TIFFClose(tif);
}

// The three results are set only once the whole image is read; when this throws they are left as
// they were.
std::vector<std::uint16_t> ReadTIFF16(const std::string& path, int* width, int* height,
                                      int* samplesperpixel) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) throw std::runtime_error("cannot open " + path);
  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 0, bps = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // A file may leave these tags out, in which case libtiff supplies the standard's defaults.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  // The rows below are read straight into 16-bit samples, so another depth or separate planes
  // would not fit the buffer's layout.
  if (bps != 16 || planar != PLANARCONFIG_CONTIG) {
    TIFFClose(tif);
    throw std::runtime_error("not a 16-bit contiguous TIFF: " + path);
  }
  const std::size_t rowlength = static_cast<std::size_t>(w) * spp;
  std::vector<std::uint16_t> samples(rowlength * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, samples.data() + y * rowlength, y, 0) < 0) {
      TIFFClose(tif);
      throw std::runtime_error("cannot read " + path);
    }
  }
  TIFFClose(tif);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  *samplesperpixel = spp;
  return samples;
}

// Runs a program to its end and returns its exit status. The first argument must be a path, as
// PATH is not searched.
int RunTool(const std::vector<std::string>& argv, std::string* output) {
  std::vector<gchar*> args;
  // The pointers borrow from `argv`, and GLib needs the null entry at the end to find where the
  // list stops.
  for (const std::string& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &status, nullptr))
    return -1;
  // Standard output comes first and standard error after it, not interleaved as they were written.
  // If the program could not be started, `output` is left untouched.
  if (output) *output = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  // A program ended by a signal has no exit status and gives -1, the same as one that never
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace cms_fixtures
