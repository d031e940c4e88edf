#pragma once
// ImageSource_VDownsample: reduces the height by box-filter area averaging over
// upstream rows. Not random access: every call produces the next output row,
// whatever index it is given (the index serves the row cache only).

#include <memory>
#include <vector>

#include "pipeline/image_source.h"

class ImageSource_VDownsample : public ImageSource {
public:
  // Takes `upstream` and reduces it to `height` rows; yres scales by the ratio
  // of heights. A height above the upstream's is taken as the upstream's, one
  // below 1 as 1. Prints "Using vdownsample filter" on stderr. Throws
  // VL_Error("Can't allocate scaling buffer!"); on a throw `upstream` is left
  // with the caller.
  ImageSource_VDownsample(std::unique_ptr<ImageSource>&& upstream, int height);
  ~ImageSource_VDownsample() override;

  ISSample* GetRow(int row) override;

private:
  void Accumulate(const ISSample* row, double weight);

  std::unique_ptr<ImageSource> source;
  std::vector<double> accumulator;
  long long position = 0;
  int nextsourcerow = 0;
};
