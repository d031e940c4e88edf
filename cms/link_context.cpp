#include "cms/link_context.h"

#include <lcms2_plugin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "cms/grid_interpolation.h"

namespace {

constexpr std::size_t kCurveEntries = 65536;
// A short table has a node every kShortStep samples (and one past the end),
// read by linear interpolation: 4097 nodes of 4 bytes, where a whole one
// takes 128 KiB. Seven whole ones (an RGB to CMYK link) overflow a core's
// L2 cache, beside the grid and the rows.
constexpr int kShortShift = 4;
constexpr int kShortStep = 1 << kShortShift;
constexpr std::size_t kShortNodes = kCurveEntries / kShortStep + 1;
// A short table is kept only when it gives every one of the 65536 samples
// within this many units of the whole one (else the whole one is kept).
// Before the grid a unit of error moves a pixel by as much as the grid's
// slope, so there it must be exact.
constexpr int kShortToleranceBefore = 0;
constexpr int kShortToleranceAfter = 1;

struct StageDeleter {
  void operator()(cmsStage* stage) const { cmsStageFree(stage); }
};
using StagePtr = std::unique_ptr<cmsStage, StageDeleter>;

struct PipelineDeleter {
  void operator()(cmsPipeline* pipeline) const { cmsPipelineFree(pipeline); }
};
using PipelinePtr = std::unique_ptr<cmsPipeline, PipelineDeleter>;

// How one channel's curve is read: not at all (the identity), from a whole
// table, or from a short one.
struct Curve {
  enum Kind : std::uint8_t { IDENTITY, WHOLE, SHORT };
  Kind kind = IDENTITY;
  std::size_t offset = 0;  // of its first entry in LinkTables::whole or ::nodes
};

// What a conversion reads: per channel, how the curves before and after the
// grid take every 16-bit sample as the pixel format holds it, and a copy of
// the link's grid with LittleCMS's interpolator for it.
struct LinkTables {
  cmsUInt32Number inputs = 0;
  cmsUInt32Number outputs = 0;
  Curve incurves[MAX_INPUT_DIMENSIONS];
  Curve outcurves[cmsMAXCHANNELS];
  std::vector<cmsUInt16Number> whole;  // kCurveEntries a curve
  std::vector<std::int32_t> nodes;     // kShortNodes a curve
  StagePtr grid;
  const cmsInterpParams* interpolation = nullptr;
  // Four inputs and three outputs (a CMYK printer profile measured in Lab,
  // a CMYK to RGB link): read without LittleCMS's branches.
  std::optional<CMYKGrid> cmykgrid;
};

inline cmsUInt16Number Interpolate(const std::int32_t* nodes, cmsUInt16Number sample) {
  const std::int32_t* node = nodes + (sample >> kShortShift);
  const std::int32_t rest = sample & (kShortStep - 1);
  const std::int32_t value = node[0] + (((node[1] - node[0]) * rest + kShortStep / 2) >> kShortShift);
  return static_cast<cmsUInt16Number>(std::clamp(value, 0, 65535));
}

// `count` samples `stride` apart from `in` through `curve` to `out`, as far
// apart: the kind of curve is chosen once for them all.
void Apply(const LinkTables& tables, const Curve& curve, const cmsUInt16Number* in, cmsUInt16Number* out,
           int stride, int count) {
  switch (curve.kind) {
    case Curve::IDENTITY:
      for (int p = 0; p < count; ++p) out[p * stride] = in[p * stride];
      return;
    case Curve::WHOLE: {
      const cmsUInt16Number* table = &tables.whole[curve.offset];
      for (int p = 0; p < count; ++p) out[p * stride] = table[in[p * stride]];
      return;
    }
    case Curve::SHORT: {
      const std::int32_t* nodes = &tables.nodes[curve.offset];
      for (int p = 0; p < count; ++p) out[p * stride] = Interpolate(nodes, in[p * stride]);
      return;
    }
  }
}

// The pixel formats taken: 16-bit native-order samples, chunky, without
// extra channels; the reversed flavour (grey as ink) is folded into the
// tables. Lab is taken as output, in its 16-bit encoding, for measuring.
struct Layout {
  cmsUInt32Number channels = 0;
  bool reversed = false;
  bool lab = false;
};

bool LayoutOf(cmsUInt32Number format, bool output, Layout& layout) {
  switch (format) {
    case TYPE_GRAY_16: layout = {1, false}; return true;
    case TYPE_GRAY_16_REV: layout = {1, true}; return true;
    case TYPE_RGB_16: layout = {3, false}; return true;
    case TYPE_CMYK_16: layout = {4, false}; return true;
    case TYPE_Lab_16: layout = {3, false, true}; return output;
    default: return false;
  }
}

// Pixels taken a step at a time: each curve over all of them, then the grid.
constexpr int kPiece = 256;

// Runs on many threads at once: reads only the tables.
void ConvertLink(struct _cmstransform_struct* cargo, const void* input, void* output, cmsUInt32Number pixels,
                 cmsUInt32Number lines, const cmsStride* stride) {
  const auto& tables = *static_cast<const LinkTables*>(_cmsGetTransformUserData(cargo));
  const cmsInterpParams* interpolation = tables.interpolation;
  const _cmsInterpFn16 lerp = interpolation->Interpolation.Lerp16;
  const int inputs = static_cast<int>(tables.inputs), outputs = static_cast<int>(tables.outputs);
  cmsUInt16Number gridin[kPiece * MAX_INPUT_DIMENSIONS];
  cmsUInt16Number gridout[kPiece * cmsMAXCHANNELS];
  for (cmsUInt32Number line = 0; line < lines; ++line) {
    const auto* in = reinterpret_cast<const cmsUInt16Number*>(static_cast<const std::uint8_t*>(input) +
                                                              std::size_t(line) * stride->BytesPerLineIn);
    auto* out = reinterpret_cast<cmsUInt16Number*>(static_cast<std::uint8_t*>(output) +
                                                   std::size_t(line) * stride->BytesPerLineOut);
    for (cmsUInt32Number start = 0; start < pixels; start += kPiece) {
      const int count = static_cast<int>(std::min<cmsUInt32Number>(kPiece, pixels - start));
      const cmsUInt16Number* from = in + std::size_t(start) * inputs;
      cmsUInt16Number* to = out + std::size_t(start) * outputs;
      for (int i = 0; i < inputs; ++i) Apply(tables, tables.incurves[i], from + i, gridin + i, inputs, count);
      if (tables.cmykgrid)
        tables.cmykgrid->Interpolate(gridin, gridout, count);
      else
        for (int p = 0; p < count; ++p) lerp(gridin + p * inputs, gridout + p * outputs, interpolation);
      for (int o = 0; o < outputs; ++o) Apply(tables, tables.outcurves[o], gridout + o, to + o, outputs, count);
    }
  }
}

// A stage that takes each channel on its own: a set of curves, or a square
// matrix with nothing off its diagonal.
bool IsPerChannel(const cmsStage* stage) {
  const cmsStageSignature type = cmsStageType(stage);
  if (type == cmsSigCurveSetElemType) return true;
  if (type != cmsSigMatrixElemType) return false;
  const cmsUInt32Number n = cmsStageInputChannels(stage);
  if (cmsStageOutputChannels(stage) != n) return false;
  const auto* matrix = static_cast<const _cmsStageMatrixData*>(cmsStageData(stage));
  for (cmsUInt32Number i = 0; i < n; ++i)
    for (cmsUInt32Number j = 0; j < n; ++j)
      if (i != j && matrix->Double[i * n + j] != 0) return false;
  return true;
}

// Chooses how each of `channels` channels reads its curve, given its value
// for every stored sample (`values`, kCurveEntries a channel), and keeps the
// tables that needs.
void Keep(const std::vector<cmsUInt16Number>& values, cmsUInt32Number channels, int tolerance, Curve* curves,
          LinkTables& tables) {
  for (cmsUInt32Number c = 0; c < channels; ++c) {
    const cmsUInt16Number* value = &values[c * kCurveEntries];
    bool identity = true;
    for (std::size_t v = 0; v < kCurveEntries && identity; ++v) identity = value[v] == v;
    if (identity) {
      curves[c] = {Curve::IDENTITY, 0};
      continue;
    }
    // The node past the end continues the last step.
    const std::size_t first = tables.nodes.size();
    for (std::size_t n = 0; n + 1 < kShortNodes; ++n) tables.nodes.push_back(value[n * kShortStep]);
    const std::int32_t last = value[kCurveEntries - 1], before = value[kCurveEntries - kShortStep];
    tables.nodes.push_back(last + (last - before) / (kShortStep - 1));
    curves[c] = {Curve::SHORT, first};
    bool close = true;
    for (std::size_t v = 0; v < kCurveEntries && close; ++v)
      close = std::abs(int(Interpolate(&tables.nodes[first], static_cast<cmsUInt16Number>(v))) - int(value[v])) <=
              tolerance;
    if (close) continue;
    tables.nodes.resize(first);
    curves[c] = {Curve::WHOLE, tables.whole.size()};
    tables.whole.insert(tables.whole.end(), value, value + kCurveEntries);
  }
}

// The value of the stages [first, end) for every stored sample of each of
// `channels` channels, as LittleCMS's 16-bit evaluation of them gives it (no
// stages: the sample itself). The stages take each channel on its own, so
// all channels are evaluated at once on equal samples. `reversein` and
// `reverseout` fold in the reversed flavour.
bool Tabulate(const cmsStage* first, const cmsStage* end, cmsUInt32Number channels, bool reversein,
              bool reverseout, std::vector<cmsUInt16Number>& values) {
  PipelinePtr chain(cmsPipelineAlloc(nullptr, channels, channels));
  if (!chain) return false;
  for (const cmsStage* stage = first; stage != end; stage = cmsStageNext(stage)) {
    if (cmsStageInputChannels(stage) != channels || cmsStageOutputChannels(stage) != channels) return false;
    StagePtr copy(cmsStageDup(const_cast<cmsStage*>(stage)));
    if (!copy || !cmsPipelineInsertStage(chain.get(), cmsAT_END, copy.get())) return false;
    copy.release();
  }
  values.resize(channels * kCurveEntries);
  cmsUInt16Number in[cmsMAXCHANNELS], out[cmsMAXCHANNELS];
  for (std::size_t v = 0; v < kCurveEntries; ++v) {
    std::fill(in, in + channels, static_cast<cmsUInt16Number>(reversein ? 0xffff - v : v));
    cmsPipelineEval16(in, out, chain.get());
    for (cmsUInt32Number c = 0; c < channels; ++c)
      values[c * kCurveEntries + v] = static_cast<cmsUInt16Number>(reverseout ? 0xffff - out[c] : out[c]);
  }
  return true;
}

void FreeTables(cmsContext, void* data) {
  delete static_cast<LinkTables*>(data);
}

// Takes pipelines of per-channel stages, a 16-bit grid and per-channel
// stages (curves, grid, curves in a link; the same with the PCS's encoding
// after it when a device is measured in Lab) between the pixel formats
// above; declines the rest, which LittleCMS then optimises its own way.
cmsBool MakeLinkTransform(_cmsTransform2Fn* xform, void** userdata, _cmsFreeUserDataFn* freedata,
                          cmsPipeline** lut, cmsUInt32Number* informat, cmsUInt32Number* outformat,
                          cmsUInt32Number*) {
  Layout in, out;
  if (!LayoutOf(*informat, false, in) || !LayoutOf(*outformat, true, out)) return FALSE;
  const cmsStage* first = cmsPipelineGetPtrToFirstStage(*lut);
  const cmsStage* grid = first;
  while (grid && cmsStageType(grid) != cmsSigCLutElemType) {
    if (!IsPerChannel(grid)) return FALSE;
    grid = cmsStageNext(grid);
  }
  if (!grid || static_cast<const _cmsStageCLutData*>(cmsStageData(grid))->HasFloatValues) return FALSE;
  for (const cmsStage* stage = cmsStageNext(grid); stage; stage = cmsStageNext(stage))
    if (!IsPerChannel(stage)) return FALSE;
  if (cmsStageInputChannels(grid) != in.channels || cmsStageOutputChannels(grid) != out.channels) return FALSE;

  auto tables = std::make_unique<LinkTables>();
  tables->inputs = in.channels;
  tables->outputs = out.channels;
  tables->grid.reset(cmsStageDup(const_cast<cmsStage*>(grid)));
  if (!tables->grid) return FALSE;
  tables->interpolation = static_cast<const _cmsStageCLutData*>(cmsStageData(tables->grid.get()))->Params;
  if (CMYKGrid::Takes(tables->grid.get())) tables->cmykgrid.emplace(tables->grid.get());
  std::vector<cmsUInt16Number> values;
  if (!Tabulate(first, grid, in.channels, in.reversed, false, values)) return FALSE;
  Keep(values, in.channels, kShortToleranceBefore, tables->incurves, *tables);
  // A measure in Lab is LittleCMS's unoptimised one exactly, as the
  // floating-point one of its 16-bit tables is.
  if (!Tabulate(cmsStageNext(grid), nullptr, out.channels, false, out.reversed, values)) return FALSE;
  Keep(values, out.channels, out.lab ? 0 : kShortToleranceAfter, tables->outcurves, *tables);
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
