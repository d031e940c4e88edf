#include "cms/transform.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>

#include "base/error.h"
#include "cms/link_context.h"
#include "cms/profile.h"
#include "cms/pixel_type.h"

namespace {

struct IntentEntry {
  unsigned int intent;
  unsigned int flags;
};

// Relative colorimetric with black point compensation is an intent of its own
// to the rest of the program.
constexpr IntentEntry kIntents[] = {
    {INTENT_PERCEPTUAL, 0},
    {INTENT_RELATIVE_COLORIMETRIC, 0},
    {INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION},
    {INTENT_SATURATION, 0},
    {INTENT_ABSOLUTE_COLORIMETRIC, 0},
};

// LittleCMS's default optimiser resamples a devicelink into a grid of its own
// and loses the link's per-channel curves (errors of thousands of units in the
// shadows). With the two linearisation flags it keeps the link's first and
// last curves and resamples only the grid, onto points that include the
// link's own, which stays within a few units of the link; the link context
// evaluates the usual shape of link without resampling at all. A link whose
// first or last stage is not a set of curves is still resampled whole, so an
// optimised link transform is kept only when it agrees with the unoptimised
// one to within kLinkTolerance on a fixed set of colours. Without the
// one-pixel cache a transform holds no mutable state, so threads can share it.
constexpr cmsUInt32Number kFastLinkFlags =
    cmsFLAGS_CLUT_PRE_LINEARIZATION | cmsFLAGS_CLUT_POST_LINEARIZATION | cmsFLAGS_NOCACHE;
constexpr cmsUInt32Number kExactLinkFlags = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
constexpr int kLinkTolerance = 16;
// Grid points of the check, at most, and random colours besides.
constexpr double kCheckGridColours = 2500;
constexpr int kCheckRandomColours = 2048;

// The pipeline's grey samples are amounts of ink, hence the reversed flavour.
cmsUInt32Number PixelFormat(int space, const char* message) {
  switch (space) {
    case IS_TYPE_GREY: return TYPE_GRAY_16_REV;
    case IS_TYPE_RGB: return TYPE_RGB_16;
    case IS_TYPE_CMYK: return TYPE_CMYK_16;
    default: throw VL_Error(message);
  }
}

cmsUInt32Number InputFormat(int space) { return PixelFormat(space, "Unsupported colour space (input)"); }
cmsUInt32Number OutputFormat(int space) { return PixelFormat(space, "Unsupported colour space (output)"); }

bool IsLink(const CMSProfile* profile) { return profile && profile->IsDeviceLink(); }

void* CheckTransform(cmsHTRANSFORM transform) {
  if (!transform) throw VL_Error("Can't create colour transform");
  return transform;
}

using Handle = std::unique_ptr<void, decltype(&cmsDeleteTransform)>;

// The colours an optimised link transform is checked on, `channels` samples
// each: every combination of a few levels per channel, closer together in the
// shadows, where resampled curves err most, then fixed-seed random colours.
std::vector<cmsUInt16Number> CheckColours(cmsUInt32Number channels) {
  int levels = 2;
  while (std::pow(levels + 1, channels) <= kCheckGridColours) ++levels;
  std::vector<cmsUInt16Number> level;
  for (int i = 0; i < levels; ++i) {
    const double t = double(i) / (levels - 1);
    level.push_back(static_cast<cmsUInt16Number>(std::lround(65535.0 * t * t)));
  }
  std::vector<cmsUInt16Number> colours;
  std::vector<int> index(channels, 0);
  for (bool more = true; more;) {
    for (int i : index) colours.push_back(level[i]);
    more = false;
    for (int& i : index) {
      if (++i < levels) {
        more = true;
        break;
      }
      i = 0;
    }
  }
  std::mt19937 random(20240611);
  for (cmsUInt32Number i = 0; i < kCheckRandomColours * channels; ++i)
    colours.push_back(static_cast<cmsUInt16Number>(random() >> 16));
  return colours;
}

bool Agree(cmsHTRANSFORM fast, cmsHTRANSFORM exact, cmsUInt32Number informat, cmsUInt32Number outformat) {
  const cmsUInt32Number insamples = T_CHANNELS(informat) + T_EXTRA(informat);
  const cmsUInt32Number outsamples = T_CHANNELS(outformat) + T_EXTRA(outformat);
  const std::vector<cmsUInt16Number> colours = CheckColours(insamples);
  const auto count = static_cast<cmsUInt32Number>(colours.size() / insamples);
  std::vector<cmsUInt16Number> a(std::size_t(count) * outsamples), b(a.size());
  cmsDoTransform(fast, colours.data(), a.data(), count);
  cmsDoTransform(exact, colours.data(), b.data(), count);
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(int(a[i]) - int(b[i])) > kLinkTolerance) return false;
  return true;
}

// `create(context, flags)` makes a LittleCMS transform. One that must stay
// exact (every one that involves a devicelink) is made fast when that keeps it
// so (see kFastLinkFlags).
void* BuildTransform(bool keepexact, cmsUInt32Number flags, cmsUInt32Number informat, cmsUInt32Number outformat,
                     const std::function<cmsHTRANSFORM(cmsContext, cmsUInt32Number)>& create) {
  if (!keepexact) return CheckTransform(create(nullptr, flags));
  // The exact one first, in the global context: a link LittleCMS cannot use
  // fails here, its complaint logged as for any other transform.
  Handle exact(CheckTransform(create(nullptr, flags | kExactLinkFlags)), cmsDeleteTransform);
  Handle fast(create(LinkContext(), flags | kFastLinkFlags), cmsDeleteTransform);
  if (fast && Agree(fast.get(), exact.get(), informat, outformat)) return fast.release();
  return exact.release();
}

}  // namespace

unsigned int IntentValue(int intent) {
  return intent >= 0 && intent < 5 ? kIntents[intent].intent : INTENT_PERCEPTUAL;
}

unsigned int IntentFlags(int intent) {
  return intent >= 0 && intent < 5 ? kIntents[intent].flags : 0;
}

void CMSTransform::TransformDeleter::operator()(void* handle) const {
  cmsDeleteTransform(handle);
}

CMSTransform::CMSTransform() = default;

CMSTransform::CMSTransform(CMSProfile* devicelink, int intent) {
  inputspace = devicelink->GetColourSpace();
  outputspace = devicelink->GetDeviceLinkOutputSpace();
  MakeTransform(devicelink, nullptr, intent);
}

CMSTransform::CMSTransform(CMSProfile* in, CMSProfile* out, int intent, bool exactly) : exact(exactly) {
  inputspace = in->GetColourSpace();
  outputspace = out->GetColourSpace();
  MakeTransform(in, out, intent);
}

CMSTransform::CMSTransform(const std::vector<CMSProfile*>& profiles, int intent) {
  if (profiles.empty()) throw VL_Error("Can't create multi-profile transform");
  CMSProfile* last = profiles.back();
  inputspace = profiles.front()->GetColourSpace();
  outputspace = last->IsDeviceLink() ? last->GetDeviceLinkOutputSpace() : last->GetColourSpace();
  std::vector<cmsHPROFILE> handles;
  bool link = false;
  for (CMSProfile* profile : profiles) {
    handles.push_back(profile->Handle());
    link = link || IsLink(profile);
  }
  const cmsUInt32Number informat = InputFormat(inputspace);
  const cmsUInt32Number outformat = OutputFormat(outputspace);
  transform.reset(BuildTransform(link, IntentFlags(intent), informat, outformat,
                                 [&](cmsContext context, cmsUInt32Number flags) {
                                   return cmsCreateMultiprofileTransformTHR(
                                       context, handles.data(), static_cast<cmsUInt32Number>(handles.size()),
                                       informat, outformat, IntentValue(intent), flags);
                                 }));
}

CMSTransform::~CMSTransform() = default;

void CMSTransform::MakeTransform(CMSProfile* in, CMSProfile* out, int intent) {
  const cmsUInt32Number informat = InputFormat(inputspace);
  const cmsUInt32Number outformat = OutputFormat(outputspace);
  transform.reset(BuildTransform(exact || IsLink(in) || IsLink(out), IntentFlags(intent), informat, outformat,
                                 [&](cmsContext context, cmsUInt32Number flags) {
                                   return cmsCreateTransformTHR(context, in->Handle(), informat,
                                                                out ? out->Handle() : nullptr, outformat,
                                                                IntentValue(intent), flags);
                                 }));
}

void CMSTransform::Transform(const void* in, void* out, int pixels) const {
  if (pixels > 0) cmsDoTransform(transform.get(), in, out, static_cast<cmsUInt32Number>(pixels));
}

CMSProofingTransform::CMSProofingTransform(CMSProfile* in, CMSProfile* out, CMSProfile* proof,
                                           int intent, int proofintent,
                                           const std::optional<GamutAlarm>& alarm) {
  inputspace = in->GetColourSpace();
  outputspace = out ? out->GetColourSpace() : in->GetDeviceLinkOutputSpace();
  const cmsUInt32Number informat = InputFormat(inputspace);
  const cmsUInt32Number outformat = OutputFormat(outputspace);
  if (!out) {
    // A devicelink already ends in device values: there is no output profile
    // to render the simulated proof into, so the link is applied alone.
    MakeTransform(in, nullptr, intent);
    return;
  }
  // Black point compensation follows the main intent only; the proofing step
  // takes the bare intent of its index.
  cmsUInt32Number flags = IntentFlags(intent) | cmsFLAGS_SOFTPROOFING;
  if (alarm) {
    if (outputspace != IS_TYPE_RGB) throw VL_Error("Unsupported colour space (output)");
    alarmcontext.reset(cmsCreateContext(nullptr, nullptr));
    if (!alarmcontext) throw VL_Error("Can't create colour transform");
    cmsUInt16Number codes[cmsMAXCHANNELS] = {};
    codes[0] = cmsUInt16Number(alarm->red * 257);
    codes[1] = cmsUInt16Number(alarm->green * 257);
    codes[2] = cmsUInt16Number(alarm->blue * 257);
    cmsSetAlarmCodesTHR(static_cast<cmsContext>(alarmcontext.get()), codes);
    flags |= cmsFLAGS_GAMUTCHECK;
  }
  transform.reset(BuildTransform(IsLink(in) || IsLink(out), flags, informat, outformat,
                                 [&](cmsContext context, cmsUInt32Number buildflags) {
                                   return cmsCreateProofingTransformTHR(
                                       alarmcontext ? static_cast<cmsContext>(alarmcontext.get()) : context, in->Handle(), informat,
                                       out->Handle(), outformat, proof->Handle(), IntentValue(intent),
                                       IntentValue(proofintent), buildflags);
                                 }));
}

CMSProofingTransform::~CMSProofingTransform() {
  // The transform lives in the context: it goes first.
  transform.reset();
}

void CMSProofingTransform::ContextDeleter::operator()(void* context) const {
  cmsDeleteContext(static_cast<cmsContext>(context));
}

CMSProofingTransform::CMSProofingTransform(CMSProfile* devicelink, CMSProfile* proof, int intent,
                                           int proofintent)
    : CMSProofingTransform(devicelink, nullptr, proof, intent, proofintent) {}

namespace {

// The gamut warning's grid: cells of 1024 levels of each sample, the last
// node at the top of the range.
constexpr int kGamutCellBits = 10;
constexpr int kGamutCells = 65536 >> kGamutCellBits;
constexpr int kGamutNodes = kGamutCells + 1;

std::uint16_t GamutNodeLevel(int node) { return std::uint16_t(std::min(65535, node << kGamutCellBits)); }

int GamutCellIndex(const std::uint16_t* colour) {
  return ((colour[0] >> kGamutCellBits) * kGamutCells + (colour[1] >> kGamutCellBits)) * kGamutCells +
         (colour[2] >> kGamutCellBits);
}

}  // namespace

CMSGamutWarningTransform::CMSGamutWarningTransform(CMSProfile* in, CMSProfile* out, CMSProfile* proof,
                                                   int intent, int proofintent, const GamutAlarm& alarm)
    : plain(std::make_unique<CMSProofingTransform>(in, out, proof, intent, proofintent)),
      checked(std::make_unique<CMSProofingTransform>(in, out, proof, intent, proofintent, alarm)),
      alarmcodes{std::uint16_t(alarm.red * 257), std::uint16_t(alarm.green * 257),
                 std::uint16_t(alarm.blue * 257)} {
  inputspace = checked->GetInputColourSpace();
  outputspace = checked->GetOutputColourSpace();
  if (inputspace != IS_TYPE_RGB) return;
  std::vector<std::uint16_t> nodes;
  nodes.reserve(std::size_t(kGamutNodes) * kGamutNodes * kGamutNodes * 3);
  for (int r = 0; r < kGamutNodes; ++r)
    for (int g = 0; g < kGamutNodes; ++g)
      for (int b = 0; b < kGamutNodes; ++b)
        for (int node : {r, g, b}) nodes.push_back(GamutNodeLevel(node));
  const int count = int(nodes.size() / 3);
  std::vector<std::uint16_t> warned(nodes.size()), proofed(nodes.size());
  checked->Transform(nodes.data(), warned.data(), count);
  plain->Transform(nodes.data(), proofed.data(), count);
  // A node whose proof is the alarm colour itself says nothing: its cells
  // are left to the check of each colour.
  enum Node : std::uint8_t { IN, OUT, UNKNOWN };
  std::vector<Node> state(count);
  for (int node = 0; node < count; ++node) {
    const bool alarmed = std::equal(alarmcodes, alarmcodes + 3, &warned[3 * node]);
    state[node] = alarmed && std::equal(alarmcodes, alarmcodes + 3, &proofed[3 * node]) ? UNKNOWN
                  : alarmed                                                            ? OUT
                                                                                       : IN;
  }
  cells.resize(std::size_t(kGamutCells) * kGamutCells * kGamutCells);
  auto node = [](int r, int g, int b) { return (r * kGamutNodes + g) * kGamutNodes + b; };
  for (int r = 0; r < kGamutCells; ++r)
    for (int g = 0; g < kGamutCells; ++g)
      for (int b = 0; b < kGamutCells; ++b) {
        int in = 0, out = 0;
        for (int corner = 0; corner < 8; ++corner) {
          const Node corners = state[node(r + (corner >> 2), g + (corner >> 1 & 1), b + (corner & 1))];
          in += corners == IN;
          out += corners == OUT;
        }
        cells[(r * kGamutCells + g) * kGamutCells + b] = in == 8 ? INSIDE : out == 8 ? OUTSIDE : MIXED;
      }
}

CMSGamutWarningTransform::~CMSGamutWarningTransform() = default;

void CMSGamutWarningTransform::Transform(const void* in, void* out, int pixels) const {
  if (cells.empty()) return checked->Transform(in, out, pixels);
  const auto* samples = static_cast<const std::uint16_t*>(in);
  auto* result = static_cast<std::uint16_t*>(out);
  // Runs of one kind of cell: the inside ones proofed plainly, the mixed
  // ones by LittleCMS's check, the outside ones given the alarm.
  for (int start = 0; start < pixels;) {
    const Cell cell = cells[GamutCellIndex(samples + 3 * start)];
    int end = start + 1;
    while (end < pixels && cells[GamutCellIndex(samples + 3 * end)] == cell) ++end;
    if (cell == OUTSIDE) {
      for (int pixel = start; pixel < end; ++pixel) std::copy(alarmcodes, alarmcodes + 3, result + 3 * pixel);
    } else {
      (cell == INSIDE ? plain : checked)->Transform(samples + 3 * start, result + 3 * start, end - start);
    }
    start = end;
  }
}

CMSLabTransform::CMSLabTransform(CMSProfile* device) {
  inputspace = device->GetColourSpace();
  const cmsUInt32Number informat = InputFormat(inputspace);
  std::unique_ptr<void, decltype(&cmsCloseProfile)> lab(cmsCreateLab4Profile(nullptr), cmsCloseProfile);
  // A 16-bit optimised transform would resample the device's tables into a
  // grid of its own, erring by several tenths of a unit; a floating-point
  // output keeps LittleCMS on the device's own tables.
  transform.reset(CheckTransform(cmsCreateTransform(device->Handle(), informat, lab.get(), TYPE_Lab_DBL,
                                                    INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)));
}

namespace {

// The nearest colour TYPE_Lab_16 holds.
cmsCIELab EncodableLab(cmsCIELab lab) {
  lab.L = std::clamp(lab.L, 0.0, 100.0);
  lab.a = std::clamp(lab.a, -128.0, 65535 / 257.0 - 128);
  lab.b = std::clamp(lab.b, -128.0, 65535 / 257.0 - 128);
  return lab;
}

// The largest CIE76 distance between `fast` (TYPE_Lab_16) and `exact`
// (TYPE_Lab_DBL) on the check colours of `channels` samples, `exact` taken
// within the range the encoding holds.
double LabDistance(cmsHTRANSFORM fast, cmsHTRANSFORM exact, cmsUInt32Number channels) {
  const std::vector<cmsUInt16Number> colours = CheckColours(channels);
  const auto count = static_cast<cmsUInt32Number>(colours.size() / channels);
  std::vector<cmsUInt16Number> encoded(std::size_t(count) * 3);
  std::vector<cmsCIELab> measured(count);
  cmsDoTransform(fast, colours.data(), encoded.data(), count);
  cmsDoTransform(exact, colours.data(), measured.data(), count);
  double largest = 0;
  for (cmsUInt32Number i = 0; i < count; ++i) {
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, &encoded[std::size_t(i) * 3]);
    const cmsCIELab held = EncodableLab(measured[i]);
    largest = std::max(largest, cmsDeltaE(&lab, &held));
  }
  return largest;
}

}  // namespace

CMSLab16Transform::CMSLab16Transform(CMSProfile* device) {
  inputspace = device->GetColourSpace();
  const cmsUInt32Number informat = InputFormat(inputspace);
  std::unique_ptr<void, decltype(&cmsCloseProfile)> lab(cmsCreateLab4Profile(nullptr), cmsCloseProfile);
  const auto create = [&](cmsContext context, cmsUInt32Number format, cmsUInt32Number flags) {
    return cmsCreateTransformTHR(context, device->Handle(), informat, lab.get(), format,
                                 INTENT_RELATIVE_COLORIMETRIC, flags | cmsFLAGS_NOCACHE);
  };
  // LittleCMS makes no double output of reversed grey: such a device is
  // evaluated unoptimised, unchecked.
  Handle exact(create(nullptr, TYPE_Lab_DBL, 0), cmsDeleteTransform);
  Handle fast(create(LinkContext(), TYPE_Lab_16, kFastLinkFlags), cmsDeleteTransform);
  if (exact && fast && LabDistance(fast.get(), exact.get(), T_CHANNELS(informat)) <= kLabTolerance) {
    transform.reset(fast.release());
    return;
  }
  transform.reset(CheckTransform(create(nullptr, TYPE_Lab_16, cmsFLAGS_NOOPTIMIZE)));
}
