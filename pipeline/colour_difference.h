#pragma once
// ImageSource_ColourDifference: how far apart two conversions of the same
// image to the same device land, pixel by pixel. Both roads take each pixel
// to device values, measured as MeasureDeviceDifferences measures them, and
// the stage hands out their CIEDE2000 difference together with the lightness
// of the first road, from which a faint copy of the picture can be drawn under
// the differences. The rows are a map, not colours: type IS_TYPE_NULL, two
// samples per pixel, no profile.

#include <memory>
#include <optional>

#include "pipeline/pixel_stage.h"

class CMSLab16Transform;
class CMSTransform;

// The largest total ink of each road, in per cent (0 to 400: the sum of the
// four inks).
struct InkMaxima {
  double normal;
  double devicelink;
};
struct ColourDifferenceInk;

// The samples of a map pixel.
enum DifferenceSample {
  DIFFERENCE_DELTAE = 0,     // ΔE2000 in hundredths (DIFFERENCE_UNITS), rounded, at most 65535
  DIFFERENCE_LIGHTNESS = 1,  // L* of the first road, 0..100 as 0..65535
  DIFFERENCE_SAMPLES = 2,
};
inline constexpr int DIFFERENCE_UNITS = 100;  // map units per ΔE2000

class ImageSource_ColourDifference : public ImageSource_PixelStage {
public:
  // `normal` and `link` take the upstream's colours to the same device
  // space, whose values `lab` measures. All three are
  // borrowed, kept alive by the caller until the stage is deleted, and shared
  // by the worker threads. An alpha sample is ignored: both roads convert the
  // colour samples alone. `threads` as for imagesource_worker_threads() when
  // 0; the map is the same for every thread count. Throws VL_Error("Source
  // image must match source profile!") when the upstream does not fit both
  // roads, and VL_Error("The devicelink does not lead to the target
  // profile's colour space") when the roads end in different spaces or in
  // one that `lab` does not measure. On a throw `upstream` is left with the
  // caller, else the stage owns it.
  ImageSource_ColourDifference(std::unique_ptr<ImageSource>&& upstream, const CMSTransform* normal,
                               const CMSTransform* link, const CMSLab16Transform* lab, int threads = 0);
  ~ImageSource_ColourDifference() override;

  // For a CMYK device, the largest total ink of each road over the rows
  // handed out so far (all of them once the last row is read); nothing for
  // another device.
  std::optional<InkMaxima> LargestInk() const;

private:
  // Shared with the pixel function, which the workers may still run while
  // this member goes: the base stops them only after.
  std::shared_ptr<ColourDifferenceInk> ink;
};
