#pragma once
// ImageSource_HDownsample: reduces the width by box-filter area averaging, one
// upstream row at a time; every sample of a pixel, alpha included, alike.

#include <memory>
#include <vector>

#include "pipeline/image_source.h"

class ImageSource_HDownsample : public ImageSource {
public:
  // Takes `upstream` and reduces it to `width` pixels per row; xres scales by
  // the ratio of widths. A width above the upstream's is taken as the
  // upstream's (no enlargement), one below 1 as 1. Prints "Using hdownsample
  // filter" on stderr. On a throw `upstream` is left with the caller.
  ImageSource_HDownsample(std::unique_ptr<ImageSource>&& upstream, int width);
  ~ImageSource_HDownsample() override;

  ISSample* GetRow(int row) override;

  // Gives the upstream back, for a stage built on this one whose constructor
  // failed; this stage is unusable afterwards.
  std::unique_ptr<ImageSource> ReleaseSource() { return std::move(source); }

private:
  std::unique_ptr<ImageSource> source;
  std::vector<double> accumulator;
};
