/*
 * Each Add converts its span by the normal transform, measures that result against the samples it
 * was handed, and keeps what it finds in locals until a short locked section merges it into the
 * shared counts. The constructor settles the sample layouts that the piece loop strides by, so Add
 * itself checks only its count. Figures reads the same counts under the same lock.
 */
#include "pipeline/difference_tally.h"

#include <algorithm>
#include <vector>

#include "base/error.h"
#include "cms/transform.h"
#include "pipeline/device_difference.h"
#include "pipeline/image_source.h"

namespace {

// Pixels taken by the second road at a time, within buffers on the stack.
constexpr int kPiece = 256;

// The colour samples of `count` pixels of `stride` samples, packed.
const ISSample* Colours(const ISSample* pixels, int stride, int colours, int count, ISSample* packed) {
  // Without alpha the caller's own samples come back and `packed` stays untouched, so use the
  // returned pointer, not the buffer.
  if (stride == colours) return pixels;
  for (int p = 0; p < count; ++p)
    std::copy(pixels + static_cast<std::size_t>(p) * stride, pixels + static_cast<std::size_t>(p) * stride + colours,
              packed + static_cast<std::size_t>(p) * colours);
  return packed;
}

std::uint32_t LargestTotal(const ISSample* inks, int count) {
  std::uint32_t largest = 0;
  for (int p = 0; p < count; ++p) {
    const ISSample* value = inks + 4 * static_cast<std::size_t>(p);
    // The first operand is widened so the sum runs in 32 bits: four full inks make 262140, far
    // past a 16-bit sample.
    largest = std::max(largest, std::uint32_t{value[0]} + value[1] + value[2] + value[3]);
  }
  return largest;
}

}  // namespace

DifferenceTally::DifferenceTally(const ImageSource& source, const ImageSource& converted,
                                 const CMSTransform* normal, const CMSLab16Transform* lab)
    : normal(normal), lab(lab) {
  const int space = source.type & ~IS_TYPE_ALPHA;
  insamples = source.samplesperpixel;
  colours = insamples - ((source.type & IS_TYPE_ALPHA) ? 1 : 0);
  // A sample count that disagrees with the type is refused as well, because Add steps through
  // memory by these numbers.
  if (normal->GetInputColourSpace() != space || colours != ISColourSamples(space) || colours == 0)
    throw VL_Error("Source image must match source profile!");
  const int device = converted.type & ~IS_TYPE_ALPHA;
  outsamples = converted.samplesperpixel;
  devicecolours = outsamples - ((converted.type & IS_TYPE_ALPHA) ? 1 : 0);
  if (normal->GetOutputColourSpace() != device || lab->GetInputColourSpace() != device ||
      devicecolours != ISColourSamples(device) || devicecolours == 0)
    throw VL_Error("The devicelink does not lead to the target profile's colour space");
  cmyk = device == IS_TYPE_CMYK;
  // Widened before multiplying: 50000 x 50000 pixels would overflow a 32-bit int. A negative side
  // counts as 0.
  expected = static_cast<std::uint64_t>(std::max(source.width, 0)) *
             static_cast<std::uint64_t>(std::max(source.height, 0));
}

void DifferenceTally::Add(const ISSample* in, const ISSample* converted, int count) {
  if (count <= 0) return;
  // Holds the whole span, not one piece, so that the lock is taken once per call.
  std::vector<ISSample> deltae(static_cast<std::size_t>(count));
  std::uint32_t normalmost = 0, linkmost = 0;
  ISSample packedin[kPiece * 4], packedlink[kPiece * 4], normaldevice[kPiece * 4];
  // A span of 600 pixels goes as pieces of 256, 256 and 88.
  for (int start = 0; start < count; start += kPiece) {
    const int piece = std::min(kPiece, count - start);
    const ISSample* source = Colours(in + static_cast<std::size_t>(start) * insamples, insamples, colours, piece,
                                     packedin);
    const ISSample* link = Colours(converted + static_cast<std::size_t>(start) * outsamples, outsamples,
                                   devicecolours, piece, packedlink);
    normal->Transform(source, normaldevice, piece);
    MeasureDeviceDifferences(*lab, normaldevice, link, devicecolours, piece, &deltae[start], nullptr);
    // LargestTotal reads four samples per pixel, which only a CMYK device has here.
    if (cmyk) {
      normalmost = std::max(normalmost, LargestTotal(normaldevice, piece));
      linkmost = std::max(linkmost, LargestTotal(link, piece));
    }
  }
  // Sums and maxima come out the same in whatever order the threads arrive.
  const std::lock_guard<std::mutex> lock(mutex);
  figures.Count(deltae.data(), count);
  normalink = std::max(normalink, normalmost);
  linkink = std::max(linkink, linkmost);
}

std::optional<DifferenceFigures> DifferenceTally::Figures() const {
  const std::lock_guard<std::mutex> lock(mutex);
  if (figures.Pixels() != expected) return std::nullopt;
  // The ink goes on a copy, leaving the tally as counted; a sum of 131070 becomes 200 per cent.
  DifferenceFigures result = figures;
  // Per cent of one ink at its full 65535.
  if (cmyk) result.SetLargestInk(InkMaxima{normalink * 100.0 / 65535.0, linkink * 100.0 / 65535.0});
  return result;
}
