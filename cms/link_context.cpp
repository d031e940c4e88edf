#include "cms/link_context.h"

#include <lcms2_plugin.h>

#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kCurveEntries = 65536;

struct StageDeleter {
  void operator()(cmsStage* stage) const { cmsStageFree(stage); }
};
using StagePtr = std::unique_ptr<cmsStage, StageDeleter>;

// What the evaluator reads: per channel, the curve's value for every 16-bit
// input, and a copy of the link's grid with LittleCMS's interpolator for it.
struct LinkTables {
  cmsUInt32Number inputs = 0;
  cmsUInt32Number outputs = 0;
  std::vector<cmsUInt16Number> incurves;   // inputs x kCurveEntries
  std::vector<cmsUInt16Number> outcurves;  // outputs x kCurveEntries
  StagePtr grid;
  const cmsInterpParams* interpolation = nullptr;
};

// Runs for every pixel, possibly on many threads at once: reads only the tables.
void EvaluateLink(const cmsUInt16Number in[], cmsUInt16Number out[], const void* data) {
  const auto& tables = *static_cast<const LinkTables*>(data);
  cmsUInt16Number gridin[MAX_INPUT_DIMENSIONS];
  cmsUInt16Number gridout[cmsMAXCHANNELS];
  for (cmsUInt32Number i = 0; i < tables.inputs; ++i)
    gridin[i] = tables.incurves[i * kCurveEntries + in[i]];
  tables.interpolation->Interpolation.Lerp16(gridin, gridout, tables.interpolation);
  for (cmsUInt32Number o = 0; o < tables.outputs; ++o)
    out[o] = tables.outcurves[o * kCurveEntries + gridout[o]];
}

void SetGrid(LinkTables& tables, StagePtr grid) {
  tables.interpolation = static_cast<const _cmsStageCLutData*>(cmsStageData(grid.get()))->Params;
  tables.grid = std::move(grid);
}

// LittleCMS evaluates a tabulated curve the same way at 16 bits and, through
// a 16-bit round trip, in its unoptimised float pipeline; an absent stage is
// the identity.
void Tabulate(const cmsStage* stage, cmsUInt32Number channels, std::vector<cmsUInt16Number>& table) {
  table.resize(channels * kCurveEntries);
  const auto* curves = stage ? static_cast<const _cmsStageToneCurvesData*>(cmsStageData(stage)) : nullptr;
  for (cmsUInt32Number c = 0; c < channels; ++c)
    for (std::size_t v = 0; v < kCurveEntries; ++v)
      table[c * kCurveEntries + v] = curves ? cmsEvalToneCurve16(curves->TheCurves[c], cmsUInt16Number(v))
                                            : cmsUInt16Number(v);
}

bool IsCurveSet(const cmsStage* stage) {
  return stage && cmsStageType(stage) == cmsSigCurveSetElemType;
}

void FreeTables(cmsContext, void* data) {
  delete static_cast<LinkTables*>(data);
}

void* CopyTables(cmsContext, const void* data) {
  const auto& tables = *static_cast<const LinkTables*>(data);
  StagePtr grid(cmsStageDup(tables.grid.get()));
  if (!grid) return nullptr;
  auto* copy = new (std::nothrow) LinkTables;
  if (!copy) return nullptr;
  try {
    copy->inputs = tables.inputs;
    copy->outputs = tables.outputs;
    copy->incurves = tables.incurves;
    copy->outcurves = tables.outcurves;
  } catch (const std::bad_alloc&) {
    delete copy;
    return nullptr;
  }
  SetGrid(*copy, std::move(grid));
  return copy;
}

// Takes [curves] grid [curves] pipelines with a 16-bit grid; declines the
// rest, which LittleCMS's own optimisations then take.
cmsBool OptimiseLink(cmsPipeline** lut, cmsUInt32Number, cmsUInt32Number* informat,
                     cmsUInt32Number* outformat, cmsUInt32Number*) {
  // Float formats never use the 16-bit evaluator.
  if (T_FLOAT(*informat) || T_FLOAT(*outformat)) return FALSE;
  cmsStage* stage = cmsPipelineGetPtrToFirstStage(*lut);
  const cmsStage* pre = IsCurveSet(stage) ? stage : nullptr;
  if (pre) stage = cmsStageNext(stage);
  if (!stage || cmsStageType(stage) != cmsSigCLutElemType) return FALSE;
  const cmsStage* grid = stage;
  if (static_cast<const _cmsStageCLutData*>(cmsStageData(grid))->HasFloatValues) return FALSE;
  stage = cmsStageNext(stage);
  const cmsStage* post = IsCurveSet(stage) ? stage : nullptr;
  if (post) stage = cmsStageNext(stage);
  if (stage) return FALSE;

  auto tables = std::make_unique<LinkTables>();
  tables->inputs = cmsStageInputChannels(grid);
  tables->outputs = cmsStageOutputChannels(grid);
  if (tables->inputs > MAX_INPUT_DIMENSIONS || tables->outputs > cmsMAXCHANNELS) return FALSE;
  StagePtr copy(cmsStageDup(const_cast<cmsStage*>(grid)));
  if (!copy) return FALSE;
  SetGrid(*tables, std::move(copy));
  Tabulate(pre, tables->inputs, tables->incurves);
  Tabulate(post, tables->outputs, tables->outcurves);
  // The pipeline keeps its stages, so its float evaluation stays as it was.
  _cmsPipelineSetOptimizationParameters(*lut, EvaluateLink, tables.release(), FreeTables, CopyTables);
  return TRUE;
}

// LittleCMS calls this from C: no exception may leave it.
cmsBool OptimiseLinkGuarded(cmsPipeline** lut, cmsUInt32Number intent, cmsUInt32Number* informat,
                            cmsUInt32Number* outformat, cmsUInt32Number* flags) {
  try {
    return OptimiseLink(lut, intent, informat, outformat, flags);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

cmsPluginOptimization kLinkOptimisation = {
    {cmsPluginMagicNumber, LCMS_VERSION, cmsPluginOptimizationSig, nullptr}, OptimiseLinkGuarded};

}  // namespace

cmsContext LinkContext() {
  static const cmsContext context = cmsCreateContext(&kLinkOptimisation, nullptr);
  return context;
}
