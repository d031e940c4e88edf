#include "imagesource/pixel_stage.h"

#include <algorithm>
#include <cstring>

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

ImageSource_PixelStage::~ImageSource_PixelStage() = default;

void ImageSource_PixelStage::Connect(std::unique_ptr<ImageSource>&& upstream, int threads)
{
  if (threads <= 0)
    threads = imagesource_worker_threads();
  auto newpool = std::make_unique<WorkerPool>(threads);
  if (threads > 1 && width > 0) {
    blockrows = std::clamp(kBlockPixels / width, 1, kBlockRows);
    const std::size_t pixels = static_cast<std::size_t>(blockrows) * static_cast<std::size_t>(width);
    inblock.resize(pixels * static_cast<std::size_t>(insamples));
    outblock.resize(pixels * static_cast<std::size_t>(samplesperpixel));
  } else {
    blockrows = 1;
    AllocRowBuffer();
  }
  pool = std::move(newpool);
  source = std::move(upstream);
}

void ImageSource_PixelStage::FillBlock(int first)
{
  blockfirst = first;
  blockcount = std::min(blockrows, height - first);
  const std::size_t inrow = static_cast<std::size_t>(width) * static_cast<std::size_t>(insamples);
  // The upstream is not thread-safe and its row pointers live only until its
  // next GetRow, so the block is read here, in order, and copied.
  for (int i = 0; i < blockcount; ++i)
    std::memcpy(&inblock[i * inrow], source->GetRow(first + i), inrow * sizeof(ISSample));

  const long long total = static_cast<long long>(blockcount) * width;
  const int chunks = static_cast<int>((total + kChunkPixels - 1) / kChunkPixels);
  const ISSample* in = inblock.data();
  ISSample* out = outblock.data();
  pool->Run(chunks, [&](int chunk) {
    const long long start = static_cast<long long>(chunk) * kChunkPixels;
    const int pixels = static_cast<int>(std::min<long long>(kChunkPixels, total - start));
    ProcessPixels(in + start * insamples, out + start * samplesperpixel, pixels);
  });
}

ISSample* ImageSource_PixelStage::GetRow(int row)
{
  if (row == currentrow)
    return current;
  if (blockrows == 1) {
    ProcessPixels(source->GetRow(row), rowbuffer.data(), width);
    current = rowbuffer.data();
  } else {
    if (row < blockfirst || row >= blockfirst + blockcount)
      FillBlock(row);
    current = &outblock[static_cast<std::size_t>(row - blockfirst) * static_cast<std::size_t>(width) *
                        static_cast<std::size_t>(samplesperpixel)];
  }
  currentrow = row;
  return current;
}
