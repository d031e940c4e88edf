#include "cms/link_context.h"

#include <lcms2_plugin.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kCurveEntries = 65536;

struct StageDeleter {
  void operator()(cmsStage* stage) const { cmsStageFree(stage); }
};
using StagePtr = std::unique_ptr<cmsStage, StageDeleter>;

// What a conversion reads: per channel, the curve's value for every 16-bit
// sample as the pixel format holds it, and a copy of the link's grid with
// LittleCMS's interpolator for it.
struct LinkTables {
  cmsUInt32Number inputs = 0;
  cmsUInt32Number outputs = 0;
  std::vector<cmsUInt16Number> incurves;   // inputs x kCurveEntries
  std::vector<cmsUInt16Number> outcurves;  // outputs x kCurveEntries
  StagePtr grid;
  const cmsInterpParams* interpolation = nullptr;
};

// The pixel formats taken: 16-bit native-order samples, chunky, without
// extra channels; the reversed flavour (grey as ink) is folded into the tables.
struct Layout {
  cmsUInt32Number channels = 0;
  bool reversed = false;
};

bool LayoutOf(cmsUInt32Number format, Layout& layout) {
  switch (format) {
    case TYPE_GRAY_16: layout = {1, false}; return true;
    case TYPE_GRAY_16_REV: layout = {1, true}; return true;
    case TYPE_RGB_16: layout = {3, false}; return true;
    case TYPE_CMYK_16: layout = {4, false}; return true;
    default: return false;
  }
}

// Runs on many threads at once: reads only the tables.
void ConvertLink(struct _cmstransform_struct* cargo, const void* input, void* output, cmsUInt32Number pixels,
                 cmsUInt32Number lines, const cmsStride* stride) {
  const auto& tables = *static_cast<const LinkTables*>(_cmsGetTransformUserData(cargo));
  const cmsUInt16Number* incurves = tables.incurves.data();
  const cmsUInt16Number* outcurves = tables.outcurves.data();
  const cmsInterpParams* interpolation = tables.interpolation;
  const _cmsInterpFn16 lerp = interpolation->Interpolation.Lerp16;
  cmsUInt16Number gridin[MAX_INPUT_DIMENSIONS];
  cmsUInt16Number gridout[cmsMAXCHANNELS];
  for (cmsUInt32Number line = 0; line < lines; ++line) {
    const auto* in = reinterpret_cast<const cmsUInt16Number*>(static_cast<const std::uint8_t*>(input) +
                                                              std::size_t(line) * stride->BytesPerLineIn);
    auto* out = reinterpret_cast<cmsUInt16Number*>(static_cast<std::uint8_t*>(output) +
                                                   std::size_t(line) * stride->BytesPerLineOut);
    for (cmsUInt32Number p = 0; p < pixels; ++p) {
      for (cmsUInt32Number i = 0; i < tables.inputs; ++i) gridin[i] = incurves[i * kCurveEntries + *in++];
      lerp(gridin, gridout, interpolation);
      for (cmsUInt32Number o = 0; o < tables.outputs; ++o) *out++ = outcurves[o * kCurveEntries + gridout[o]];
    }
  }
}

// LittleCMS evaluates a tabulated curve the same way at 16 bits and, through
// a 16-bit round trip, in its unoptimised float pipeline; an absent stage is
// the identity. `sample` gives the curve's input for a stored sample,
// `store` the stored sample for the curve's output.
void Tabulate(const cmsStage* stage, cmsUInt32Number channels, bool reversein, bool reverseout,
              std::vector<cmsUInt16Number>& table) {
  table.resize(channels * kCurveEntries);
  const auto* curves = stage ? static_cast<const _cmsStageToneCurvesData*>(cmsStageData(stage)) : nullptr;
  for (cmsUInt32Number c = 0; c < channels; ++c)
    for (std::size_t v = 0; v < kCurveEntries; ++v) {
      const auto sample = static_cast<cmsUInt16Number>(reversein ? 0xffff - v : v);
      const cmsUInt16Number value = curves ? cmsEvalToneCurve16(curves->TheCurves[c], sample) : sample;
      table[c * kCurveEntries + v] = static_cast<cmsUInt16Number>(reverseout ? 0xffff - value : value);
    }
}

bool IsCurveSet(const cmsStage* stage) {
  return stage && cmsStageType(stage) == cmsSigCurveSetElemType;
}

void FreeTables(cmsContext, void* data) {
  delete static_cast<LinkTables*>(data);
}

// Takes [curves] grid [curves] pipelines with a 16-bit grid between the pixel
// formats above; declines the rest, which LittleCMS then optimises its own way.
cmsBool MakeLinkTransform(_cmsTransform2Fn* xform, void** userdata, _cmsFreeUserDataFn* freedata,
                          cmsPipeline** lut, cmsUInt32Number* informat, cmsUInt32Number* outformat,
                          cmsUInt32Number*) {
  Layout in, out;
  if (!LayoutOf(*informat, in) || !LayoutOf(*outformat, out)) return FALSE;
  const cmsStage* stage = cmsPipelineGetPtrToFirstStage(*lut);
  const cmsStage* pre = IsCurveSet(stage) ? stage : nullptr;
  if (pre) stage = cmsStageNext(stage);
  if (!stage || cmsStageType(stage) != cmsSigCLutElemType) return FALSE;
  const cmsStage* grid = stage;
  if (static_cast<const _cmsStageCLutData*>(cmsStageData(grid))->HasFloatValues) return FALSE;
  stage = cmsStageNext(stage);
  const cmsStage* post = IsCurveSet(stage) ? stage : nullptr;
  if (post) stage = cmsStageNext(stage);
  if (stage) return FALSE;
  if (cmsStageInputChannels(grid) != in.channels || cmsStageOutputChannels(grid) != out.channels) return FALSE;

  auto tables = std::make_unique<LinkTables>();
  tables->inputs = in.channels;
  tables->outputs = out.channels;
  tables->grid.reset(cmsStageDup(const_cast<cmsStage*>(grid)));
  if (!tables->grid) return FALSE;
  tables->interpolation = static_cast<const _cmsStageCLutData*>(cmsStageData(tables->grid.get()))->Params;
  Tabulate(pre, in.channels, in.reversed, false, tables->incurves);
  Tabulate(post, out.channels, false, out.reversed, tables->outcurves);
  *xform = ConvertLink;
  *userdata = tables.release();
  *freedata = FreeTables;
  return TRUE;
}

// LittleCMS calls this from C: no exception may leave it.
cmsBool MakeLinkTransformGuarded(_cmsTransform2Fn* xform, void** userdata, _cmsFreeUserDataFn* freedata,
                                 cmsPipeline** lut, cmsUInt32Number* informat, cmsUInt32Number* outformat,
                                 cmsUInt32Number* flags) {
  try {
    return MakeLinkTransform(xform, userdata, freedata, lut, informat, outformat, flags);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

cmsPluginTransform kLinkTransform = {{cmsPluginMagicNumber, LCMS_VERSION, cmsPluginTransformSig, nullptr},
                                     {.xform = MakeLinkTransformGuarded}};

}  // namespace

cmsContext LinkContext() {
  static const cmsContext context = cmsCreateContext(&kLinkTransform, nullptr);
  return context;
}
