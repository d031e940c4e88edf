#include "cms/transform.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "base/error.h"
#include "cms/profile.h"
#include "cms/pixel_type.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/thrown_message.h"

using namespace cms_fixtures;

namespace {

using Samples = std::vector<std::uint16_t>;

// The buffer is made for four samples per pixel, the widest output used here, and cut down once
// the transform has written. The RGB and CMYK constants serve as their own sample counts, while
// grey has to be mapped to 1: 128 RGB pixels take 512 samples first and keep 384.
Samples Convert(const CMSTransform& transform, const Samples& in, int pixels) {
  Samples out(static_cast<std::size_t>(pixels) * 4, 0);
  transform.Transform(in.data(), out.data(), pixels);
  const int space = transform.GetOutputColourSpace();
  out.resize(static_cast<std::size_t>(pixels) * (space == IS_TYPE_GREY ? 1 : space));
  return out;
}

// What LittleCMS itself makes of the same pixels, for comparison.
Samples Reference(cmsHPROFILE in, cmsUInt32Number informat, cmsHPROFILE out,
                  cmsUInt32Number outformat, cmsUInt32Number intent, cmsUInt32Number flags,
                  const Samples& pixels, int count, int outsamples) {
  // A devicelink is passed as in with a null out, since it holds both ends of the conversion
  // itself. The handles stay the caller's; only the transform is deleted here.
  cmsHTRANSFORM transform = cmsCreateTransform(in, informat, out, outformat, intent, flags);
  Samples result(static_cast<std::size_t>(count) * outsamples);
  cmsDoTransform(transform, pixels.data(), result.data(), static_cast<cmsUInt32Number>(count));
  cmsDeleteTransform(transform);
  return result;
}

// A size mismatch is reported without ending the function, so the loop stops at the shorter of the
// two. The result is in 16-bit steps and is 0 for empty input.
int MaxDifference(const Samples& a, const Samples& b) {
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// RGB pixels spread over the cube, with a good share of shadows, where a
// resampled devicelink goes wrong.
Samples TestRGB(int pixels) {
  Samples rgb;
  std::uint32_t seed = 12345;
  for (int i = 0; i < pixels * 3; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const std::uint16_t value = static_cast<std::uint16_t>(seed >> 16);
    // Three samples in every six are divided by ten, so pixels alternate: a full-range one, then a
    // dark one with no sample above 6553.
    rgb.push_back(i % 6 < 3 ? value : value / 10);
  }
  return rgb;
}

const std::string kSRGB = GhostscriptProfile("srgb.icc");
const std::string kCMYK = GhostscriptProfile("default_cmyk.icc");

}  // namespace

TEST(IntentTableTest, ValuesAndFlags) {
  // Indices 1 and 2 share an intent and differ only in the flag. The rows for -1 and 5 are the
  // first values outside the range on each side, and must fall back to index 0's answer.
  const struct {
    int index;
    unsigned int intent;
    unsigned int flags;
  } cases[] = {
      {-1, INTENT_PERCEPTUAL, 0},
      {0, INTENT_PERCEPTUAL, 0},
      {1, INTENT_RELATIVE_COLORIMETRIC, 0},
      {2, INTENT_RELATIVE_COLORIMETRIC, 0x2000},
      {3, INTENT_SATURATION, 0},
      {4, INTENT_ABSOLUTE_COLORIMETRIC, 0},
      {5, INTENT_PERCEPTUAL, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IntentValue(c.index), c.intent) << c.index;
    EXPECT_EQ(IntentFlags(c.index), c.flags) << c.index;
  }
}

// The intent table reaches LittleCMS: out-of-range indices give the
// perceptual result, index 2 the relative colorimetric one with black point
// compensation.
TEST(CMSTransformTest, IntentsReachLittleCMS) {
  CMSProfile srgb(kSRGB.c_str());
  CMSProfile cmyk(kCMYK.c_str());
  const int n = 256;
  const Samples rgb = TestRGB(n);
  auto reference = [&](cmsUInt32Number intent, cmsUInt32Number flags) {
    return Reference(srgb.Handle(), TYPE_RGB_16, cmyk.Handle(), TYPE_CMYK_16, intent, flags, rgb, n, 4);
  };
  const Samples perceptual = reference(INTENT_PERCEPTUAL, 0);
  const Samples bpc = reference(INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
  const Samples relative = reference(INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(bpc, relative);  // the fixture must be able to tell them apart

  EXPECT_EQ(Convert(CMSTransform(&srgb, &cmyk, -1), rgb, n), perceptual);
  EXPECT_EQ(Convert(CMSTransform(&srgb, &cmyk, 5), rgb, n), perceptual);
  EXPECT_EQ(Convert(CMSTransform(&srgb, &cmyk, 1), rgb, n), relative);
  EXPECT_EQ(Convert(CMSTransform(&srgb, &cmyk, 2), rgb, n), bpc);
}

TEST(CMSTransformTest, GreyIsReversed) {
  CMSProfile srgb;
  CMSProfile grey(GhostscriptProfile("default_gray.icc").c_str());
  // Grey samples count ink, not light, so 0 is white and 65535 is black, the opposite of RGB. Both
  // directions are checked, because a reversal missing on one side alone would turn images
  // negative.
  CMSTransform toGrey(&srgb, &grey, 1);
  CMSTransform fromGrey(&grey, &srgb, 1);
  EXPECT_EQ(toGrey.GetOutputColourSpace(), IS_TYPE_GREY);

  const Samples whiteblack = {65535, 65535, 65535, 0, 0, 0};
  const Samples grey2 = Convert(toGrey, whiteblack, 2);
  EXPECT_LE(grey2[0], 1);       // white is no ink
  EXPECT_GE(grey2[1], 65534);   // black is full ink
  const Samples rgb = Convert(fromGrey, {0, 65535}, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(rgb[i], 65534) << i;
    EXPECT_LE(rgb[3 + i], 1) << i;
  }
}

TEST(CMSTransformTest, ChainOfSRGBProfilesIsIdentity) {
  CMSProfile builtin;
  CMSProfile other;
  CMSTransform chain({&builtin, &other}, 1);
  const int n = 512;
  const Samples rgb = TestRGB(n);
  EXPECT_EQ(chain.GetInputColourSpace(), IS_TYPE_RGB);
  EXPECT_EQ(chain.GetOutputColourSpace(), IS_TYPE_RGB);
  EXPECT_LE(MaxDifference(Convert(chain, rgb, n), rgb), 1);
}

TEST(CMSTransformTest, DeviceLinkTransforms) {
  const Bytes bytes = RGBToCMYKDeviceLink();
  CMSProfile link(bytes.data(), bytes.size());
  CMSProfile srgb;
  CMSProfile adobe("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");

  CMSTransform single(&link, 0);
  EXPECT_EQ(single.GetInputColourSpace(), IS_TYPE_RGB);
  EXPECT_EQ(single.GetOutputColourSpace(), IS_TYPE_CMYK);
  CMSTransform chain({&adobe, &srgb, &link}, 0);
  EXPECT_EQ(chain.GetInputColourSpace(), IS_TYPE_RGB);
  EXPECT_EQ(chain.GetOutputColourSpace(), IS_TYPE_CMYK);

  // The chain is the image profile's conversion to sRGB followed by the link.
  const int n = 256;
  const Samples rgb = TestRGB(n);
  const Samples asSRGB = Reference(adobe.Handle(), TYPE_RGB_16, srgb.Handle(), TYPE_RGB_16,
                                   INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE, rgb, n, 3);
  // The two-step route rounds to 16 bits in the middle, so the sides need not be equal; 64 steps
  // of 65535 is about 0.1 percent.
  EXPECT_LE(MaxDifference(Convert(chain, rgb, n), Convert(single, asSRGB, n)), 64);

  CMSProfile printer(kCMYK.c_str());
  EXPECT_EQ(ThrownMessage([&] { CMSTransform t(&printer, 0); }),
            "GetDeviceLinkOutputSpace() can only be used on DeviceLink profiles!");
}

TEST(CMSTransformTest, UnsupportedColourSpaces) {
  CMSProfile lab(GhostscriptProfile("lab.icc").c_str());
  CMSProfile srgb;
  EXPECT_EQ(ThrownMessage([&] { CMSTransform t(&lab, &srgb, 0); }), "Unsupported colour space (input)");
  EXPECT_EQ(ThrownMessage([&] { CMSTransform t(&srgb, &lab, 0); }), "Unsupported colour space (output)");
  EXPECT_EQ(ThrownMessage([&] { CMSTransform t({&srgb, &lab}, 0); }), "Unsupported colour space (output)");
  // The vector type is spelled out because a bare {} could also mean a null CMSProfile pointer and
  // pick another constructor.
  EXPECT_EQ(ThrownMessage([&] { CMSTransform t(std::vector<CMSProfile*>{}, 0); }),
            "Can't create multi-profile transform");
}

TEST(CMSTransformTest, LittleCMSRefusalIsAnError) {
  // An RGB profile whose only tag is its description: nothing to build from.
  cmsHPROFILE empty = cmsCreateProfilePlaceholder(nullptr);
  // The header claims RGB so that the colour space check lets the profile through and the failure
  // comes later, when LittleCMS has to build the transform.
  cmsSetColorSpace(empty, cmsSigRgbData);
  cmsSetPCS(empty, cmsSigXYZData);
  cmsSetDeviceClass(empty, cmsSigDisplayClass);
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", "no tags");
  cmsWriteTag(empty, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  const Bytes bytes = SaveProfile(empty, 2.1);
  CMSProfile broken(bytes.data(), bytes.size());
  CMSProfile srgb;
  EXPECT_EQ(ThrownMessage([&] { CMSTransform t(&broken, &srgb, 0); }), "Can't create colour transform");
}

TEST(CMSProofingTransformTest, ProofingIntentGetsNoBlackPointCompensation) {
  CMSProfile srgb(kSRGB.c_str());
  CMSProfile monitor;
  CMSProfile printer(kCMYK.c_str());
  const int n = 256;
  const Samples rgb = TestRGB(n);
  // The last two arguments are intent indices, first for the conversion to the monitor, then for
  // the proof: 0 and 1 are perceptual and relative colorimetric.
  const Samples relative = Convert(CMSProofingTransform(&srgb, &monitor, &printer, 0, 1), rgb, n);
  // For a plain conversion index 2 adds black point compensation and changes the result; as the
  // proofing index it must give what index 1 gives.
  EXPECT_EQ(Convert(CMSProofingTransform(&srgb, &monitor, &printer, 0, 2), rgb, n), relative);

  // The proof is really simulated: it differs from the plain conversion.
  EXPECT_GT(MaxDifference(relative, Convert(CMSTransform(&srgb, &monitor, 0), rgb, n)), 256);

  CMSProofingTransform proof(&srgb, &monitor, &printer, 0, 1);
  EXPECT_EQ(proof.GetInputColourSpace(), IS_TYPE_RGB);
  EXPECT_EQ(proof.GetOutputColourSpace(), IS_TYPE_RGB);
  // With no monitor profile the source is taken for a devicelink, so an ordinary RGB profile is
  // refused with the devicelink message.
  EXPECT_EQ(ThrownMessage([&] { CMSProofingTransform t(&srgb, nullptr, &printer, 0, 1); }),
            "GetDeviceLinkOutputSpace() can only be used on DeviceLink profiles!");
}

// The gamut warning's grid gives the answers of LittleCMS's own gamut check,
// colour by colour: over the cube, in the shadows, and on Adobe RGB's
// saturated colours, which a print gamut cuts; grey and CMYK sources are
// checked by LittleCMS alone.
TEST(CMSProofingTransformTest, GamutWarningIsLittleCMSsGamutCheck) {
  CMSProfile adobe("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  CMSProfile monitor(kSRGB.c_str());
  CMSProfile printer(kCMYK.c_str());
  const GamutAlarm alarm{0x20, 0xc0, 0x40};
  const int n = 60000;
  const Samples rgb = TestRGB(n);
  // The alarm codes are set in a separate context, which leaves LittleCMS's global codes as they
  // were for the other tests.
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  // Each 8-bit alarm value is repeated in both bytes to reach 16 bits: 0x20 * 257 is 0x2020. The
  // remaining channels are zero.
  cmsUInt16Number codes[cmsMAXCHANNELS] = {0x2020, 0xc0c0, 0x4040};
  cmsSetAlarmCodesTHR(context, codes);
  auto check = [&](CMSProfile& source, cmsUInt32Number format, const Samples& colours, int count) {
    // The intents match the indices 0 and 1 given to the transforms below. Soft proofing brings in
    // the printer profile, and the gamut check paints the pixels the printer cannot reach in the
    // alarm colour.
    cmsHTRANSFORM reference = cmsCreateProofingTransformTHR(
        context, source.Handle(), format, monitor.Handle(), TYPE_RGB_16, printer.Handle(), INTENT_PERCEPTUAL,
        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_SOFTPROOFING | cmsFLAGS_GAMUTCHECK);
    Samples expected(std::size_t(count) * 3);
    cmsDoTransform(reference, colours.data(), expected.data(), cmsUInt32Number(count));
    cmsDeleteTransform(reference);
    int outside = 0;
    for (int i = 0; i < count; ++i) outside += expected[3 * i] == 0x2020 && expected[3 * i + 2] == 0x4040;
    // Both kinds of pixel have to be there in number, or the comparison would prove little: of
    // 60000 pixels more than 1200 and fewer than 58800 must be painted, of 4000 more than 80 and
    // fewer than 3920.
    EXPECT_GT(outside, count / 50);
    EXPECT_LT(outside, count - count / 50);
    EXPECT_EQ(Convert(CMSGamutWarningTransform(&source, &monitor, &printer, 0, 1, alarm), colours, count), expected);
    EXPECT_EQ(Convert(CMSProofingTransform(&source, &monitor, &printer, 0, 1, alarm), colours, count), expected);
  };
  check(adobe, TYPE_RGB_16, rgb, n);
  CMSProfile cmyk(kCMYK.c_str());
  // CMYK pixels are made from the RGB list, with the first sample used again as the fourth: pixel
  // 1 takes samples 3, 4, 5 and 3.
  Samples colours;
  for (int i = 0; i < 4000; ++i)
    for (int c = 0; c < 4; ++c) colours.push_back(rgb[3 * i + c % 3]);
  check(cmyk, TYPE_CMYK_16, colours, 4000);
  // The context goes last, after check has deleted the transforms made in it.
  cmsDeleteContext(context);

  EXPECT_EQ(ThrownMessage([&] { CMSProofingTransform t(&adobe, &printer, &printer, 0, 1, alarm); }),
            "Unsupported colour space (output)");
}

TEST(CMSProofingTransformTest, DeviceLinkIsAppliedAlone) {
  const Bytes bytes = RGBToCMYKDeviceLink();
  CMSProfile link(bytes.data(), bytes.size());
  CMSProfile printer(kCMYK.c_str());
  // No monitor is given, so the link's own output is the result. The printer profile and the
  // proofing index 4 must leave no trace: the samples equal those of the link's plain transform.
  CMSProofingTransform proof(&link, &printer, 0, 4);
  EXPECT_EQ(proof.GetInputColourSpace(), IS_TYPE_RGB);
  EXPECT_EQ(proof.GetOutputColourSpace(), IS_TYPE_CMYK);
  const int n = 128;
  const Samples rgb = TestRGB(n);
  EXPECT_EQ(Convert(proof, rgb, n), Convert(CMSTransform(&link, 0), rgb, n));
}

// Devicelink conversions must match Argyll's own precise evaluation of the
// link; LittleCMS's default optimisation is off by thousands in the shadows.
// Both kinds of link the workflow makes: a 9-point grid from "-ql -g" and a
// 17-point one from "-qm -G" (the two collink runs take a while, so they run
// side by side).
TEST(CMSTransformTest, DeviceLinkMatchesArgyllPreciseEvaluation) {
  ScratchDir dir;
  const struct {
    const char* name;
    std::vector<std::string> options;
  } kinds[] = {{"ql_g", {"-ql", "-g"}}, {"qm_G", {"-qm", "-G"}}};
  std::vector<std::thread> runs;
  int status[2] = {-1, -1};
  std::string output[2];
  // k is copied into each lambda because the loop changes it while the threads run. Each thread
  // writes only its own status and output slot, so no lock is needed.
  for (int k = 0; k < 2; ++k)
    runs.emplace_back([&, k] {
      std::vector<std::string> argv = {"/usr/bin/collink"};
      argv.insert(argv.end(), kinds[k].options.begin(), kinds[k].options.end());
      argv.insert(argv.end(), {"-ip", kSRGB, kCMYK, dir / (std::string(kinds[k].name) + ".icc")});
      status[k] = RunTool(argv, &output[k]);
    });
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  for (std::thread& run : runs) run.join();

  const int width = 128, height = 64;
  const Samples rgb = TestRGB(width * height);
  WriteTIFF16(dir / "in.tif", width, height, 3, rgb);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(kinds[k].name);
    ASSERT_EQ(status[k], 0) << output[k];
    const std::string link = dir / (std::string(kinds[k].name) + ".icc");
    const std::string out = dir / (std::string(kinds[k].name) + ".tif");
    std::string log;
    ASSERT_EQ(RunTool({"/usr/bin/cctiff", "-p", "-N", "-D", link, dir / "in.tif", out}, &log), 0) << log;
    int w = 0, h = 0, spp = 0;
    const Samples argyll = ReadTIFF16(out, &w, &h, &spp);
    ASSERT_EQ(spp, 4);

    CMSProfile devicelink(link.c_str());
    CMSTransform transform(&devicelink, 0);
    // Two different programs do the arithmetic, so small rounding differences are allowed; 16
    // steps is still far below the thousands an unsuitable optimisation costs.
    EXPECT_LE(MaxDifference(Convert(transform, rgb, width * height), argyll), 16);
  }
}

// Links of the usual shape (curves, grid, curves), for every input space,
// convert as LittleCMS's unoptimised evaluation does.
TEST(CMSTransformTest, DeviceLinksAreEvaluatedExactly) {
  // Each row names its sample formats by hand. Grey uses the reversed format on the reference
  // side, because the transform's grey counts ink, although the links themselves are built with
  // the plain one.
  const struct {
    const char* name;
    Bytes link;
    cmsUInt32Number informat, outformat;
    int insamples, outsamples;
  } cases[] = {
      {"RGB to CMYK", RGBToCMYKDeviceLink(), TYPE_RGB_16, TYPE_CMYK_16, 3, 4},
      {"CMYK to RGB",
       DeviceLink(cmsOpenProfileFromFile(kCMYK.c_str(), "r"), TYPE_CMYK_16, cmsCreate_sRGBProfile(), TYPE_RGB_16),
       TYPE_CMYK_16, TYPE_RGB_16, 4, 3},
      {"grey to CMYK",
       DeviceLink(cmsOpenProfileFromFile(GhostscriptProfile("default_gray.icc").c_str(), "r"), TYPE_GRAY_16,
                  cmsOpenProfileFromFile(kCMYK.c_str(), "r"), TYPE_CMYK_16),
       TYPE_GRAY_16_REV, TYPE_CMYK_16, 1, 4},
      {"RGB to grey",
       DeviceLink(cmsCreate_sRGBProfile(), TYPE_RGB_16,
                  cmsOpenProfileFromFile(GhostscriptProfile("default_gray.icc").c_str(), "r"), TYPE_GRAY_16),
       TYPE_RGB_16, TYPE_GRAY_16_REV, 3, 1},
  };
  const int n = 4096;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMSProfile link(c.link.data(), c.link.size());
    cmsHPROFILE handle = cmsOpenProfileFromMem(c.link.data(), static_cast<cmsUInt32Number>(c.link.size()));
    // The division rounds down, so one pixel is added and the surplus cut off: for one sample per
    // pixel 4096 / 3 + 1 gives 1366 pixels, or 4098 samples, cut to 4096. The resize never has to
    // pad with zeros.
    Samples in = TestRGB(n * c.insamples / 3 + 1);
    in.resize(static_cast<std::size_t>(n) * c.insamples);
    const Samples exact = Reference(handle, c.informat, nullptr, c.outformat, INTENT_PERCEPTUAL,
                                    cmsFLAGS_NOOPTIMIZE, in, n, c.outsamples);
    cmsCloseProfile(handle);
    EXPECT_LE(MaxDifference(Convert(CMSTransform(&link, 0), in, n), exact), 1);
  }
}

// The link's curves, however they are held for the conversion (skipped when
// they are the identity, as a short table when that gives every sample
// within a unit after the grid and exactly before it), over all 65536
// samples of every channel against LittleCMS's unoptimised evaluation.
TEST(CMSTransformTest, DeviceLinkCurvesHoldForEverySample) {
  const Bytes bytes = CurvesDeviceLink();
  CMSProfile link(bytes.data(), bytes.size());
  cmsHPROFILE handle = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  const int n = 65536;
  Samples rgb;
  for (int v = 0; v < n; ++v) rgb.insert(rgb.end(), 3, static_cast<std::uint16_t>(v));
  const Samples exact =
      Reference(handle, TYPE_RGB_16, nullptr, TYPE_CMYK_16, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE, rgb, n, 4);
  cmsCloseProfile(handle);
  EXPECT_LE(MaxDifference(Convert(CMSTransform(&link, 0), rgb, n), exact), 1);
}

// A link that starts with a matrix has no input curves to keep, so the
// linearised optimisation resamples it whole; the transform falls back to the
// unoptimised evaluation.
TEST(CMSTransformTest, DeviceLinkThatResamplingSpoilsIsEvaluatedUnoptimised) {
  const Bytes bytes = MatrixFirstDeviceLink();
  CMSProfile link(bytes.data(), bytes.size());
  cmsHPROFILE handle = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  const int n = 8192;
  const Samples rgb = TestRGB(n);
  const Samples exact =
      Reference(handle, TYPE_RGB_16, nullptr, TYPE_CMYK_16, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE, rgb, n, 4);
  const Samples resampled =
      Reference(handle, TYPE_RGB_16, nullptr, TYPE_CMYK_16, INTENT_PERCEPTUAL,
                cmsFLAGS_CLUT_PRE_LINEARIZATION | cmsFLAGS_CLUT_POST_LINEARIZATION, rgb, n, 4);
  cmsCloseProfile(handle);
  ASSERT_GT(MaxDifference(resampled, exact), 16);  // the fixture must need the fallback

  // The limit is the one the resampled result has just exceeded, so a transform that returned the
  // resampled values would fail.
  EXPECT_LE(MaxDifference(Convert(CMSTransform(&link, 0), rgb, n), exact), 16);
  CMSProfile printer(kCMYK.c_str());
  EXPECT_LE(MaxDifference(Convert(CMSProofingTransform(&link, &printer, 0, 1), rgb, n), exact), 16);
}

TEST(CMSTransformTest, DeviceLinkTransformIsSharedByThreads) {
  const Bytes bytes = RGBToCMYKDeviceLink();
  CMSProfile link(bytes.data(), bytes.size());
  const CMSTransform transform(&link, 0);
  const int n = 4096;
  const Samples rgb = TestRGB(n);
  const Samples expected = Convert(transform, rgb, n);
  // Sized in advance, because the threads hold references to the elements and the vector must not
  // move them.
  std::vector<Samples> results(4);
  std::vector<std::thread> threads;
  for (Samples& result : results)
    threads.emplace_back([&] {
      // One pixel at a time, so that any shared one-pixel cache would be hit.
      result.assign(static_cast<std::size_t>(n) * 4, 0);
      for (int i = 0; i < n; ++i) transform.Transform(&rgb[3 * i], &result[4 * i], 1);
    });
  for (std::thread& thread : threads) thread.join();
  for (const Samples& result : results) EXPECT_EQ(result, expected);
}

// The Lab of device values through the fast 16-bit transform against the
// floating-point one (within the range the encoding holds: the PostScript
// profile's green reaches a* -129), on a grid of device colours (17 levels
// of each sample): the default CMYK profile is read from its own tables
// (curves, grid, curves) by the link context, the PostScript one (whose
// grid is followed by a change to XYZ), which resampling spoils by tens of
// units, unoptimised; both within what 16-bit Lab holds (0.0028 here).
TEST(CMSLab16TransformTest, WithinHundredthsOfTheFloatingPointLab) {
  struct Case {
    const char* what;
    const char* profile;  // null: the built-in sRGB
    int channels;
    double bound;
  };
  const Case cases[] = {
      {"default CMYK", "/usr/share/color/icc/ghostscript/default_cmyk.icc", 4, 0.005},
      {"PostScript CMYK", "/usr/share/color/icc/ghostscript/ps_cmyk.icc", 4, 0.005},
      {"sRGB", nullptr, 3, 0.005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMSProfile device = c.profile ? CMSProfile(c.profile) : CMSProfile();
    const CMSLab16Transform fast(&device);
    const CMSLabTransform exact(&device);
    EXPECT_EQ(fast.GetInputColourSpace(), device.GetColourSpace());
    EXPECT_EQ(fast.GetOutputColourSpace(), 0);
    Samples colours;
    const int levels = 17;
    int total = 1;
    for (int i = 0; i < c.channels; ++i) total *= levels;
    for (int index = 0; index < total; ++index)
      for (int i = 0, rest = index; i < c.channels; ++i, rest /= levels)
        colours.push_back(static_cast<std::uint16_t>(std::min(65535, rest % levels * 4096)));
    Samples encoded(std::size_t(total) * 3);
    std::vector<cmsCIELab> measured(total);
    fast.Transform(colours.data(), encoded.data(), total);
    exact.Transform(colours.data(), measured.data(), total);
    double worst = 0;
    for (int i = 0; i < total; ++i) {
      cmsCIELab lab;
      cmsLabEncoded2Float(&lab, &encoded[std::size_t(i) * 3]);
      cmsCIELab held = measured[i];
      held.a = std::max(held.a, -128.0);
      held.b = std::max(held.b, -128.0);
      worst = std::max(worst, cmsDeltaE(&lab, &held));
    }
    RecordProperty(c.what, std::to_string(worst));
    EXPECT_LE(worst, c.bound);
  }
}
