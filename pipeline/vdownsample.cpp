/*
 * Averages upstream rows into fewer output rows, keeping its place between calls. Each GetRow adds
 * the upstream rows that lie wholly inside the output row, then splits the one crossing its lower
 * edge: part finishes this row, the rest stays in the accumulator for the next. Rows must
 * therefore be requested once each, in ascending order.
 */
#include "pipeline/vdownsample.h"

#include <algorithm>
#include <iostream>
#include <new>

#include "base/error.h"
#include "base/info_output.h"

ImageSource_VDownsample::ImageSource_VDownsample(std::unique_ptr<ImageSource>&& upstream, int newheight)
  : ImageSource(upstream.get())
{
  const ImageSource* in = upstream.get();
  height = std::clamp(newheight, 1, std::max(in->height, 1));
  yres = height * in->yres / in->height;
  Info() << "Using vdownsample filter" << std::endl;
  try {
    accumulator.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(samplesperpixel), 0.0);
  } catch (const std::bad_alloc&) {
    throw VL_Error("Can't allocate scaling buffer!");
  }
  // Set even if the upstream allows random access, because position, nextsourcerow and accumulator
  // depend on the calls before.
  randomaccess = false;
  AllocRowBuffer();
  source = std::move(upstream);
}

ImageSource_VDownsample::~ImageSource_VDownsample() = default;

void ImageSource_VDownsample::Accumulate(const ISSample* row, double weight)
{
  const std::size_t count = accumulator.size();
  for (std::size_t i = 0; i < count; ++i)
    accumulator[i] += weight * row[i];
}

ISSample* ImageSource_VDownsample::GetRow(int row)
{
  if (row == currentrow)
    return rowbuffer.data();
  // Rows as units: each upstream row is H units high and each output row SH.
  const long long H = height;
  const long long SH = source->height;
  const int last = source->height - 1;
  position += H;
  while (position < SH) {
    Accumulate(source->GetRow(std::min(nextsourcerow, last)), 1.0);
    ++nextsourcerow;
    position += H;
  }
  // Share of the straddling row that belongs here. Reducing 5 rows to 2, the first call adds rows
  // 0 and 1, position reaches 6, and f = (5 - 4) / 2 = 0.5 of row 2.
  const double f = static_cast<double>(SH - (position - H)) / static_cast<double>(H);
  position -= SH;
  // The straddling row is fetched without advancing; the next call asks for
  // it again and the upstream's row cache serves it.
  const ISSample* straddling = source->GetRow(std::min(nextsourcerow, last));
  const double scale = static_cast<double>(H) / static_cast<double>(SH);
  const std::size_t count = accumulator.size();
  for (std::size_t i = 0; i < count; ++i) {
    const double value = accumulator[i] + f * straddling[i];
    rowbuffer[i] = static_cast<ISSample>(value * scale + 0.5);
    accumulator[i] = (1.0 - f) * straddling[i];
  }
  // The remainder of the straddling row is already in the accumulator, so the next call starts
  // with the row after it.
  ++nextsourcerow;
  currentrow = row;
  return rowbuffer.data();
}
