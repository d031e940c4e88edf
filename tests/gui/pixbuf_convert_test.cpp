/*
 * Runs pixbuf_from_imagesource over tiny synthetic images and checks the pixels, the rows
 * requested, the line printed on stderr and the progress calls. FlatSource feeds the converter one
 * repeated row and logs the row numbers asked for, while RecordingProgress logs the progress calls
 * and can refuse to go on at a chosen row. Stderr is captured around each conversion of a real
 * source, because the converter announces the image type there.
 */
#include "gui/pixbuf_convert.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/progress.h"
#include "pipeline/image_source.h"

namespace {

// Every row is the same list of samples.
class FlatSource : public ImageSource {
public:
  FlatSource(int type, int samples, int w, int h, std::vector<ISSample> row)
  {
    this->type = type;
    samplesperpixel = samples;
    width = w;
    height = h;
    AllocRowBuffer();
    // Replaces the buffer AllocRowBuffer made, so `row` has to hold width times samples values: 2
    // pixels of CMYK need 8.
    rowbuffer = std::move(row);
  }
  ISSample* GetRow(int row) override
  {
    rows.push_back(row);
    return rowbuffer.data();
  }
  std::vector<int> rows;
};

class RecordingProgress : public Progress {
public:
  // Row numbers start at 0, so the default of -1 matches none and the conversion runs to its end.
  explicit RecordingProgress(int stopat = -1) : stopat(stopat) {}
  bool DoProgress(int current, int maximum) override
  {
    calls.push_back(current);
    EXPECT_GT(maximum, 0);
    return current != stopat;
  }
  std::vector<int> calls;
  int stopat;
};

// Reads on from the start of the top row at three bytes a pixel, so the pixbuf must have no alpha
// and `count` must not exceed its width: padding between rows is not skipped.
std::vector<guchar> first_pixels(GdkPixbuf* pixbuf, int count)
{
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
  return std::vector<guchar>(p, p + 3 * count);
}

TEST(PixbufConvertTest, EachTypeBecomesDisplayRGB)
{
  struct Case {
    const char* what;
    int type;
    int samples;
    std::vector<ISSample> row;  // two pixels
    // Expected bytes over the background (200, 100, 50). Ink is subtracted: K 0xA000 alone leaves
    // 0x5FFF, high byte 95, while cyan 0x8000 on top of it passes 65535 and stops at 0.
    std::vector<guchar> rgb;
  } cases[] = {
    {"grey white, black", IS_TYPE_GREY, 1, {0, 65535}, {255, 255, 255, 0, 0, 0}},
    {"rgb high bytes", IS_TYPE_RGB, 3, {0x12AB, 0x3400, 0xFFFF, 0, 0x00FF, 0x0100},
     {0x12, 0x34, 0xFF, 0, 0, 1}},
    {"cmyk black, cyan half", IS_TYPE_CMYK, 4, {65535, 65535, 65535, 65535, 32768, 0, 0, 0},
     {0, 0, 0, 127, 255, 255}},
    {"cmyk k below zero", IS_TYPE_CMYK, 4, {0x8000, 0, 0, 0xA000, 0, 0, 0, 0},
     {0, 95, 95, 255, 255, 255}},
    {"rgba transparent, opaque", IS_TYPE_RGBA, 4, {0, 0, 0, 0, 0x1200, 0x3400, 0x5600, 65535},
     {200, 100, 50, 0x12, 0x34, 0x56}},
    {"rgba half", IS_TYPE_RGBA, 4, {65535, 0, 0, 0x8000, 0, 0, 0, 0},
     {(255 * 128 + 200 * 127) / 255, 100 * 127 / 255, 50 * 127 / 255, 200, 100, 50}},
    // Grey alpha is opacity: 0 shows the background, 65535 the grey.
    {"greya", IS_TYPE_GREYA, 2, {65535, 0, 65535, 65535}, {200, 100, 50, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    FlatSource source(c.type, c.samples, 2, 3, c.row);
    testing::internal::CaptureStderr();
    PixbufPtr pixbuf = pixbuf_from_imagesource(&source, 200, 100, 50, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Converting image of type " + std::to_string(c.type) + "\n");
    ASSERT_TRUE(pixbuf) << c.what;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 2);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 3);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
    EXPECT_EQ(first_pixels(pixbuf.get(), 2), c.rgb) << c.what;
    // Each row is fetched once, from the top down.
    EXPECT_EQ(source.rows, (std::vector<int>{0, 1, 2})) << c.what;
  }
}

TEST(PixbufConvertTest, UnsupportedTypesAndNullGiveNull)
{
  EXPECT_FALSE(pixbuf_from_imagesource(nullptr, 255, 255, 255, nullptr));
  for (int type : {IS_TYPE_BW, IS_TYPE_CMYKA, IS_TYPE_DEVICEN, IS_TYPE_NULL}) {
    FlatSource source(type, 5, 2, 2, std::vector<ISSample>(10, 0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pixbuf_from_imagesource(&source, 255, 255, 255, nullptr)) << type;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Converting image of type " + std::to_string(type) + "\n");
    // The type is announced before it is rejected, but no row is read.
    EXPECT_TRUE(source.rows.empty());
  }
}

TEST(PixbufConvertTest, ProgressAboutEveryHundredthRowAndCancel)
{
  auto expected = [](int height, int step) {
    std::vector<int> rows;
    for (int r = 0; r < height; r += step)
      rows.push_back(r);
    return rows;
  };
  // The step is a hundredth of the height, rounded down, and at least 1: 250 rows give step 2, so
  // calls at 0, 2 and so on to 248.
  for (auto [height, step] : {std::pair{50, 1}, std::pair{1000, 10}, std::pair{250, 2}}) {
    FlatSource source(IS_TYPE_RGB, 3, 1, height, {1, 2, 3});
    RecordingProgress progress;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pixbuf_from_imagesource(&source, 255, 255, 255, &progress));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(progress.calls, expected(height, step)) << height << " rows";
  }

  FlatSource source(IS_TYPE_RGB, 3, 1, 50, {1, 2, 3});
  RecordingProgress cancel(0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pixbuf_from_imagesource(&source, 255, 255, 255, &cancel));
  testing::internal::GetCapturedStderr();
  // Row 0 has been fetched when its progress call returns false; no further row is read and the
  // result is null.
  EXPECT_EQ(source.rows, std::vector<int>{0});
}

}  // namespace
