#include "pipeline/colour_difference.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <vector>

#include "base/error.h"
#include "cms/transform.h"
#include "pipeline/device_difference.h"

static_assert(DIFFERENCE_UNITS == 100, "MeasureDeviceDifferences gives hundredths");

// The running maxima the worker threads raise: sums of the four 16-bit inks.
struct ColourDifferenceInk {
  std::atomic<std::uint32_t> normal{0}, link{0};
};

namespace {

// The map of a colour, known once measured: the four colour conversions and
// the difference cost a microsecond, and a photograph repeats its colours
// many times over (a 24-megapixel one has perhaps a million). The threads
// share one table, each entry a single 64-bit word, so that it needs no
// lock and is never read half-written. An RGB colour (48 bits) is mixed by
// a bijection; the mixed value's top bits choose the entry and its other
// bits are kept in it as the tag, so a colour is found only under its own
// entry and tag: the table never answers for another colour. Images of
// four colour samples are measured without it.
class ColourCache {
public:
  // About a quarter as many entries as the image has pixels, within the
  // sizes whose tags fit an entry beside the valid bit and the value.
  explicit ColourCache(long long pixels)
      : bits(std::clamp(static_cast<int>(std::bit_width(static_cast<unsigned long long>(std::max(pixels, 1LL)))) - 2,
                        kKeyBits - 31, 20)),
        entries(std::size_t{1} << bits) {}

  static bool Fits(int colours) { return colours <= 3; }

  // The map samples of `colour` (`colours` samples) when measured before.
  bool Find(const ISSample* colour, int colours, std::uint32_t& value) const {
    const std::uint64_t mixed = Mix(colour, colours);
    const std::uint64_t entry = entries[Index(mixed)].load(std::memory_order_relaxed);
    if ((entry >> 32) != (kValid >> 32 | Tag(mixed))) return false;
    value = static_cast<std::uint32_t>(entry);
    return true;
  }

  void Store(const ISSample* colour, int colours, std::uint32_t value) {
    const std::uint64_t mixed = Mix(colour, colours);
    entries[Index(mixed)].store(kValid | Tag(mixed) << 32 | value, std::memory_order_relaxed);
  }

private:
  static constexpr std::uint64_t kValid = std::uint64_t{1} << 63;
  static constexpr int kKeyBits = 48;
  static constexpr std::uint64_t kKeyMask = (std::uint64_t{1} << kKeyBits) - 1;

  // Odd, so multiplying by it modulo 2^48 is a bijection; its top bits
  // depend on every bit of the colour.
  static std::uint64_t Mix(const ISSample* colour, int colours) {
    std::uint64_t key = 0;
    for (int c = 0; c < colours; ++c) key = key << 16 | colour[c];
    return (key * 0x9E3779B97F4Bull) & kKeyMask;
  }
  std::size_t Index(std::uint64_t mixed) const { return static_cast<std::size_t>(mixed >> (kKeyBits - bits)); }
  std::uint64_t Tag(std::uint64_t mixed) const { return mixed & ((std::uint64_t{1} << (kKeyBits - bits)) - 1); }

  const int bits;
  std::vector<std::atomic<std::uint64_t>> entries;
};

struct Roads {
  const CMSTransform* normal;
  const CMSTransform* link;
  const CMSLab16Transform* lab;
  int insamples;      // per upstream pixel, alpha included
  int colours;        // colour samples per upstream pixel
  int devicesamples;  // per device value
  ColourCache* cache;  // nullptr for four colour samples
  ColourDifferenceInk* ink;  // nullptr unless the device is CMYK
};

// The largest sum of `samples` samples over `count` device values.
std::uint32_t LargestTotal(const std::vector<ISSample>& device, int samples, std::size_t count) {
  std::uint32_t largest = 0;
  for (std::size_t u = 0; u < count; ++u) {
    const ISSample* value = &device[u * static_cast<std::size_t>(samples)];
    std::uint32_t total = 0;
    for (int s = 0; s < samples; ++s) total += value[s];
    largest = std::max(largest, total);
  }
  return largest;
}

void RaiseTo(std::atomic<std::uint32_t>& largest, std::uint32_t value) {
  std::uint32_t seen = largest.load(std::memory_order_relaxed);
  while (seen < value && !largest.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// The map samples of `count` packed colours.
void Measure(const Roads& roads, const ISSample* colours, int count, std::uint32_t* values) {
  const auto measured = static_cast<std::size_t>(count);
  std::vector<ISSample> normal(measured * roads.devicesamples), link(normal.size());
  roads.normal->Transform(colours, normal.data(), count);
  roads.link->Transform(colours, link.data(), count);
  std::vector<ISSample> deltae(measured), lightness(measured);
  MeasureDeviceDifferences(*roads.lab, normal.data(), link.data(), roads.devicesamples, count, deltae.data(),
                           lightness.data());
  // Every colour is measured once, when first met, so the largest totals of
  // the colours measured are those of every pixel handed out. One update of
  // the shared maxima per batch keeps the threads from contending for them.
  if (roads.ink) {
    RaiseTo(roads.ink->normal, LargestTotal(normal, roads.devicesamples, measured));
    RaiseTo(roads.ink->link, LargestTotal(link, roads.devicesamples, measured));
  }
  for (std::size_t u = 0; u < measured; ++u)
    values[u] = std::uint32_t{deltae[u]} << (16 * DIFFERENCE_DELTAE) |
                std::uint32_t{lightness[u]} << (16 * DIFFERENCE_LIGHTNESS);
}

void Put(std::uint32_t value, ISSample* out) {
  out[DIFFERENCE_DELTAE] = static_cast<ISSample>(value >> (16 * DIFFERENCE_DELTAE));
  out[DIFFERENCE_LIGHTNESS] = static_cast<ISSample>(value >> (16 * DIFFERENCE_LIGHTNESS));
}

// Runs on the worker threads: it reads its arguments and the three
// transforms, which are safe to share, and uses the shared cache. Colours
// the cache does not know are measured together, a run of equal ones once.
void MeasurePixels(const Roads& roads, const ISSample* in, ISSample* out, int pixels) {
  std::vector<ISSample> missing;
  std::vector<int> which(static_cast<std::size_t>(pixels), -1);
  int count = 0;
  for (int p = 0; p < pixels; ++p) {
    const ISSample* pixel = in + static_cast<std::size_t>(p) * roads.insamples;
    std::uint32_t value;
    if (roads.cache && roads.cache->Find(pixel, roads.colours, value)) {
      Put(value, out + static_cast<std::size_t>(p) * DIFFERENCE_SAMPLES);
      continue;
    }
    if (count == 0 || !std::equal(pixel, pixel + roads.colours, missing.end() - roads.colours)) {
      missing.insert(missing.end(), pixel, pixel + roads.colours);
      ++count;
    }
    which[p] = count - 1;
  }
  if (count == 0) return;

  std::vector<std::uint32_t> values(static_cast<std::size_t>(count));
  Measure(roads, missing.data(), count, values.data());
  if (roads.cache)
    for (int u = 0; u < count; ++u)
      roads.cache->Store(&missing[static_cast<std::size_t>(u) * roads.colours], roads.colours, values[u]);
  for (int p = 0; p < pixels; ++p)
    if (which[p] >= 0) Put(values[which[p]], out + static_cast<std::size_t>(p) * DIFFERENCE_SAMPLES);
}

}  // namespace

ImageSource_ColourDifference::ImageSource_ColourDifference(std::unique_ptr<ImageSource>&& upstream,
                                                           const CMSTransform* normal,
                                                           const CMSTransform* link,
                                                           const CMSLab16Transform* lab, int threads)
    : ImageSource_PixelStage(upstream.get()) {
  const ImageSource* in = upstream.get();
  const int space = in->type & ~IS_TYPE_ALPHA;
  const int colours = in->samplesperpixel - ((in->type & IS_TYPE_ALPHA) ? 1 : 0);
  if (normal->GetInputColourSpace() != space || link->GetInputColourSpace() != space ||
      colours != ISColourSamples(space) || colours == 0)
    throw VL_Error("Source image must match source profile!");
  const int device = normal->GetOutputColourSpace();
  if (link->GetOutputColourSpace() != device || lab->GetInputColourSpace() != device ||
      ISColourSamples(device) == 0)
    throw VL_Error("The devicelink does not lead to the target profile's colour space");

  type = IS_TYPE_NULL;
  samplesperpixel = DIFFERENCE_SAMPLES;
  // The map has no colours for a profile to describe.
  SetEmbeddedProfile(nullptr, false);
  // The function owns the cache: the base stops the workers before the
  // function goes, while members of this class would go first.
  std::shared_ptr<ColourCache> cache;
  if (ColourCache::Fits(colours))
    cache = std::make_shared<ColourCache>(static_cast<long long>(width) * height);
  if (device == IS_TYPE_CMYK) ink = std::make_shared<ColourDifferenceInk>();
  const Roads roads{normal, link, lab, in->samplesperpixel, colours, ISColourSamples(device), cache.get(),
                    ink.get()};
  Connect(std::move(upstream), threads,
          [roads, cache, ink = ink](const ISSample* inpixels, ISSample* outpixels, int pixels) {
            MeasurePixels(roads, inpixels, outpixels, pixels);
          });
}

ImageSource_ColourDifference::~ImageSource_ColourDifference() = default;

std::optional<InkMaxima> ImageSource_ColourDifference::LargestInk() const {
  if (!ink) return std::nullopt;
  // Per cent of one ink at its full 65535.
  const auto percent = [](const std::atomic<std::uint32_t>& total) {
    return total.load(std::memory_order_relaxed) * 100.0 / 65535.0;
  };
  return InkMaxima{percent(ink->normal), percent(ink->link)};
}
