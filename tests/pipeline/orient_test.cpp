// ImageSource_Orient: every orientation turns a small image of distinct
// pixels as a viewer shows it, mirroring and flipping stream, and the stored
// image is held whole only within its bound.

#include "pipeline/orient.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/size_limits.h"
#include "support/memory_source.h"

namespace {

// Stored as
//   A B C
//   D E F
// with two samples a pixel (the letter and its position), so that a pixel
// torn apart shows.
std::unique_ptr<MemorySource> Letters(int orientation, bool random) {
  std::vector<ISSample> samples;
  for (char c : std::string("ABCDEF")) samples.insert(samples.end(), {ISSample(c), ISSample(c - 'A')});
  auto source = std::make_unique<MemorySource>(3, 2, IS_TYPE_GREYA, 2, samples, random);
  source->orientation = orientation;
  source->xres = 100;
  source->yres = 200;
  return source;
}

std::vector<std::string> Shown(ImageSource& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.height; ++y) {
    const ISSample* row = image.GetRow(y);
    std::string text;
    for (int x = 0; x < image.width; ++x) {
      EXPECT_EQ(row[2 * x + 1], row[2 * x] - 'A');
      text += char(row[2 * x]);
    }
    rows.push_back(text);
  }
  return rows;
}

}  // namespace

TEST(Orient, EveryOrientationShowsAsAViewerTurnsIt) {
  const struct {
    int orientation;
    std::vector<std::string> shown;
  } cases[] = {
      {1, {"ABC", "DEF"}},       {2, {"CBA", "FED"}},       {3, {"FED", "CBA"}},
      {4, {"DEF", "ABC"}},       {5, {"AD", "BE", "CF"}},   {6, {"DA", "EB", "FC"}},
      {7, {"FC", "EB", "DA"}},   {8, {"CF", "BE", "AD"}},
  };
  for (const auto& c : cases) {
    for (bool random : {true, false}) {
      SCOPED_TRACE(std::to_string(c.orientation) + (random ? " random" : " in order"));
      auto source = Letters(c.orientation, random);
      MemorySource* stored = source.get();
      ImageSource_Orient turned(std::move(source), 1 << 20);
      EXPECT_EQ(turned.orientation, 1);
      const bool quarter = c.orientation >= 5;
      EXPECT_EQ(turned.width, quarter ? 2 : 3);
      EXPECT_EQ(turned.height, quarter ? 3 : 2);
      EXPECT_EQ(turned.xres, quarter ? 200 : 100);
      EXPECT_EQ(Shown(turned), c.shown);
      // Mirrored rows, and flipped ones from a file read at any row, are read
      // a row for a row: nothing is held.
      const bool streams = c.orientation <= 2 || (c.orientation <= 4 && random);
      if (streams) {
        EXPECT_EQ(stored->fetches.size(), 2u);
      } else {
        EXPECT_EQ(stored->fetches, (std::vector<int>{0, 1}));
      }
      // Read again from what it holds, or from a file read at any row.
      EXPECT_EQ(turned.randomaccess, random || !streams);
      if (turned.randomaccess) {
        EXPECT_EQ(Shown(turned), c.shown);
      }
    }
  }
}

TEST(Orient, HoldingTheWholeImageIsBoundedAndAFailedRowPassesOn) {
  // 3 x 2 pixels of 2 samples: 24 bytes held.
  EXPECT_THROW(ImageSource_Orient(Letters(6, true), 23), ImageRefused);
  std::unique_ptr<ImageSource> source = Letters(6, true);
  try {
    ImageSource_Orient refused(std::move(source), 0);
    ADD_FAILURE() << "not refused";
  } catch (const ImageRefused& error) {
    EXPECT_EQ(std::string(error.what()),
              "Turning an image of 3 x 2 pixels needs 1 MiB, more than the 0 MiB allowed");
  }
  ASSERT_NE(source, nullptr);  // left with the caller
  // Flipping streams: no bound applies.
  EXPECT_NO_THROW(ImageSource_Orient(Letters(3, true), 0));

  auto failing = Letters(8, true);
  failing->failingrow = 1;
  ImageSource_Orient turned(std::move(failing), 1 << 20);
  EXPECT_THROW(turned.GetRow(0), VL_Error);
}
