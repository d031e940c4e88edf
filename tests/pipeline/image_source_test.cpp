/*
 * Checks the base class of the image stages through a small filter placed over an in-memory
 * source. The tests cover the colour sample counts per type, what a filter takes over from its
 * upstream, and who deletes an attached profile. Rows are pulled: asking the filter for a row
 * makes it ask its source, unless it still holds that row.
 */
#include "pipeline/image_source.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "cms/profile.h"
#include "support/memory_source.h"

namespace {

// The smallest filter stage: owns its upstream and copies its rows.
class CopyStage : public ImageSource {
public:
  // The base reads the raw pointer while upstream still owns the source. The move waits for the
  // body, because bases are initialised first and a moved-from pointer would be null.
  explicit CopyStage(std::unique_ptr<ImageSource> upstream) : ImageSource(upstream.get())
  {
    AllocRowBuffer();
    source = std::move(upstream);
  }
  ISSample* GetRow(int row) override
  {
    // A repeated request returns the buffer without going upstream. A request for another row
    // overwrites what earlier callers were given.
    if (row == currentrow)
      return rowbuffer.data();
    ISSample* in = source->GetRow(row);
    std::copy(in, in + rowbuffer.size(), rowbuffer.begin());
    currentrow = row;
    return rowbuffer.data();
  }
  std::unique_ptr<ImageSource> source;
};

TEST(ImageSource, ColourSampleCounts)
{
  struct Case {
    int type, samples;
  };
  for (const Case& c : {Case{IS_TYPE_NULL, 0}, Case{IS_TYPE_BW, 1}, Case{IS_TYPE_GREY, 1}, Case{IS_TYPE_RGB, 3},
                        Case{IS_TYPE_CMYK, 4}, Case{IS_TYPE_DEVICEN, 0}, Case{IS_TYPE_GREYA, 1},
                        Case{IS_TYPE_RGBA, 3}, Case{IS_TYPE_CMYKA, 4}})
    EXPECT_EQ(ISColourSamples(c.type), c.samples) << c.type;
  EXPECT_EQ(IS_TYPE_RGBA, 11);
  EXPECT_EQ(IS_TYPE_CMYKA, 12);
  EXPECT_EQ(IS_TYPE_GREYA, 10);
}

TEST(ImageSource, FilterCopiesItsUpstreamAndBorrowsTheProfile)
{
  auto loader = std::make_unique<MemorySource>(2, 3, IS_TYPE_RGBA, 4, std::vector<ISSample>(24, 7), false);
  loader->SetResolution(300, 150);
  loader->SetEmbeddedProfile(std::make_unique<CMSProfile>());
  // Taken before the move below, which leaves loader null.
  CMSProfile* loaderprofile = loader->GetEmbeddedProfile();

  CopyStage stage(std::move(loader));
  EXPECT_EQ(stage.width, 2);
  EXPECT_EQ(stage.height, 3);
  EXPECT_EQ(stage.type, IS_TYPE_RGBA);
  EXPECT_EQ(stage.samplesperpixel, 4);
  EXPECT_EQ(stage.xres, 300);
  EXPECT_EQ(stage.yres, 150);
  EXPECT_FALSE(stage.randomaccess);
  EXPECT_EQ(stage.GetEmbeddedProfile(), loaderprofile);

  ISSample* first = stage.GetRow(1);
  EXPECT_EQ(stage.GetRow(1), first);
  // Two requests for row 1 reached the source once: the second came from the row buffer.
  EXPECT_EQ(static_cast<MemorySource&>(*stage.source).fetches, std::vector<int>{1});
}

// Run under the sanitizers, these catch a profile deleted too early, twice,
// or never.
TEST(ImageSource, ProfileOwnership)
{
  auto caller = std::make_unique<CMSProfile>();
  {
    auto loader = std::make_unique<MemorySource>(1, 1, IS_TYPE_RGB, 3, std::vector<ISSample>(3, 0));
    loader->SetEmbeddedProfile(std::make_unique<CMSProfile>());
    auto chain = std::make_unique<CopyStage>(std::move(loader));
    chain->SetEmbeddedProfile(caller.get(), false);
    // Replacing an owned profile deletes it; replacing a borrowed one does not.
    chain->source->SetEmbeddedProfile(new CMSProfile(), true);
    chain->SetEmbeddedProfile(nullptr, false);
    // The chain is destroyed while it borrows the profile, so caller must still be usable after
    // the scope.
    chain->SetEmbeddedProfile(caller.get(), false);
  }
  EXPECT_EQ(caller->GetColourSpace(), 3);

  // Re-attaching the owned profile as borrowed hands it back to the caller.
  MemorySource source(1, 1, IS_TYPE_RGB, 3, std::vector<ISSample>(3, 0));
  source.SetEmbeddedProfile(caller.get(), true);
  source.SetEmbeddedProfile(caller.get(), false);
  source.SetEmbeddedProfile(nullptr, false);
  EXPECT_EQ(caller->GetColourSpace(), 3);
}

}  // namespace
