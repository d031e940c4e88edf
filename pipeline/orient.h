#pragma once
// ImageSource_Orient: the image turned as its orientation (the TIFF
// Orientation tag, EXIF) says a viewer shows it, for a printer or RIP that
// ignores the tag. Mirroring a row streams; flipping streams from an
// upstream with random access; a quarter turn or a transposition needs
// every stored row for each row out, so the stored image is held whole,
// bounded as a whole-image decode is.

#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/image_source.h"

class ImageSource_Orient : public ImageSource {
public:
  // Takes `upstream` and gives its pixels as its orientation turns them,
  // with orientation 1; for 5 to 8 width and height (and the resolutions)
  // trade places. Holding the stored image whole (5 to 8, and 3 and 4 from
  // an upstream without random access) may take at most `wholebytes`;
  // more throws ImageRefused("Turning an image of W x H pixels needs N MiB,
  // more than the M MiB allowed") with `upstream` left with the caller.
  ImageSource_Orient(std::unique_ptr<ImageSource>&& upstream, std::int64_t wholebytes);

  // Throws what the upstream's GetRow throws.
  ISSample* GetRow(int row) override;

private:
  // The stored column and row of the pixel shown at (x, y).
  void Stored(int x, int y, int& column, int& row) const;

  std::unique_ptr<ImageSource> upstream;
  int turn = 1;
  int storedwidth = 0, storedheight = 0;
  bool holdswhole = false;
  std::vector<ISSample> whole;  // the stored image once read, when held whole
};
