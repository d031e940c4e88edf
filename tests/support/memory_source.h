#pragma once
// An in-memory ImageSource for stage tests: rows come from a sample vector,
// and every upstream fetch is logged so tests can see what a stage asked for.
// Header-only because the support library links no project code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/error.h"
#include "pipeline/image_source.h"

class MemorySource : public ImageSource {
public:
  // `samples` holds width x height x samplesperpixel samples, row by row.
  MemorySource(int w, int h, int pixeltype, int spp, std::vector<ISSample> samples, bool random = true)
    : data(std::move(samples))
  {
    if (data.size() != static_cast<std::size_t>(w) * h * spp)
      throw std::invalid_argument("MemorySource: wrong sample count");
    width = w;
    height = h;
    type = pixeltype;
    samplesperpixel = spp;
    randomaccess = random;
  }

  // Returns a copy of the row in its own buffer (so a stage that keeps the
  // pointer past the next call reads stale data, as with a real loader).
  ISSample* GetRow(int row) override
  {
    if (row < 0 || row >= height)
      throw std::out_of_range("MemorySource: row out of range");
    if (!randomaccess && row < lastrequest)
      throw std::logic_error("MemorySource: rows requested out of order");
    fetches.push_back(row);
    lastrequest = row;
    if (row == failingrow)
      throw VL_Error("Can't read row");
    const std::size_t length = static_cast<std::size_t>(width) * samplesperpixel;
    buffer.assign(data.begin() + row * length, data.begin() + (row + 1) * length);
    return buffer.data();
  }

  // The pointer the last GetRow returned.
  const ISSample* LastRow() const { return buffer.data(); }

  // Rows fetched so far, in order.
  std::vector<int> fetches;
  // A row whose fetch throws VL_Error("Can't read row"), as a damaged strip would.
  int failingrow = -1;

private:
  std::vector<ISSample> data;
  std::vector<ISSample> buffer;
  int lastrequest = -1;
};

// Owning pointer to a MemorySource, with a raw pointer kept for inspection.
struct MemorySourceHandle {
  std::unique_ptr<ImageSource> owner;
  MemorySource* source;
};

inline MemorySourceHandle MakeMemorySource(int w, int h, int pixeltype, int spp, std::vector<ISSample> samples,
                                           bool random = true)
{
  auto source = std::make_unique<MemorySource>(w, h, pixeltype, spp, std::move(samples), random);
  MemorySource* raw = source.get();
  return {std::move(source), raw};
}

// Every row of `stage`, requested in ascending order, concatenated.
inline std::vector<ISSample> ReadAllRows(ImageSource& stage)
{
  std::vector<ISSample> all;
  const std::size_t length = static_cast<std::size_t>(stage.width) * stage.samplesperpixel;
  for (int y = 0; y < stage.height; ++y) {
    const ISSample* row = stage.GetRow(y);
    all.insert(all.end(), row, row + length);
  }
  return all;
}
