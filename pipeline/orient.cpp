/*
 * Maps each output pixel back to its stored position and copies it into the row buffer. The
 * constructor decides whether stored rows can be streamed or the image must be held, and checks
 * the memory limit before anything is allocated for it. GetRow then fills the held image on first
 * use, or pulls one upstream row per output row.
 */
#include "pipeline/orient.h"

#include <algorithm>
#include <string>

#include "pipeline/size_limits.h"

ImageSource_Orient::ImageSource_Orient(std::unique_ptr<ImageSource>&& source, std::int64_t wholebytes)
    : ImageSource(source.get()) {
  // An orientation outside 1 to 8 is treated as stored upright.
  turn = source->orientation >= 1 && source->orientation <= 8 ? source->orientation : 1;
  storedwidth = source->width;
  storedheight = source->height;
  // Turns 3 and 4 ask for stored rows from the bottom up, which needs random access or a held
  // copy.
  holdswhole = turn >= 5 || ((turn == 3 || turn == 4) && !source->randomaccess);
  if (holdswhole) {
    const std::int64_t bytes = imagesource_size_product(
        imagesource_size_product(storedwidth, storedheight, "The image"),
        std::int64_t(samplesperpixel) * std::int64_t(sizeof(ISSample)), "The image");
    // The need is rounded up and the limit down, so the message never shows two equal figures.
    if (bytes > wholebytes)
      throw ImageRefused("Turning an image of " + std::to_string(storedwidth) + " x " +
                         std::to_string(storedheight) + " pixels needs " +
                         std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB, more than the " +
                         std::to_string(wholebytes >> 20) + " MiB allowed");
    randomaccess = true;
  }
  if (turn >= 5) {
    std::swap(width, height);
    std::swap(xres, yres);
  }
  orientation = 1;
  // Follows the swap, since the buffer must fit a row of the turned width.
  AllocRowBuffer();
  upstream = std::move(source);
}

// With turn 6 and a stored image 3 wide and 2 high, output (0, 0) comes from column 0, row 1: the
// bottom left corner moves to the top left.
void ImageSource_Orient::Stored(int x, int y, int& column, int& row) const {
  const int right = storedwidth - 1, bottom = storedheight - 1;
  switch (turn) {
    case 2: column = right - x, row = y; return;
    case 3: column = right - x, row = bottom - y; return;
    case 4: column = x, row = bottom - y; return;
    case 5: column = y, row = x; return;
    case 6: column = y, row = bottom - x; return;
    case 7: column = right - y, row = bottom - x; return;
    case 8: column = right - y, row = x; return;
    default: column = x, row = y; return;
  }
}

ISSample* ImageSource_Orient::GetRow(int row) {
  if (turn == 1) return upstream->GetRow(row);
  if (row == currentrow) return rowbuffer.data();
  const std::size_t pixel = std::size_t(samplesperpixel);
  if (holdswhole && whole.empty()) {
    const std::size_t stride = std::size_t(storedwidth) * pixel;
    whole.resize(stride * std::size_t(storedheight));
    // Ascending order suits an upstream without random access, and each row is copied before the
    // next request invalidates it.
    for (int r = 0; r < storedheight; ++r) {
      const ISSample* in = upstream->GetRow(r);
      std::copy(in, in + stride, whole.begin() + std::ptrdiff_t(stride * std::size_t(r)));
    }
  }
  // Turned as 2 to 4, a row comes from one stored row.
  int column = 0, stored = 0;
  // For these turns the stored row depends on y alone, so asking at x = 0 settles it for the whole
  // row.
  Stored(0, row, column, stored);
  const ISSample* streamed = holdswhole ? nullptr : upstream->GetRow(stored);
  for (int x = 0; x < width; ++x) {
    Stored(x, row, column, stored);
    const ISSample* in = streamed ? streamed + std::size_t(column) * pixel
                                  : whole.data() + (std::size_t(stored) * std::size_t(storedwidth) +
                                                    std::size_t(column)) * pixel;
    std::copy(in, in + pixel, rowbuffer.begin() + std::ptrdiff_t(std::size_t(x) * pixel));
  }
  currentrow = row;
  return rowbuffer.data();
}
