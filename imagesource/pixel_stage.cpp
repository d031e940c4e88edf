#include "imagesource/pixel_stage.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Rows per block when converting across threads, and the most pixels a block
// may hold so that very wide images still keep only a few rows in memory.
constexpr int kBlockRows = 64;
constexpr int kBlockPixels = 1 << 20;
// Pixels per piece of work handed to one thread: large enough that claiming
// a piece costs nothing next to converting it, small enough to balance the
// threads on a block of narrow rows.
constexpr int kChunkPixels = 2048;

}  // namespace

ImageSource_PixelStage::ImageSource_PixelStage(const ImageSource* upstream)
  : ImageSource(upstream), insamples(upstream->samplesperpixel)
{
}

ImageSource_PixelStage::~ImageSource_PixelStage()
{
  if (pool) {
    try {
      pool->Wait();
    } catch (...) {
      // A failure of work nobody will read.
    }
  }
}

void ImageSource_PixelStage::Connect(std::unique_ptr<ImageSource>&& upstream, int threads, PixelFunction pixels)
{
  if (threads <= 0)
    threads = imagesource_worker_threads();
  auto newpool = std::make_unique<WorkerPool>(threads);
  if (threads > 1 && width > 0) {
    blockrows = std::clamp(kBlockPixels / width, 1, kBlockRows);
    const std::size_t count = static_cast<std::size_t>(blockrows) * static_cast<std::size_t>(width);
    for (Block& block : blocks) {
      block.in.resize(count * static_cast<std::size_t>(insamples));
      block.out.resize(count * static_cast<std::size_t>(samplesperpixel));
    }
  } else {
    blockrows = 1;
    AllocRowBuffer();
  }
  function = std::move(pixels);
  pool = std::move(newpool);
  source = std::move(upstream);
}

void ImageSource_PixelStage::ReadBlock(Block& block, int first)
{
  block.first = first;
  block.count = std::min(blockrows, height - first);
  const std::size_t inrow = static_cast<std::size_t>(width) * static_cast<std::size_t>(insamples);
  // The upstream is not thread-safe and its row pointers live only until its
  // next GetRow, so rows are read here, in order, and copied.
  for (int i = 0; i < block.count; ++i) {
    try {
      std::memcpy(&block.in[i * inrow], source->GetRow(first + i), inrow * sizeof(ISSample));
    } catch (...) {
      // The rows before the failing one are good: the block ends there, and
      // the failure waits for the request of its own row.
      deferred = std::current_exception();
      deferredrow = first + i;
      block.count = i;
      return;
    }
  }
}

void ImageSource_PixelStage::SubmitBlock(Block& block)
{
  const long long total = static_cast<long long>(block.count) * width;
  const int chunks = static_cast<int>((total + kChunkPixels - 1) / kChunkPixels);
  const ISSample* in = block.in.data();
  ISSample* out = block.out.data();
  const int outsamples = samplesperpixel;
  const int insamplecount = insamples;
  const PixelFunction* convert = &function;
  pool->Submit(chunks, [=](int chunk) {
    const long long start = static_cast<long long>(chunk) * kChunkPixels;
    const int pixels = static_cast<int>(std::min<long long>(kChunkPixels, total - start));
    (*convert)(in + start * insamplecount, out + start * outsamples, pixels);
  });
}

// Reads the block after `block` and starts converting it, so that it is ready
// by the time the consumer has taken the rows of `block`.
void ImageSource_PixelStage::PrefetchAfter(const Block& block)
{
  const int next = block.first + block.count;
  converting->count = 0;
  if (next >= height || deferred)
    return;
  ReadBlock(*converting, next);
  if (converting->count > 0)
    SubmitBlock(*converting);
}

ISSample* ImageSource_PixelStage::GetRow(int row)
{
  if (row == currentrow)
    return current;
  if (blockrows == 1) {
    function(source->GetRow(row), rowbuffer.data(), width);
    current = rowbuffer.data();
    currentrow = row;
    return current;
  }
  if (!ready->Holds(row)) {
    if (deferred && row == deferredrow) {
      std::exception_ptr failure = std::exchange(deferred, nullptr);
      std::rethrow_exception(failure);
    }
    if (pool->Pending() && converting->Holds(row)) {
      pool->Wait();
      std::swap(ready, converting);
    } else {
      // Out of sequence: whatever is being converted is of no use.
      pool->Wait();
      deferred = nullptr;
      ReadBlock(*ready, row);
      if (ready->count == 0)
        std::rethrow_exception(std::exchange(deferred, nullptr));
      SubmitBlock(*ready);
      pool->Wait();
    }
    PrefetchAfter(*ready);
  }
  current = &ready->out[static_cast<std::size_t>(row - ready->first) * static_cast<std::size_t>(width) *
                        static_cast<std::size_t>(samplesperpixel)];
  currentrow = row;
  return current;
}
