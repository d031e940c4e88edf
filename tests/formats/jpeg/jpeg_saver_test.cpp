/*
 * Saves synthetic images with JPEGSaver and checks the files it leaves, what it prints to stderr
 * and the errors it throws. FlatSource supplies the pixels and can fail at a chosen row,
 * RecordingProgress logs progress calls and can ask for a stop, and the fixture's Save joins them
 * to a saver writing out.jpg in a scratch folder. The result is decoded by the support code or
 * loaded again through ImageSource_JPEG. A stopped save leaves a truncated file behind, while a
 * failed one must leave none.
 */
#include "formats/jpeg/jpeg_saver.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include "base/error.h"
#include "base/progress.h"
#include "cms/profile.h"
#include "formats/jpeg/jpeg_loader.h"
#include "support/base_scratch.h"
#include "support/jpeg_fixtures.h"

using jpegfix::Bytes;
using jpegfix::contains;

namespace {

// Every row is the same list of samples.
class FlatSource : public ImageSource {
public:
  // The row needs at least one sample, because its size is the divisor in the fill loop. Given one
  // pixel, {100, 200, 300} repeats across an RGB row. The default failat of -1 matches no row, as
  // rows count from 0.
  FlatSource(int type, int samples, int w, int h, std::vector<ISSample> row, int failat = -1)
    : failat(failat)
  {
    this->type = type;
    samplesperpixel = samples;
    width = w;
    height = h;
    // AllocRowBuffer takes no arguments, so the type, sample count and size have to be set before
    // it.
    AllocRowBuffer();
    for (std::size_t i = 0; i < rowbuffer.size(); ++i)
      rowbuffer[i] = row[i % row.size()];
  }
  ISSample* GetRow(int row) override
  {
    if (row == failat)
      throw VL_Error("source failed");
    return rowbuffer.data();
  }
  int failat;
};

class RecordingProgress : public Progress {
public:
  explicit RecordingProgress(int stopat = -1) : stopat(stopat) {}
  bool DoProgress(int current, int) override
  {
    // Recorded before the answer is given, so the call that stops the save is in the list too:
    // stopat 32 gives {0, 32}.
    calls.push_back(current);
    return current != stopat;
  }
  std::vector<int> calls;
  int stopat;
};

class JPEGSaverTest : public testing::Test {
protected:
  // Saves `source` at `quality`, hiding the saver's diagnostics.
  void Save(ImageSource& source, int quality = 100, Progress* progress = nullptr)
  {
    // GoogleTest allows one stderr capture at a time, so both ways out must end it or the next
    // Save would abort the run. On a throw, diagnostics keeps the text of the previous successful
    // save.
    testing::internal::CaptureStderr();
    try {
      JPEGSaver saver(out.c_str(), &source, quality);
      saver.SetProgress(progress);
      saver.Save();
    } catch (...) {
      testing::internal::GetCapturedStderr();
      throw;
    }
    diagnostics = testing::internal::GetCapturedStderr();
  }

  ScratchDir dir;
  std::string out = dir / "out.jpg";
  std::string diagnostics;
};

TEST_F(JPEGSaverTest, WritesGreyAndRGBAndReadsBack)
{
  // Grey samples count ink and RGB samples count light, so grey 0 is stored as 255 and grey 65535
  // as 0. 0x12AB is expected as its high byte, 0x12, and loads as that byte times 257, 0x1212.
  struct Case {
    const char* what;
    int type, samples;
    std::vector<ISSample> pixel;
    int components;
    int colorspace;
    std::uint8_t stored;  // the byte in the file
    ISSample loaded;      // what the JPEG loader gives back
  } cases[] = {
    {"rgb", IS_TYPE_RGB, 3, {0x12AB, 0x12AB, 0x12AB}, 3, JCS_YCbCr, 0x12, 0x12 * 257},
    {"grey white", IS_TYPE_GREY, 1, {0}, 1, JCS_GRAYSCALE, 255, 0},
    {"grey black", IS_TYPE_GREY, 1, {65535}, 1, JCS_GRAYSCALE, 0, 65535},
    // Alpha is flattened onto the paper: transparent RGB is white...
    {"rgba transparent", IS_TYPE_RGBA, 4, {0x1000, 0x2000, 0x3000, 0}, 3, JCS_YCbCr, 255, 65535},
    {"rgba opaque", IS_TYPE_RGBA, 4, {0x8000, 0x8000, 0x8000, 65535}, 3, JCS_YCbCr, 0x80, 0x80 * 257},
    // ...and so is transparent grey, whatever its ink.
    {"grey alpha", IS_TYPE_GREYA, 2, {65535, 0}, 1, JCS_GRAYSCALE, 255, 0},
  };
  for (const Case& c : cases) {
    auto source = std::make_unique<FlatSource>(c.type, c.samples, 16, 16, c.pixel);
    testing::internal::CaptureStderr();
    {
      JPEGSaver saver(out.c_str(), source.get(), 100);
      saver.Save();
      // The caller may delete its source before the saver goes.
      source.reset();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File " + out + " opened\n");

    const jpegfix::DecodedJPEG file = jpegfix::read_jpeg(out);
    EXPECT_EQ(file.components, c.components) << c.what;
    EXPECT_EQ(file.colorspace, c.colorspace) << c.what;
    EXPECT_FALSE(file.progressive);
    EXPECT_EQ(file.dcquant, 1) << "quality 100";
    ASSERT_FALSE(file.pixels.empty());
    EXPECT_NEAR(file.pixels[5 * c.components], c.stored, 1) << c.what;

    ImageSource_JPEG back(out.c_str());
    EXPECT_NEAR(back.GetRow(9)[0], c.loaded, 257) << c.what;
  }
}

TEST_F(JPEGSaverTest, QualityReachesTheQuantisationTables)
{
  FlatSource source(IS_TYPE_RGB, 3, 8, 8, {1000, 2000, 3000});
  Save(source, 50);
  // At quality 50 libjpeg scales by 200 - 2 * 50 = 100 percent, so the luminance DC entry stays
  // 16. At quality 100 it would be 1.
  EXPECT_EQ(jpegfix::read_jpeg(out).dcquant, 16);  // the standard table unscaled
}

TEST_F(JPEGSaverTest, UnsupportedTypesAreRefusedBeforeAnyFile)
{
  struct Case {
    int type, samples;
    const char* message;
  } cases[] = {
    {IS_TYPE_BW, 1, "JPEG Saver only supports greyscale and colour images!"},
    {IS_TYPE_CMYK, 4, "Saving CMYK JPEGs not (yet) supported"},
    {IS_TYPE_CMYKA, 5, "Saving CMYK JPEGs not (yet) supported"},
    {IS_TYPE_DEVICEN, 6, "JPEG Saver can currently only save RGB or Greyscale images."},
  };
  for (const Case& c : cases) {
    FlatSource source(c.type, c.samples, 4, 4, {0});
    try {
      JPEGSaver saver(out.c_str(), &source, 90);
      ADD_FAILURE() << "type " << c.type << " accepted";
    } catch (const VL_Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(PathExists(out)) << "type " << c.type;
  }
  FlatSource rgb(IS_TYPE_RGB, 3, 4, 4, {0});
  // The inner catch checks the text and rethrows so that EXPECT_THROW can check the type;
  // swallowing the error there would fail the test.
  EXPECT_THROW(
    {
      try {
        JPEGSaver saver((dir / "no/such/dir.jpg").c_str(), &rgb, 90);
      } catch (const VL_Error& e) {
        EXPECT_STREQ(e.what(), "Can't open file for saving");
        throw;
      }
    },
    VL_Error);
}

// A JPEG marker segment holds at most 65533 bytes after its length field and the ICC header takes
// 14 of them, which leaves 65519 for the profile. So 65519 bytes fill one marker, and 65520 need a
// second one for the last byte.
TEST_F(JPEGSaverTest, ProfileFileIsEmbeddedInAPP2Markers)
{
  // 65520 bytes: one byte more than a marker holds.
  const Bytes big = jpegfix::profile_of_size(65520);
  jpegfix::write_bytes(dir / "big.icc", big);
  // 65519 bytes: a valid profile with three bytes of padding after its last
  // tag (the header's size counts them), exactly one marker.
  Bytes exact = jpegfix::profile_of_size(65516);
  exact.resize(65519, 0);
  exact[0] = 0, exact[1] = 0, exact[2] = 0xFF, exact[3] = 0xEF;
  jpegfix::write_bytes(dir / "exact.icc", exact);

  struct Case {
    std::string file;
    std::vector<std::size_t> chunks;
  } cases[] = {
    {dir / "big.icc", {65519, 1}},
    {dir / "exact.icc", {65519}},
  };
  for (const Case& c : cases) {
    CMSProfile profile(c.file.c_str());
    FlatSource source(IS_TYPE_RGB, 3, 8, 8, {100, 200, 300});
    source.SetEmbeddedProfile(&profile, false);
    Save(source);
    const Bytes bytes = jpegfix::read_bytes(c.file);
    EXPECT_TRUE(contains(diagnostics, "Profile " + c.file + " is " +
                                        std::to_string(bytes.size()) + "bytes.\n"));

    const std::vector<Bytes> markers = jpegfix::read_jpeg(out).app2;
    ASSERT_EQ(markers.size(), c.chunks.size()) << c.file;
    Bytes joined;
    for (std::size_t i = 0; i < markers.size(); ++i) {
      // The 14 bytes are the signature with its terminating zero, 12 in all, then the chunk
      // number, counted from 1, and the number of chunks.
      ASSERT_EQ(markers[i].size(), c.chunks[i] + 14);
      EXPECT_EQ(Bytes(markers[i].begin(), markers[i].begin() + 12),
                Bytes({'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0}));
      EXPECT_EQ(markers[i][12], i + 1);
      EXPECT_EQ(markers[i][13], markers.size());
      joined.insert(joined.end(), markers[i].begin() + 14, markers[i].end());
    }
    EXPECT_EQ(joined, bytes);
  }

  // The loader gives the same profile back, byte for byte.
  CMSProfile profile((dir / "big.icc").c_str());
  FlatSource source(IS_TYPE_RGB, 3, 8, 8, {100, 200, 300});
  source.SetEmbeddedProfile(&profile, false);
  Save(source);
  ImageSource_JPEG back(out.c_str());
  ASSERT_NE(back.GetEmbeddedProfile(), nullptr);
  EXPECT_EQ(back.GetEmbeddedProfile()->GetBytes(), big);
}

TEST_F(JPEGSaverTest, ProfilesWithoutAFileOrTooLargeAreNotEmbedded)
{
  const std::string huge = dir / "huge.icc";
  // The chunk count is one byte, so 255 * 65519 = 16707345 bytes is the most that fits. The rest
  // of the expression goes up to the next multiple of 4, 16707348, which would need 256 chunks.
  jpegfix::write_bytes(huge, jpegfix::profile_of_size(255u * 65519u + 4u - (255u * 65519u) % 4u));
  CMSProfile large(huge.c_str());
  CMSProfile builtin;
  const Bytes srgb = jpegfix::srgb_profile();
  CMSProfile memory(srgb.data(), srgb.size());
  // The large profile must come last, because each Save replaces diagnostics and the check after
  // the loop sees only the last text.
  for (CMSProfile* profile : {&builtin, &memory, &large}) {
    FlatSource source(IS_TYPE_RGB, 3, 8, 8, {100, 200, 300});
    source.SetEmbeddedProfile(profile, false);
    Save(source);
    EXPECT_TRUE(jpegfix::read_jpeg(out).app2.empty());
  }
  EXPECT_TRUE(contains(diagnostics, "too large to embed"));
}

TEST_F(JPEGSaverTest, ProgressEvery32RowsAndStop)
{
  FlatSource source(IS_TYPE_GREY, 1, 8, 100, {30000});
  RecordingProgress progress;
  Save(source, 90, &progress);
  EXPECT_EQ(progress.calls, (std::vector<int>{0, 32, 64, 96, 100}));
  Bytes whole = jpegfix::read_bytes(out);
  ASSERT_GE(whole.size(), 2u);
  EXPECT_EQ(whole[whole.size() - 2], 0xFF);
  EXPECT_EQ(whole.back(), 0xD9);

  // The same image is saved again, now with a refusal at row 32. The save ends without an error,
  // and the file stays but lacks the closing FF D9.
  RecordingProgress stop(32);
  Save(source, 90, &stop);
  EXPECT_EQ(stop.calls, (std::vector<int>{0, 32}));
  const Bytes cut = jpegfix::read_bytes(out);
  EXPECT_TRUE(PathExists(out));
  EXPECT_FALSE(cut.size() >= 2 && cut[cut.size() - 2] == 0xFF && cut.back() == 0xD9)
    << "no end-of-image marker";
}

TEST_F(JPEGSaverTest, FailuresCarryTheReasonAndRemoveTheFile)
{
  // libjpeg refuses sides over 65500 pixels when compression starts.
  FlatSource wide(IS_TYPE_RGB, 3, 70000, 1, {0});
  try {
    Save(wide);
    ADD_FAILURE() << "a 70000 pixel row was written";
  } catch (const VL_Error& e) {
    EXPECT_TRUE(contains(e.what(), "Error writing JPEG file: "));
    EXPECT_TRUE(contains(e.what(), "65500"));
  }
  EXPECT_FALSE(PathExists(out));

  // Row 40 of 64 fails. The source's own error has to arrive unchanged, without the prefix that
  // the libjpeg failure above carries.
  FlatSource failing(IS_TYPE_RGB, 3, 8, 64, {0}, 40);
  try {
    Save(failing);
    ADD_FAILURE() << "the source's failure was lost";
  } catch (const VL_Error& e) {
    EXPECT_STREQ(e.what(), "source failed");
  }
  EXPECT_FALSE(PathExists(out));
}

}  // namespace
