/*
 * Blurs an image in two passes with one kernel: upstream rows are blurred sideways into a ring of
 * float rows, and an output row is the weighted sum of the ring rows around it. GetRow pulls
 * upstream rows on demand. Requests must ascend because a row overwritten in the ring is not read
 * again.
 */
#include "pipeline/gaussian_blur.h"

#include <algorithm>

ImageSource_GaussianBlur::BlurRowCache::BlurRowCache(int slots, std::size_t rowlength)
  : slots(slots), rowlength(rowlength), rows(static_cast<std::size_t>(slots) * rowlength, 0.0f)
{
}

float* ImageSource_GaussianBlur::BlurRowCache::Slot(int row)
{
  return &rows[static_cast<std::size_t>(row % slots) * rowlength];
}

ImageSource_GaussianBlur::ImageSource_GaussianBlur(std::unique_ptr<ImageSource>&& upstream, float radius)
  : ImageSource(upstream.get())
{
  kernel = std::make_unique<ConvKernel_Gaussian_1D>(radius);
  kernel->Normalize();
  const int taps = kernel->GetWidth();
  hextra = taps / 2;
  vextra = taps / 2;
  const std::size_t rowlength = static_cast<std::size_t>(width) * static_cast<std::size_t>(samplesperpixel);
  // There are as many slots as taps, so the rows of one window never share a slot: with 5 slots,
  // rows 3 to 7 use slots 3, 4, 0, 1 and 2.
  rowcache = std::make_unique<BlurRowCache>(2 * vextra + 1, rowlength);
  rowpointers.assign(static_cast<std::size_t>(taps), nullptr);
  padded.resize((static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(hextra)) *
                static_cast<std::size_t>(samplesperpixel));
  sums.resize(rowlength);
  randomaccess = false;
  AllocRowBuffer();
  // Moved last, so that a throw above leaves the caller its upstream.
  source = std::move(upstream);
}

ImageSource_GaussianBlur::~ImageSource_GaussianBlur() = default;

void ImageSource_GaussianBlur::BlurRow(const ISSample* in, float* out)
{
  const int n = samplesperpixel;
  const std::size_t rowlength = static_cast<std::size_t>(width) * n;
  // The row with hextra copies of its edge pixels on each side, so that the
  // taps need no clamping inside the loop.
  for (int x = -hextra; x < width + hextra; ++x) {
    const ISSample* pixel = in + static_cast<std::size_t>(std::clamp(x, 0, width - 1)) * n;
    float* dest = &padded[static_cast<std::size_t>(x + hextra) * n];
    for (int c = 0; c < n; ++c)
      dest[c] = pixel[c];
  }
  std::fill(out, out + rowlength, 0.0f);
  // Taps outermost: each sample still sums its taps in order 0..K-1.
  const int taps = kernel->GetWidth();
  for (int k = 0; k < taps; ++k) {
    const float tap = kernel->Coefficient(k);
    // Starting k pixels in makes output pixel x read source pixel x + k - hextra, which centres
    // the kernel on x.
    const float* shifted = &padded[static_cast<std::size_t>(k) * n];
    for (std::size_t i = 0; i < rowlength; ++i)
      out[i] += tap * shifted[i];
  }
}

ISSample* ImageSource_GaussianBlur::GetRow(int y)
{
  if (y == currentrow)
    return rowbuffer.data();
  const int taps = kernel->GetWidth();
  for (int i = 0; i < taps; ++i) {
    // With 5 taps, y = 0 gives rows 0, 0, 0, 1 and 2.
    const int r = std::clamp(y + i - vextra, 0, height - 1);
    // Rows are blurred in order, none skipped, so every slot in the window
    // holds its row even when a request jumps ahead.
    while (rowcache->highestrow < r) {
      const int next = ++rowcache->highestrow;
      BlurRow(source->GetRow(next), rowcache->Slot(next));
    }
    rowpointers[i] = rowcache->Slot(r);
  }
  const std::size_t rowlength = sums.size();
  std::fill(sums.begin(), sums.end(), 0.0f);
  for (int i = 0; i < taps; ++i) {
    const float tap = kernel->Coefficient(i);
    const float* blurred = rowpointers[i];
    for (std::size_t j = 0; j < rowlength; ++j)
      sums[j] += tap * blurred[j];
  }
  // The cast drops the fraction; the clamp catches sums that float rounding lifts past 65535,
  // which would not fit a sample.
  for (std::size_t j = 0; j < rowlength; ++j)
    rowbuffer[j] = static_cast<ISSample>(std::clamp(sums[j], 0.0f, 65535.0f));
  currentrow = y;
  return rowbuffer.data();
}
