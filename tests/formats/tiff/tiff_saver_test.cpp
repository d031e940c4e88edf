/*
 * Exercises the TIFF writer from end to end: synthetic images are saved to a scratch folder and
 * the resulting file is read back and compared. Most tests fill a MemorySource from pattern(),
 * write it through save(), and inspect tags and strip bytes with read_tiff_fixture, libtiff
 * itself, or the loader ImageSource_TIFF. Two parameterised suites cover the sample layouts, one
 * against literal tag values and bytes, the other by a round trip through the loader. The
 * remaining tests cover strips, progress, profiles, refusals, write errors, orientation, the
 * choice of BigTIFF and the digest.
 */
#include "formats/tiff/tiff_saver.h"

#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/progress.h"
#include "base/strip_digest.h"
#include "cms/profile.h"
#include "formats/tiff/tiff_loader.h"
#include "support/base_scratch.h"
#include "support/memory_source.h"
#include "support/tiff_fixtures.h"
#include "support/verbose_trace.h"

namespace {

using Samples = std::vector<ISSample>;
using Bytes = std::vector<std::uint8_t>;

// EmbedsOnlyProfilesThatHaveAFile reads this file both as raw bytes and as a profile, so it has to
// be installed on the machine that runs the test.
const char* const RGB_PROFILE = "/usr/share/color/icc/ghostscript/default_rgb.icc";

// A linear congruential generator, so the same seed gives the same samples on each run and a test
// can call it twice for equal data. The unsigned state wraps modulo 2^32 by design. The shift
// drops the 12 lowest bits, which repeat quickly in such a generator, and the cast keeps the next
// 16: seed 1 gives state 1103527590 and a first sample of 7271.
Samples pattern(std::size_t count, unsigned seed = 1)
{
  Samples samples(count);
  unsigned state = seed;
  for (ISSample& s : samples) {
    state = state * 1103515245u + 12345u;
    s = ISSample(state >> 12);
  }
  return samples;
}

// Lays the samples out in the host's own byte order, which is also how libtiff hands over decoded
// 16-bit data, so expectations built here hold on either kind of machine. The copy relies on
// ISSample being two bytes wide.
Bytes native_bytes(const Samples& samples)
{
  Bytes bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// The saver is destroyed before this returns, so callers open the file only after the writer is
// gone. Errors thrown by the constructor or by Save() pass straight to the caller.
void save(const std::string& path, ImageSource& source, bool deep, Progress* progress = nullptr)
{
  TIFFSaver saver(path.c_str(), &source, deep);
  saver.SetProgress(progress);
  saver.Save();
}

// One image row and what the file must hold for it. `row` has interleaved 16-bit samples and
// `strip` the exact bytes expected, already packed to the file's depth; `extrasamples` stays empty
// for layouts without alpha.
struct LayoutCase {
  const char* name;
  int type;
  int spp;
  bool deep;
  Samples row;
  std::uint16_t photometric, samplesperpixel, bitspersample;
  bool inkset;
  Bytes strip;
  std::vector<std::uint16_t> extrasamples = {};
};

class TIFFSaverLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(TIFFSaverLayout, TagsAndSamples)
{
  const LayoutCase& c = GetParam();
  // The row's length decides the width: three RGB samples make one pixel, the ten bilevel samples
  // make ten.
  int width = int(c.row.size()) / c.spp;
  MemorySource source(width, 1, c.type, c.spp, c.row);
  source.SetResolution(300, 150);
  ScratchDir dir;
  std::string path = dir / "out.tif";
  save(path, source, c.deep);

  TIFFContents t = read_tiff_fixture(path);
  EXPECT_EQ(t.photometric, c.photometric);
  EXPECT_EQ(t.samplesperpixel, c.samplesperpixel);
  EXPECT_EQ(t.bitspersample, c.bitspersample);
  EXPECT_EQ(t.hasinkset, c.inkset);
  EXPECT_EQ(t.extrasamples, c.extrasamples);
  // The fixture reports 0 when the file has no orientation tag, which is the rule for an upright
  // image.
  EXPECT_EQ(t.orientation, 0u);
  EXPECT_FALSE(t.bigtiff);
  if (c.inkset) {
    EXPECT_EQ(t.inkset, INKSET_CMYK);
  }
  EXPECT_EQ(t.width, std::uint32_t(width));
  EXPECT_EQ(t.height, 1u);
  // The tag holds the nominal strip height even though this image has a single row.
  EXPECT_EQ(t.rowsperstrip, 64u);
  EXPECT_EQ(t.planar, PLANARCONFIG_CONTIG);
  EXPECT_EQ(t.compression, COMPRESSION_NONE);
  EXPECT_EQ(t.resunit, RESUNIT_INCH);
  EXPECT_EQ(t.xres, 300.0f);
  EXPECT_EQ(t.yres, 150.0f);
  EXPECT_TRUE(t.icc.empty());
  ASSERT_EQ(t.strips.size(), 1u);
  EXPECT_EQ(t.strips[0], c.strip);
}

// Ten samples do not fill whole bytes, so this also checks padding. Full ink is a set bit: the
// first eight give 10101010, or 0xAA, and the last two give 10 followed by six zero bits, or 0x80.
const Samples ALTERNATING = {65535, 0, 65535, 0, 65535, 0, 65535, 0, 65535, 0};

// The three numbers after each row are photometric, samples per pixel and bits per sample.
// Photometric 0 is min-is-white, 2 is RGB and 5 is separated inks. At 8 bits the high byte is kept
// without rounding, so 0xABCD becomes 0xAB and 0x80FF becomes 0x80. Bilevel stays at one bit
// whether or not `deep` is set.
INSTANTIATE_TEST_SUITE_P(
  Layouts, TIFFSaverLayout,
  testing::Values(
    LayoutCase{"RGB16", IS_TYPE_RGB, 3, true, {1, 40000, 65535}, 2, 3, 16, false, native_bytes({1, 40000, 65535})},
    LayoutCase{"RGB8", IS_TYPE_RGB, 3, false, {0x1234, 0xABCD, 0xFFFF}, 2, 3, 8, false, {0x12, 0xAB, 0xFF}},
    // Pipeline grey is ink, as is min-is-white: 0 stays 0 and means white.
    LayoutCase{"Grey16", IS_TYPE_GREY, 1, true, {0, 65535, 1000}, 0, 1, 16, false, native_bytes({0, 65535, 1000})},
    LayoutCase{"Grey8", IS_TYPE_GREY, 1, false, {0, 0x80FF}, 0, 1, 8, false, {0, 0x80}},
    LayoutCase{"Bilevel", IS_TYPE_BW, 1, false, ALTERNATING, 0, 1, 1, false, {0xAA, 0x80}},
    LayoutCase{"BilevelDeep", IS_TYPE_BW, 1, true, ALTERNATING, 0, 1, 1, false, {0xAA, 0x80}},
    LayoutCase{"CMYK16", IS_TYPE_CMYK, 4, true, {1, 2, 3, 4}, 5, 4, 16, true, native_bytes({1, 2, 3, 4})},
    LayoutCase{"CMYK8", IS_TYPE_CMYK, 4, false, {0x100, 0x200, 0x300, 0x400}, 5, 4, 8, true, {1, 2, 3, 4}},
    // Alpha is an unassociated extra sample after the colours.
    LayoutCase{"RGBA8", IS_TYPE_RGBA, 4, false, {0x100, 0x200, 0x300, 0xFF00}, 2, 4, 8, false, {1, 2, 3, 0xFF},
               {EXTRASAMPLE_UNASSALPHA}},
    LayoutCase{"RGBA16", IS_TYPE_RGBA, 4, true, {1, 2, 3, 4}, 2, 4, 16, false, native_bytes({1, 2, 3, 4}),
               {EXTRASAMPLE_UNASSALPHA}},
    LayoutCase{"GreyAlpha16", IS_TYPE_GREYA, 2, true, {7, 65535}, 0, 2, 16, false, native_bytes({7, 65535}),
               {EXTRASAMPLE_UNASSALPHA}},
    LayoutCase{"GreyAlpha8", IS_TYPE_GREYA, 2, false, {0x700, 0x8000}, 0, 2, 8, false, {7, 0x80},
               {EXTRASAMPLE_UNASSALPHA}},
    LayoutCase{"CMYKAlpha16", IS_TYPE_CMYKA, 5, true, {1, 2, 3, 4, 5}, 5, 5, 16, true,
               native_bytes({1, 2, 3, 4, 5}), {EXTRASAMPLE_UNASSALPHA}},
    LayoutCase{"CMYKAlpha8", IS_TYPE_CMYKA, 5, false, {0x100, 0x200, 0x300, 0x400, 0x500}, 5, 5, 8, true,
               {1, 2, 3, 4, 5}, {EXTRASAMPLE_UNASSALPHA}}),
  [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// With 64 rows to a strip, 100 rows split into 64 and 36. The strips are joined again at the end,
// so a row lost, repeated or moved at the boundary shows up as a difference.
TEST(TIFFSaver, HundredRowsMakeTwoStripsFetchingEachRowOnce)
{
  const int width = 5, height = 100;
  Samples samples = pattern(std::size_t(width) * height * 3);
  MemorySource source(width, height, IS_TYPE_RGB, 3, samples, false);
  ScratchDir dir;
  std::string path = dir / "strips.tif";
  save(path, source, true);

  std::vector<int> expected(height);
  for (int r = 0; r < height; ++r)
    expected[r] = r;
  // Comparing the whole list checks order as well as count: rows 0 to 99 have to be asked for once
  // each, from the top down.
  EXPECT_EQ(source.fetches, expected);

  TIFFContents t = read_tiff_fixture(path);
  ASSERT_EQ(t.strips.size(), 2u);
  // Five pixels of three 16-bit samples take 30 bytes a row, so the strips hold 1920 and 1080
  // bytes. The last strip is not padded to 64 rows.
  EXPECT_EQ(t.stripbytecounts[0], 64u * width * 6);
  EXPECT_EQ(t.stripbytecounts[1], 36u * width * 6);
  Bytes all = t.strips[0];
  all.insert(all.end(), t.strips[1].begin(), t.strips[1].end());
  EXPECT_EQ(all, native_bytes(samples));
}

// Records each progress call and answers false, meaning stop, when the current row equals `stop`.
// A value that is never reported, such as -1, lets the save run to its end.
class StopAt : public Progress {
public:
  explicit StopAt(int row) : stop(row) {}
  bool DoProgress(int current, int maximum) override
  {
    // Recorded before the answer is given, so the call that stops the save is in the list too.
    calls.push_back({current, maximum});
    return current != stop;
  }
  int stop;
  std::vector<std::pair<int, int>> calls;
};

TEST(TIFFSaver, ProgressEvery32RowsAndStopKeepsWrittenStrips)
{
  ScratchDir dir;
  {
    MemorySource source(3, 100, IS_TYPE_GREY, 1, pattern(300));
    StopAt never(-1);
    save(dir / "full.tif", source, true, &never);
    // 100 is not a multiple of 32, so the closing call at 100 comes on top of the regular ones and
    // tells the listener that the work is done.
    EXPECT_EQ(never.calls, (std::vector<std::pair<int, int>>{{0, 100}, {32, 100}, {64, 100}, {96, 100}, {100, 100}}));
  }
  Samples samples = pattern(300);
  MemorySource source(3, 100, IS_TYPE_GREY, 1, samples);
  StopAt at64(64);
  save(dir / "stopped.tif", source, true, &at64);
  EXPECT_EQ(at64.calls, (std::vector<std::pair<int, int>>{{0, 100}, {32, 100}, {64, 100}}));
  // The call at 64 comes before row 64 is fetched, so exactly rows 0 to 63 were read, which is one
  // full strip.
  EXPECT_EQ(source.fetches.size(), 64u);

  TIFFContents t = read_tiff_fixture(dir / "stopped.tif");
  ASSERT_EQ(t.strips.size(), 2u);
  EXPECT_EQ(t.strips[0], native_bytes(Samples(samples.begin(), samples.begin() + 64 * 3)));
  // The file still lists two strips, as its size was set for 100 rows, but nothing was written for
  // the second, so its byte count is 0. The stop raises no error and leaves a file that can be
  // opened.
  EXPECT_EQ(t.stripbytecounts[1], 0u);
}

TEST(TIFFSaver, EmbedsOnlyProfilesThatHaveAFile)
{
  ScopedVerbose verbose;  // the trace lines are the point
  ScratchDir dir;
  MemorySource source(1, 1, IS_TYPE_RGB, 3, {1, 2, 3});
  Bytes file = read_file_bytes(RGB_PROFILE);

  CMSProfile fromfile(RGB_PROFILE);
  source.SetEmbeddedProfile(&fromfile, false);
  testing::internal::CaptureStderr();
  save(dir / "file.tif", source, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_tiff_fixture(dir / "file.tif").icc, file);
  EXPECT_NE(err.find(std::string("Profile ") + RGB_PROFILE + " is " + std::to_string(file.size()) + "bytes.\n"),
            std::string::npos)
    << err;

  CMSProfile builtin;
  source.SetEmbeddedProfile(&builtin, false);
  save(dir / "builtin.tif", source, true);
  EXPECT_TRUE(read_tiff_fixture(dir / "builtin.tif").icc.empty());

  // Built from the very bytes that were embedded above, yet not embedded here: what counts is
  // whether the profile came from a file, not what it contains.
  CMSProfile frommemory(file.data(), file.size());
  source.SetEmbeddedProfile(&frommemory, false);
  save(dir / "memory.tif", source, true);
  EXPECT_TRUE(read_tiff_fixture(dir / "memory.tif").icc.empty());
  // The profiles were declared after `source` and are therefore destroyed before it, so the source
  // must not be left pointing at one of them.
  source.SetEmbeddedProfile(nullptr, false);
}

TEST(TIFFSaver, RefusesWhatItCannotWrite)
{
  ScratchDir dir;
  std::string path = dir / "out.tif";
  // Only constructs the saver and never calls Save(), so each refusal tested here has to come from
  // the constructor. It returns the error text, or "accepted" when nothing was thrown.
  auto message = [&](ImageSource& source, int bits, const std::string& to = "") {
    try {
      TIFFSaver saver((to.empty() ? path : to).c_str(), &source, true, bits);
    } catch (const VL_Error& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  // Two samples without alpha, or six inks: no TIFF layout names them.
  MemorySource two(1, 1, IS_TYPE_NULL, 2, {1, 2});
  testing::internal::CaptureStderr();
  EXPECT_EQ(message(two, 0), "Unsupported image type");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FIXME: unsupported bitspersample: 16\n");
  MemorySource sixinks(1, 1, IS_TYPE_DEVICEN, 6, {1, 2, 3, 4, 5, 6});
  testing::internal::CaptureStderr();
  EXPECT_EQ(message(sixinks, 0), "Unsupported image type");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FIXME: unsupported bitspersample: 48\n");

  MemorySource rgb(1, 1, IS_TYPE_RGB, 3, {1, 2, 3});
  EXPECT_EQ(message(rgb, 16), "Currently only 8-bit -> 1-bit conversion is supported.");
  EXPECT_EQ(message(rgb, 24), "accepted");
  MemorySource grey(1, 1, IS_TYPE_GREY, 1, {1});
  EXPECT_EQ(message(grey, 1), "accepted");
  // The constructor opens the output itself, so a missing folder is reported with the system's
  // reason before any row is fetched.
  EXPECT_EQ(message(rgb, 0, dir / "missing/out.tif"),
            "Can't open file " + (dir / "missing/out.tif") + ": No such file or directory");
}

// A write the system refuses (here the file-size limit, EFBIG) is an error,
// not a silently short file.
TEST(TIFFSaver, WriteFailureIsReported)
{
  ScratchDir dir;
  std::string path = dir / "big.tif";
  // At six bytes a pixel this is 393216 bytes. One strip of 64 rows is already 98304, more than
  // the 65536 allowed below, so the limit is met while the first strip is being written.
  MemorySource source(256, 256, IS_TYPE_RGB, 3, pattern(256 * 256 * 3));

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the size limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with EFBIG instead and the saver gets the chance to report it.
  auto oldhandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. Lowering the hard limit too could not be undone by an ordinary
  // process, and the restore below would fail.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message = "none";
  try {
    save(path, source, true);
  } catch (const VL_Error& e) {
    message = e.what();
  }
  // The limit and the signal handler belong to the whole process, so both are put back before the
  // checks and before any later test writes a file. The catch above makes sure a VL_Error does not
  // skip this.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldhandler);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(message.rfind("Can't write " + path + ": ", 0), 0u) << message;
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
}

// Rows of a million 16-bit CMYK pixels with alpha, 10 MB each, made on
// demand: 64 of them would make a strip past libtiff's 256 MiB limit on one
// allocation.
class WideRows : public ImageSource {
public:
  WideRows(int w, int h)
  {
    width = w;
    height = h;
    type = IS_TYPE_CMYKA;
    samplesperpixel = 5;
    row.resize(std::size_t(w) * 5);
  }
  // All rows share one buffer, which keeps memory at a single row; the pointer is good only until
  // the next call overwrites it. Adding `r` makes neighbouring rows differ in each sample, so a
  // row stored in the wrong strip is noticed.
  ISSample* GetRow(int r) override
  {
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = ISSample(i * 7 + std::size_t(r));
    return row.data();
  }

private:
  Samples row;
};

TEST(TIFFSaver, RowsTooWideForSixtyFourToAStripGetAStripEach)
{
  EXPECT_EQ(tiffsaver_rows_per_strip(6000 * 8), 64);
  // One byte a row more than a 64th of the maximum: 64 rows no longer fit, 63 do.
  EXPECT_EQ(tiffsaver_rows_per_strip(TIFF_STRIP_MAX_BYTES / 64 + 1), 63);
  EXPECT_EQ(tiffsaver_rows_per_strip(10000000), 1);

  // 27 rows of 10,000,000 bytes are 270,000,000, just past 256 MiB (268,435,456), where 26 would
  // stay below. The image is therefore tall enough for a single strip of all its rows to break the
  // limit.
  WideRows source(1000000, 27);
  ScratchDir dir;
  save(dir / "wide.tif", source, true);
  TIFF* tif = TIFFOpen((dir / "wide.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  std::uint32_t rowsperstrip = 0;
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
  EXPECT_EQ(rowsperstrip, 1u);
  EXPECT_EQ(TIFFNumberOfStrips(tif), 27u);
  Samples last(std::size_t(1000000) * 5);
  // Strip 26 is the last of 27 and holds one row: 5,000,000 samples, or 10,000,000 bytes. A short
  // read or an error (-1) fails the comparison.
  EXPECT_EQ(TIFFReadEncodedStrip(tif, 26, last.data(), tmsize_t(last.size() * 2)), tmsize_t(last.size() * 2));
  TIFFClose(tif);
  // Both calls return the same buffer with the same contents, so the two pointers form a valid
  // range in whichever order they are evaluated.
  EXPECT_TRUE(last == Samples(source.GetRow(26), source.GetRow(26) + last.size()));
}

struct RoundTripCase {
  const char* name;
  int type;
  int spp;
  bool deep;
};

class TIFFRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Written by the writer, read by the loader: the same samples (at 8 bits, the
// high byte widened again), the same type and resolution.
TEST_P(TIFFRoundTrip, LoaderReadsBackWhatTheWriterWrote)
{
  const RoundTripCase& c = GetParam();
  // 70 rows make a full strip of 64 and a short one of 6, so the loader has to cross a strip
  // boundary.
  const int width = 7, height = 70;
  Samples samples = pattern(std::size_t(width) * height * c.spp, unsigned(c.type));
  // One bit can bring back only the two extremes, so bilevel input is first cut at half scale to 0
  // or 65535.
  if (c.type == IS_TYPE_BW)
    for (ISSample& s : samples)
      s = s & 0x8000 ? 65535 : 0;
  MemorySource source(width, height, c.type, c.spp, samples);
  source.SetResolution(240, 120);
  ScratchDir dir;
  std::string path = dir / "round.tif";
  save(path, source, c.deep);

  ImageSource_TIFF loaded(path.c_str());
  EXPECT_EQ(loaded.type, c.type);
  EXPECT_EQ(loaded.samplesperpixel, c.spp);
  EXPECT_EQ(loaded.xres, 240);
  EXPECT_EQ(loaded.yres, 120);
  // Goes upwards from row 69 in steps of three, so the loader has to serve rows out of file order
  // and step back from the second strip (row 66) to the first (row 63).
  for (int row = height - 1; row >= 0; row -= 3) {
    ISSample* got = loaded.GetRow(row);
    for (int i = 0; i < width * c.spp; ++i) {
      ISSample want = samples[std::size_t(row) * width * c.spp + i];
      // Saving at 8 bits keeps the high byte and loading repeats it in both halves: 0x1234 is
      // stored as 0x12 and comes back as 0x12 * 257 = 0x1212.
      if (!c.deep && c.type != IS_TYPE_BW)
        want = ISSample((want >> 8) * 257);
      ASSERT_EQ(got[i], want) << "row " << row << " sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, TIFFRoundTrip,
                         testing::Values(RoundTripCase{"Grey16", IS_TYPE_GREY, 1, true},
                                         RoundTripCase{"Grey8", IS_TYPE_GREY, 1, false},
                                         RoundTripCase{"Bilevel", IS_TYPE_BW, 1, false},
                                         RoundTripCase{"RGB16", IS_TYPE_RGB, 3, true},
                                         RoundTripCase{"RGBA8", IS_TYPE_RGBA, 4, false},
                                         RoundTripCase{"RGBA16", IS_TYPE_RGBA, 4, true},
                                         RoundTripCase{"GreyAlpha16", IS_TYPE_GREYA, 2, true},
                                         RoundTripCase{"GreyAlpha8", IS_TYPE_GREYA, 2, false},
                                         RoundTripCase{"CMYK16", IS_TYPE_CMYK, 4, true},
                                         RoundTripCase{"CMYKAlpha16", IS_TYPE_CMYKA, 5, true},
                                         RoundTripCase{"CMYKAlpha8", IS_TYPE_CMYKA, 5, false}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A viewer turns the picture by the tag; the rows themselves are written as
// they come. Upright images (1) stay untagged, as a reader assumes 1 anyway.
TEST(TIFFSaver, OrientationIsTaggedAndReadBack)
{
  // Upright, mirrored left to right, and the two quarter turns, which would swap width and height
  // if they were applied to the pixels.
  for (int orientation : {1, 2, 6, 8}) {
    SCOPED_TRACE(orientation);
    Samples samples = pattern(4 * 2 * 3);
    MemorySource source(4, 2, IS_TYPE_RGB, 3, samples);
    source.orientation = orientation;
    ScratchDir dir;
    save(dir / "turned.tif", source, true);
    EXPECT_EQ(read_tiff_fixture(dir / "turned.tif").orientation, orientation == 1 ? 0 : orientation);
    ImageSource_TIFF loaded((dir / "turned.tif").c_str());
    EXPECT_EQ(loaded.orientation, orientation);
    // A row is 4 pixels of 3 samples, so row 1 is samples 12 to 23, unchanged for each
    // orientation.
    EXPECT_EQ(Samples(loaded.GetRow(1), loaded.GetRow(1) + 12), Samples(samples.begin() + 12, samples.end()));
  }
}

// Classic TIFF's offsets are 32 bits: a file that could pass 4 GiB - 1 is
// written as BigTIFF, any other as classic TIFF, which more readers take.
TEST(TIFFSaver, BigTIFFExactlyWhenTheFileCouldPassFourGiB)
{
  // The largest size a classic file may have. The cases below stay well to one side of it; the
  // edge itself is tested after them.
  const std::uint64_t limit = TIFF_CLASSIC_MAX_BYTES;
  const std::uint64_t gigapixel = 1000000000;
  struct Case {
    const char* name;
    std::uint64_t imagebytes, strips, profile;
    int compression;
    bool big;
  } cases[] = {
    {"16-bit CMYK gigapixel", gigapixel * 8, gigapixel / 64 / 64, 0, COMPRESSION_NONE, true},
    {"8-bit grey gigapixel", gigapixel, 1000000 / 64, 3144, COMPRESSION_NONE, false},
    {"20000 x 20000 16-bit RGB", 20000ull * 20000 * 6, 20000 / 64 + 1, 3144, COMPRESSION_NONE, false},
    {"35000 x 35000 16-bit RGB", 35000ull * 35000 * 6, 35000 / 64 + 1, 0, COMPRESSION_NONE, true},
    {"3 GB compressed", 3000000000ull, 1000, 0, COMPRESSION_LZW, true},
    {"2.5 GB compressed", 2500000000ull, 1000, 0, COMPRESSION_ADOBE_DEFLATE, false},
  };
  // Compressed sizes count with room for growth: 3 GB of LZW at half as much again is 4.5 GB and
  // needs BigTIFF, although the same data uncompressed would fit.
  for (const Case& c : cases)
    EXPECT_EQ(tiffsaver_needs_bigtiff(c.imagebytes, c.strips, c.profile, c.compression), c.big) << c.name;

  // At the edge: the largest pixel data whose bound still fits, and one byte more.
  const std::uint64_t strips = 100, profile = 600000;
  // With no pixel data the bound is only what surrounds it: the profile, the strip tables and the
  // rest of the directory. Each strip needs a 4-byte offset and a 4-byte count, so 100 strips and
  // the profile come to 600800 bytes, and the next two checks allow less than 64 KiB on top.
  const std::uint64_t overhead = tiffsaver_size_bound(0, strips, profile, COMPRESSION_NONE);
  EXPECT_GT(overhead, profile + strips * 8);
  EXPECT_LT(overhead, profile + strips * 8 + 65536);
  EXPECT_EQ(tiffsaver_size_bound(limit - overhead, strips, profile, COMPRESSION_NONE), limit);
  // A bound equal to the limit still gives classic TIFF; one byte more switches to BigTIFF.
  EXPECT_FALSE(tiffsaver_needs_bigtiff(limit - overhead, strips, profile, COMPRESSION_NONE));
  EXPECT_TRUE(tiffsaver_needs_bigtiff(limit - overhead + 1, strips, profile, COMPRESSION_NONE));
  // Compressed data is allowed its worst growth.
  EXPECT_GE(tiffsaver_size_bound(1000000, strips, profile, COMPRESSION_LZW),
            overhead + 1500000);

  MemorySource small(3, 3, IS_TYPE_CMYK, 4, pattern(36));
  ScratchDir dir;
  save(dir / "small.tif", small, true);
  const Bytes head = read_file_bytes(dir / "small.tif");
  ASSERT_GE(head.size(), 4u);
  // BigTIFF has 43 in this place. The other of the two bytes is 0, so the OR gives the number
  // without looking at the byte order mark.
  EXPECT_EQ(head[2] | head[3], 42);  // classic TIFF's magic number, either byte order
}

// The saver hands the digest each strip as the file holds it once decoded,
// in order: several strips and a short one, bilevel rows, alpha, and strips
// compressed after they were digested.
TEST(TIFFSaver, DigestIsGivenEveryStripAsTheFileHoldsIt)
{
  struct Case {
    const char* name;
    int width, height, type, spp;
    bool deep;
    int compression;
  } cases[] = {
    {"16-bit RGB, two strips and a part", 37, 150, IS_TYPE_RGB, 3, true, COMPRESSION_NONE},
    {"8-bit grey", 3, 5, IS_TYPE_GREY, 1, false, COMPRESSION_NONE},
    {"16-bit CMYK with alpha", 7, 70, IS_TYPE_CMYKA, 5, true, COMPRESSION_NONE},
    {"bilevel", 9, 3, IS_TYPE_BW, 1, false, COMPRESSION_NONE},
    {"deflate", 16, 130, IS_TYPE_RGB, 3, true, COMPRESSION_ADOBE_DEFLATE},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bilevel samples are not cut to 0 or 65535 here, unlike in the round trip, because the digest
    // is compared with the file and not with these samples.
    MemorySource source(c.width, c.height, c.type, c.spp, pattern(std::size_t(c.width) * c.height * c.spp));
    const std::string path = dir / "digested.tif";
    StripDigest written("layout");
    testing::internal::CaptureStderr();
    {
      // The inner scope destroys the saver before the file is opened for reading.
      TIFFSaver saver(path.c_str(), &source, c.deep, 0, c.compression, nullptr, &written);
      saver.Save();
    }
    testing::internal::GetCapturedStderr();
    // Has to be created with the same argument as `written`, so that the two differ only if the
    // strips do.
    StripDigest read("layout");
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<unsigned char> strip(std::size_t(TIFFStripSize(tif)));
    ASSERT_GT(TIFFNumberOfStrips(tif), c.height > 64 ? 1u : 0u);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      // Returns the decoded bytes, so the deflate case compares data as it was before compression.
      // The size is smaller for a short last strip, and only that many bytes are added; the rest
      // of the buffer still holds the previous strip.
      const tmsize_t size = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
      ASSERT_GT(size, 0);
      read.Add(strip.data(), std::size_t(size));
    }
    TIFFClose(tif);
    EXPECT_EQ(written.Finish(), read.Finish());
  }
}

}  // namespace
