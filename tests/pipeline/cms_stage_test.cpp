/*
 * Checks the colour conversion stage and the worker threads beneath it. The stage tests feed an
 * in-memory source through a stage built on one shared RGB to CMYK transform, and compare the rows
 * with a direct conversion, a single-threaded run or the list of rows the source was asked for.
 * The source moves into the stage, and the raw pointer kept beside it lets a test read its record
 * while the stage lives. The last two tests take the thread count from the environment and drive a
 * pool directly.
 */
#include "pipeline/cms_stage.h"

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "base/error.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/worker_pool.h"
#include "support/affinity.h"
#include "support/cms_fixtures.h"
#include "support/memory_source.h"

namespace {

// sRGB to Ghostscript's default CMYK as a devicelink made by LittleCMS.
std::unique_ptr<CMSProfile> RGBToCMYKLink()
{
  const cms_fixtures::Bytes bytes = cms_fixtures::RGBToCMYKDeviceLink();
  return std::make_unique<CMSProfile>(bytes.data(), bytes.size());
}

std::vector<ISSample> RandomSamples(std::size_t count, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(0, 65535);
  std::vector<ISSample> samples(count);
  for (ISSample& s : samples)
    s = static_cast<ISSample>(sample(random));
  return samples;
}

// A transform whose spaces are set by hand, for spaces that no real transform
// of this program can have (its constructors refuse them).
class SpacesOnlyTransform : public CMSTransform {
public:
  SpacesOnlyTransform(int in, int out)
  {
    inputspace = in;
    outputspace = out;
  }
};

class CMSStageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    link = RGBToCMYKLink().release();
    transform = new CMSTransform(link, 0);
  }
  static void TearDownTestSuite()
  {
    // The transform was built from the link, so it goes first.
    delete transform;
    delete link;
  }
  static CMSProfile* link;
  static CMSTransform* transform;
};
CMSProfile* CMSStageTest::link = nullptr;
CMSTransform* CMSStageTest::transform = nullptr;

// Width and height chosen so that blocks end inside the image and work
// pieces straddle rows.
constexpr int kWidth = 37;
constexpr int kHeight = 150;

TEST_F(CMSStageTest, RGBAGivesCMYKAWithAlphaCarriedAndColoursAsTheTransform)
{
  const std::vector<ISSample> rgba = RandomSamples(std::size_t{kWidth} * kHeight * 4, 1);
  std::vector<ISSample> packed;
  // The transform takes plain RGB, so the alpha is dropped: the end pointer is exclusive, and
  // pixel 2 contributes samples 8 to 10 but not its alpha at 11.
  for (std::size_t p = 0; p < rgba.size() / 4; ++p)
    packed.insert(packed.end(), &rgba[p * 4], &rgba[p * 4 + 3]);
  std::vector<ISSample> expected(std::size_t{kWidth} * kHeight * 4);
  transform->Transform(packed.data(), expected.data(), kWidth * kHeight);

  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    auto [upstream, raw] = MakeMemorySource(kWidth, kHeight, IS_TYPE_RGBA, 4, rgba);
    ImageSource_CMS stage(std::move(upstream), transform, threads);
    EXPECT_EQ(stage.type, IS_TYPE_CMYKA);
    EXPECT_EQ(stage.samplesperpixel, 5);
    const std::vector<ISSample> out = ReadAllRows(stage);
    // Three strides meet here: 5 samples out, 4 in and 4 in the reference. For pixel 2 the alpha
    // at out[14] must equal rgba[11], and the colours at out[10] to out[13] must equal expected[8]
    // to expected[11].
    for (int p = 0; p < kWidth * kHeight; ++p) {
      ASSERT_EQ(out[p * 5 + 4], rgba[p * 4 + 3]) << "pixel " << p;
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(out[p * 5 + c], expected[p * 4 + c]) << "pixel " << p << " sample " << c;
    }
  }
}

TEST_F(CMSStageTest, OutputIsTheSameForEveryThreadCountAndAccessOrder)
{
  const std::vector<ISSample> rgb = RandomSamples(std::size_t{kWidth} * kHeight * 3, 2);
  auto convert = [&](int threads) {
    auto [upstream, raw] = MakeMemorySource(kWidth, kHeight, IS_TYPE_RGB, 3, rgb);
    ImageSource_CMS stage(std::move(upstream), transform, threads);
    return ReadAllRows(stage);
  };
  const std::vector<ISSample> single = convert(1);
  for (int threads : {2, 5, 16})
    EXPECT_EQ(convert(threads), single) << threads << " threads";

  // Out of order requests on a random-access upstream refetch and convert.
  auto [upstream, raw] = MakeMemorySource(kWidth, kHeight, IS_TYPE_RGB, 3, rgb);
  ImageSource_CMS stage(std::move(upstream), transform, 4);
  const std::size_t rowlength = std::size_t{kWidth} * 4;
  // The order starts at the last row, steps back by one from 70 to 69 and returns to 149 after
  // other rows were served. Row 3 is looked up at 3 * 148 = 444 in the single-threaded result.
  for (int row : {149, 3, 70, 69, 0, 149}) {
    const ISSample* samples = stage.GetRow(row);
    ASSERT_TRUE(std::equal(samples, samples + rowlength, single.begin() + row * rowlength)) << "row " << row;
  }
}

TEST_F(CMSStageTest, UpstreamRowsAreFetchedInOrderOnceAndTheRowCacheServesRepeats)
{
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    auto [upstream, raw] = MakeMemorySource(kWidth, kHeight, IS_TYPE_RGB, 3,
                                            RandomSamples(std::size_t{kWidth} * kHeight * 3, 3), false);
    ImageSource_CMS stage(std::move(upstream), transform, threads);
    std::vector<int> expected;
    for (int y = 0; y < kHeight; ++y) {
      const ISSample* first = stage.GetRow(y);
      EXPECT_EQ(stage.GetRow(y), first);
      expected.push_back(y);
    }
    // Compared only after the last row, because the stage may have read beyond the row it is
    // serving.
    EXPECT_EQ(raw->fetches, expected);
  }
}

TEST_F(CMSStageTest, AnUpstreamFailureIsThrownForItsOwnRow)
{
  const std::vector<ISSample> rgb = RandomSamples(std::size_t{kWidth} * kHeight * 3, 8);
  std::vector<ISSample> reference;
  {
    auto [upstream, raw] = MakeMemorySource(kWidth, kHeight, IS_TYPE_RGB, 3, rgb);
    ImageSource_CMS stage(std::move(upstream), transform, 1);
    reference = ReadAllRows(stage);
  }
  // Rows read ahead in the first block, in the block converted behind it, in
  // the one read while the first is served, and the first row of a block.
  for (int failing : {10, 100, 130, 64}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << "row " << failing << ", " << threads << " threads");
      auto [upstream, raw] = MakeMemorySource(kWidth, kHeight, IS_TYPE_RGB, 3, rgb, false);
      raw->failingrow = failing;
      ImageSource_CMS stage(std::move(upstream), transform, threads);
      const std::size_t rowlength = std::size_t{kWidth} * 4;
      // An error met while reading ahead must be held back: with row 10 failing, rows 0 to 9 still
      // arrive with the right samples, and only the request for row 10 throws.
      for (int y = 0; y < failing; ++y) {
        const ISSample* row = stage.GetRow(y);
        ASSERT_TRUE(std::equal(row, row + rowlength, reference.begin() + y * rowlength)) << "row " << y;
      }
      try {
        stage.GetRow(failing);
        ADD_FAILURE() << "no error";
      } catch (const VL_Error& error) {
        EXPECT_STREQ(error.what(), "Can't read row");
      }
    }
  }
}

TEST_F(CMSStageTest, MismatchedImagesAreRefusedAndLeftWithTheCaller)
{
  SpacesOnlyTransform toLab(IS_TYPE_RGB, 0);
  SpacesOnlyTransform greyToRGB(IS_TYPE_GREY, IS_TYPE_RGB);
  struct Case {
    int type;
    int spp;
    const CMSTransform* transform;
    const char* message;
  };
  // A matching sample count is not enough: DeviceN with 3 samples is refused by an RGB transform,
  // and bilevel is refused even where the transform reads grey.
  const Case cases[] = {
      {IS_TYPE_GREY, 1, transform, "Source image must match source profile!"},
      {IS_TYPE_BW, 1, transform, "Source image must match source profile!"},
      {IS_TYPE_BW, 1, &greyToRGB, "Source image must match source profile!"},
      {IS_TYPE_CMYK, 4, transform, "Source image must match source profile!"},
      {IS_TYPE_DEVICEN, 3, transform, "Source image must match source profile!"},
      {IS_TYPE_RGB, 3, &toLab, "Unsupported colour space (output)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + std::string(" for type ") + std::to_string(c.type));
    auto [upstream, raw] = MakeMemorySource(2, 2, c.type, c.spp, std::vector<ISSample>(4 * c.spp));
    try {
      ImageSource_CMS stage(std::move(upstream), c.transform, 1);
      ADD_FAILURE() << "no error";
    } catch (const VL_Error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // std::move is only a cast, so the pointer stays here unless the constructor takes it. The
    // stage must finish its checks before taking ownership, or the caller would lose the image
    // with the exception.
    EXPECT_EQ(upstream.get(), raw);
  }
}

TEST_F(CMSStageTest, ResolutionRandomAccessAndProfileComeFromUpstream)
{
  auto [upstream, raw] = MakeMemorySource(1, 1, IS_TYPE_RGB, 3, {0, 0, 0}, false);
  raw->SetResolution(300, 150);
  raw->SetEmbeddedProfile(link, false);
  ImageSource_CMS stage(std::move(upstream), transform, 1);
  EXPECT_EQ(stage.xres, 300);
  EXPECT_EQ(stage.yres, 150);
  EXPECT_FALSE(stage.randomaccess);
  EXPECT_EQ(stage.GetEmbeddedProfile(), link);
}

TEST(WorkerThreadsTest, EnvironmentOverridesTheProcessorsAvailable)
{
  const char* saved = std::getenv("VELLUMINE_THREADS");
  // Copied because setenv may invalidate the string getenv returned; after this line saved is only
  // tested for null.
  const std::string keep = saved ? saved : "";
  // Limited as by taskset: the default follows the processors it may use.
  ScopedAffinity limited(2);
  const int cores = std::min(2, limited.Before());
  // A positive whole number wins even above the processor limit, as 3 does here. Zero, a negative
  // number, trailing text and an empty value fall back to the processor count.
  const std::pair<const char*, int> cases[] = {{"3", 3}, {"1", 1}, {"0", cores}, {"-2", cores},
                                               {"4x", cores}, {"", cores}};
  for (const auto& [text, expected] : cases) {
    setenv("VELLUMINE_THREADS", text, 1);
    EXPECT_EQ(imagesource_worker_threads(), expected) << '"' << text << '"';
  }
  if (saved)
    setenv("VELLUMINE_THREADS", keep.c_str(), 1);
  else
    unsetenv("VELLUMINE_THREADS");
}

TEST(WorkerPoolTest, EveryIndexRunsOnceInEachRunAndFailuresReachTheCaller)
{
  WorkerPool pool(6);
  std::vector<int> counts(257);
  // Counts grow from 1 to 200, so index 0 is expected 200 times, index 199 once and index 200
  // upward not at all. The increments need no lock, since each index belongs to one piece and Run
  // returns before the next run begins.
  for (int run = 0; run < 200; ++run) {
    const int count = 1 + run % 257;
    pool.Run(count, [&](int i) { ++counts[i]; });
  }
  // Each index i ran once in every run whose count exceeded it.
  for (int i = 0; i < 257; ++i) {
    int expected = 0;
    for (int run = 0; run < 200; ++run)
      expected += i < 1 + run % 257;
    ASSERT_EQ(counts[i], expected) << i;
  }

  // Elements are int rather than bool, because neighbours in a vector<bool> share memory and could
  // not be written from several threads at once.
  std::vector<int> ran(50);
  // Piece 7 marks itself before it throws, so all 50 marks are expected: one failure must not
  // cancel the other pieces.
  EXPECT_THROW(pool.Run(50, [&](int i) {
    ran[i] = 1;
    if (i == 7)
      throw VL_Error("piece failed");
  }),
               VL_Error);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), 1), 50);
  pool.Run(3, [&](int i) { ran[i] = 2; });  // still usable afterwards
  EXPECT_EQ(ran[2], 2);

  // A submitted run goes on while the caller does other work, and a second
  // submission waits for the first.
  std::vector<int> first(500), second(500);
  pool.Submit(500, [&](int i) { first[i] = i; });
  // Reads what the first run writes: a piece started too early could find 0 and store 1 instead of
  // i + 1.
  pool.Submit(500, [&](int i) { second[i] = first[i] + 1; });
  pool.Wait();
  for (int i = 0; i < 500; ++i)
    ASSERT_EQ(second[i], i + 1);
  // The vectors are destroyed before the pool, which was declared first, so work left pending here
  // must not refer to them.
  pool.Submit(1000, [](int) {});  // left pending: the destructor waits
}

}  // namespace
