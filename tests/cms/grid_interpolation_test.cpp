// The CMYK grid is read value for value as LittleCMS's own 16-bit
// interpolation reads it: the default CMYK profile's table in Lab, and
// grids of uneven sizes with values over the whole range (steps that round
// the other way, sums that overflow LittleCMS's 32 bits), at random points,
// at the nodes and at the ends.

#include "cms/grid_interpolation.h"

#include <gtest/gtest.h>
#include <lcms2_plugin.h>

#include <memory>
#include <random>
#include <vector>

#include "support/cms_fixtures.h"

namespace {

struct PipelineDeleter {
  void operator()(cmsPipeline* pipeline) const { cmsPipelineFree(pipeline); }
};
// Lets unique_ptr free a stage also when a failed ASSERT leaves the test early.
struct StageDeleter {
  void operator()(cmsStage* stage) const { cmsStageFree(stage); }
};

// LittleCMS calls this once for each node of the grid. The node's position is ignored; the
// generator comes in through `data`, so successive nodes take successive values from it. The upper
// 16 bits of each draw span the full 0 to 65535, and TRUE lets the sampling go on.
int RandomSampler(const cmsUInt16Number[], cmsUInt16Number out[], void* data) {
  auto& random = *static_cast<std::mt19937*>(data);
  for (int o = 0; o < 3; ++o) out[o] = static_cast<cmsUInt16Number>(random() >> 16);
  return TRUE;
}

// The largest gap between CMYKGrid and LittleCMS's interpolator of `grid`.
int WorstGap(const cmsStage* grid) {
  // cmsStageData wants a non-const stage; what it returns is only read here.
  const auto* data = static_cast<const _cmsStageCLutData*>(cmsStageData(const_cast<cmsStage*>(grid)));
  std::vector<cmsUInt16Number> points;
  std::mt19937 random(17);
  // Four values make a point, so these are 50000 random points.
  for (int i = 0; i < 200000; ++i) points.push_back(static_cast<cmsUInt16Number>(random() >> 16));
  // Every combination of the ends and the nodes' own samples.
  std::vector<cmsUInt16Number> levels = {0, 1, 65534, 65535};
  // Domain is the number of nodes less one, hence the <=. An input with 5 nodes has Domain 4 and
  // gives 0, 16383, 32767, 49151 and 65535.
  for (cmsUInt32Number n = 0; n <= data->Params->Domain[0]; ++n)
    levels.push_back(static_cast<cmsUInt16Number>(n * 65535 / data->Params->Domain[0]));
  // Each round adds two points, (a, b, c, d) and (d, a, b, c), so that the levels reach the first
  // three inputs and not just the first two.
  for (cmsUInt16Number a : levels)
    for (cmsUInt16Number b : levels)
      for (cmsUInt16Number c : {cmsUInt16Number(0), cmsUInt16Number(40000), cmsUInt16Number(65535)})
        for (cmsUInt16Number d : {cmsUInt16Number(0), cmsUInt16Number(12345), cmsUInt16Number(65535)})
          points.insert(points.end(), {a, b, c, d, d, a, b, c});
  const int count = static_cast<int>(points.size() / 4);
  std::vector<cmsUInt16Number> ours(std::size_t(count) * 3);
  CMYKGrid(grid).Interpolate(points.data(), ours.data(), count);
  int worst = 0;
  for (int p = 0; p < count; ++p) {
    cmsUInt16Number theirs[3];
    // This is the routine LittleCMS itself selected for the grid, called directly so that no other
    // stage of a pipeline affects the numbers.
    data->Params->Interpolation.Lerp16(&points[4 * std::size_t(p)], theirs, data->Params);
    for (int o = 0; o < 3; ++o) worst = std::max(worst, std::abs(int(ours[3 * std::size_t(p) + o]) - int(theirs[o])));
  }
  return worst;
}

}  // namespace

TEST(CMYKGridTest, ReadsAsLittleCMSReads) {
  cmsHPROFILE printer = cmsOpenProfileFromFile(cms_fixtures::GhostscriptProfile("default_cmyk.icc").c_str(), "r");
  ASSERT_NE(printer, nullptr);
  // The table belongs to the profile: it is not freed here, and the profile must stay open until
  // WorstGap has read the grid.
  const auto* table = static_cast<cmsPipeline*>(cmsReadTag(printer, cmsSigAToB1Tag));
  ASSERT_NE(table, nullptr);
  const cmsStage* profilegrid = nullptr;
  for (const cmsStage* stage = cmsPipelineGetPtrToFirstStage(table); stage; stage = cmsStageNext(stage))
    if (cmsStageType(stage) == cmsSigCLutElemType) profilegrid = stage;
  ASSERT_NE(profilegrid, nullptr);
  ASSERT_TRUE(CMYKGrid::Takes(profilegrid));
  EXPECT_EQ(WorstGap(profilegrid), 0) << "default CMYK";
  cmsCloseProfile(printer);

  // Two nodes on each input is the smallest grid, a single cell.
  const cmsUInt32Number sizes[][4] = {{5, 7, 3, 17}, {2, 2, 2, 2}, {17, 9, 9, 5}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1] << " x " << size[2] << " x " << size[3]);
    std::unique_ptr<cmsStage, StageDeleter> grid(cmsStageAllocCLut16bitGranular(nullptr, size, 4, 3, nullptr));
    // The seed depends on the sizes (172, 64 and 532), so each grid gets its own values and the
    // same ones on every run.
    std::mt19937 random(size[0] * 31 + size[3]);
    ASSERT_TRUE(cmsStageSampleCLut16bit(grid.get(), RandomSampler, &random, 0));
    ASSERT_TRUE(CMYKGrid::Takes(grid.get()));
    EXPECT_EQ(WorstGap(grid.get()), 0);
  }
}

TEST(CMYKGridTest, TakesFourInputsAndThreeOutputsOf16Bits) {
  // Each refused stage differs from the accepted one in a single respect that matters: three
  // inputs, four outputs, or float values. The float table has the same stage type as the others,
  // so the type alone could not tell it apart.
  const cmsUInt32Number size[4] = {3, 3, 3, 3};
  std::unique_ptr<cmsStage, StageDeleter> cmyk(cmsStageAllocCLut16bitGranular(nullptr, size, 4, 3, nullptr));
  std::unique_ptr<cmsStage, StageDeleter> rgb(cmsStageAllocCLut16bit(nullptr, 3, 3, 3, nullptr));
  std::unique_ptr<cmsStage, StageDeleter> tocmyk(cmsStageAllocCLut16bitGranular(nullptr, size, 4, 4, nullptr));
  std::unique_ptr<cmsStage, StageDeleter> floats(cmsStageAllocCLutFloatGranular(nullptr, size, 4, 3, nullptr));
  EXPECT_TRUE(CMYKGrid::Takes(cmyk.get()));
  EXPECT_FALSE(CMYKGrid::Takes(rgb.get()));
  EXPECT_FALSE(CMYKGrid::Takes(tocmyk.get()));
  EXPECT_FALSE(CMYKGrid::Takes(floats.get()));
}
