#pragma once
// DifferenceTally: the figures of a difference map (DifferenceFigures)
// without the map. The pass that converts an image by one road hands each
// span of pixels over as it converts it (ImageSource_PixelStage::Observe),
// with the samples it converted them from; the tally takes the same pixels
// by the other road, measures the two as ImageSource_ColourDifference does
// (MeasureDeviceDifferences) and counts them. The figures are those of that
// stage's map of the same roads; nothing is held but the counts.

#include <cstdint>
#include <mutex>
#include <optional>

#include "pipeline/difference_figures.h"

class CMSLab16Transform;
class CMSTransform;
class ImageSource;

class DifferenceTally {
public:
  // `source` is what the pass converts, `converted` the stage that converts
  // it: only their types and sizes are read. `normal` takes the source's
  // colours to the converted image's device, whose values `lab` measures;
  // both are borrowed, kept alive by the caller as long as the tally, and
  // shared by the threads that add. An alpha sample is ignored. Throws
  // VL_Error("Source image must match source profile!") when `normal` does
  // not take the source, and VL_Error("The devicelink does not lead to the
  // target profile's colour space") when it ends in another space than the
  // conversion or in one that `lab` does not measure.
  DifferenceTally(const ImageSource& source, const ImageSource& converted, const CMSTransform* normal,
                  const CMSLab16Transform* lab);

  // Counts `pixels` pixels: `in` with the source's samples, `converted` the
  // conversion's of the same pixels. Safe to call from several threads at
  // once.
  void Add(const ISSample* in, const ISSample* converted, int pixels);

  // The figures, with the largest total ink of each road (normal first) for
  // a CMYK device; nothing unless the pixels added were as many as the
  // source has (a pass stopped early, or a row added twice).
  std::optional<DifferenceFigures> Figures() const;

private:
  const CMSTransform* normal;
  const CMSLab16Transform* lab;
  int insamples, colours;         // per source pixel: all, colour alone
  int outsamples, devicecolours;  // per converted pixel: all, colour alone
  bool cmyk;
  std::uint64_t expected;         // pixels of the source

  mutable std::mutex mutex;  // guards what follows
  DifferenceFigures figures;
  std::uint32_t normalink = 0, linkink = 0;  // largest sums of the four 16-bit inks
};
