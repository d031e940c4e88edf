#include "pipeline/pixel_stage.h"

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
  blocks = threads > 1 && width > 0;
  if (blocks) {
    // A row wider than a block still goes across the threads, one row a block.
    blockrows = std::clamp(kBlockPixels / width, 1, kBlockRows);
    const std::size_t count = static_cast<std::size_t>(blockrows) * static_cast<std::size_t>(width);
    for (int i = 0; i < 2; ++i) {
      in[i].resize(count * static_cast<std::size_t>(insamples));
      out[i].resize(count * static_cast<std::size_t>(samplesperpixel));
    }
  } else {
    AllocRowBuffer();
  }
  function = std::move(pixels);
  pool = std::move(newpool);
  source = std::move(upstream);
}

void ImageSource_PixelStage::Observe(PixelObserver seen)
{
  observer = std::move(seen);
}

void ImageSource_PixelStage::ReadBlock(Block& block, std::vector<ISSample>& samples, int first)
{
  block.first = first;
  block.count = std::min(blockrows, height - first);
  const std::size_t inrow = static_cast<std::size_t>(width) * static_cast<std::size_t>(insamples);
  // The upstream is not thread-safe and its row pointers live only until its
  // next GetRow, so rows are read by one thread at a time, in order, and copied.
  for (int i = 0; i < block.count; ++i) {
    try {
      std::memcpy(&samples[i * inrow], source->GetRow(first + i), inrow * sizeof(ISSample));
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

void ImageSource_PixelStage::Launch()
{
  const int following = next.first + next.count;
  // Nothing is read past a failure, nor, after a short block, past the end.
  const bool read = next.count > 0 && following < height && !deferred;
  ahead = Block{following, 0};
  const long long total = static_cast<long long>(next.count) * width;
  const int chunks = static_cast<int>((total + kChunkPixels - 1) / kChunkPixels);
  if (chunks == 0 && !read)
    return;
  const ISSample* from = in[nextin].data();
  ISSample* to = out[1 - servedout].data();
  const int outsamples = samplesperpixel;
  const int insamplecount = insamples;
  // Piece 0 reads ahead: the workers take pieces in order, so it starts at
  // once and runs beside the conversion.
  const int first = read ? 0 : 1;
  pool->Submit(chunks + 1 - first, [=, this](int piece) {
    piece += first;
    if (piece == 0) {
      ReadBlock(ahead, in[1 - nextin], following);
      return;
    }
    const long long start = static_cast<long long>(piece - 1) * kChunkPixels;
    const int pixels = static_cast<int>(std::min<long long>(kChunkPixels, total - start));
    function(from + start * insamplecount, to + start * outsamples, pixels);
    if (observer)
      observer(from + start * insamplecount, to + start * outsamples, pixels);
  });
}

ISSample* ImageSource_PixelStage::Serve(int row)
{
  current = &out[servedout][static_cast<std::size_t>(row - served.first) * static_cast<std::size_t>(width) *
                            static_cast<std::size_t>(samplesperpixel)];
  currentrow = row;
  return current;
}

ISSample* ImageSource_PixelStage::GetRow(int row)
{
  if (row == currentrow)
    return current;
  if (!blocks) {
    const ISSample* upstream = source->GetRow(row);
    function(upstream, rowbuffer.data(), width);
    if (observer)
      observer(upstream, rowbuffer.data(), width);
    current = rowbuffer.data();
    currentrow = row;
    return current;
  }
  if (served.Holds(row))
    return Serve(row);
  // The pending run writes the failure fields and the blocks: wait first.
  pool->Wait();
  if (deferred && row == deferredrow) {
    served = next = ahead = Block{};
    std::rethrow_exception(std::exchange(deferred, nullptr));
  }
  if (!next.Holds(row)) {
    // Out of sequence: whatever was converted or read ahead is of no use.
    deferred = nullptr;
    ReadBlock(next, in[nextin], row);
    if (next.count == 0) {
      served = next = ahead = Block{};
      std::rethrow_exception(std::exchange(deferred, nullptr));
    }
    Launch();
    pool->Wait();
  }
  served = next;
  servedout = 1 - servedout;
  next = ahead;
  nextin = 1 - nextin;
  Launch();
  return Serve(row);
}
