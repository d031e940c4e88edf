#pragma once
// Base of the stages that compute each output pixel from the same pixel of the
// upstream alone (colour conversion, flattening). The derived stage supplies a
// function over a span of pixels; the base fetches rows, keeps the row cache
// and, with more than one thread, converts blocks of rows across a WorkerPool.

#include <memory>
#include <vector>

#include "imagesource/image_source.h"
#include "imagesource/worker_pool.h"

class ImageSource_PixelStage : public ImageSource {
public:
  ~ImageSource_PixelStage() override;

  // Row `row` as in ImageSource. With one thread each upstream row is fetched
  // and converted on request. With more, a request for a row outside the block
  // held fetches the upstream rows from `row` on (ascending, each copied) for
  // a block of up to 64 rows and converts the block across the pool.
  ISSample* GetRow(int row) override;

protected:
  // Copies the upstream's fields; the derived constructor then adjusts type
  // and samplesperpixel and runs its checks.
  explicit ImageSource_PixelStage(const ImageSource* upstream);

  // Last step of the derived constructor, after every check: sizes the
  // buffers for the final samplesperpixel and takes `upstream` (moved from
  // only when nothing threw). `threads` 0 means imagesource_worker_threads().
  void Connect(std::unique_ptr<ImageSource>&& upstream, int threads);

  // Converts `pixels` consecutive pixels: `in` holds the upstream's
  // samplesperpixel samples per pixel, `out` receives this stage's. With more
  // than one thread it is called concurrently on disjoint spans, so it may
  // only read the stage's state.
  virtual void ProcessPixels(const ISSample* in, ISSample* out, int pixels) const = 0;

  ImageSource* Upstream() const { return source.get(); }
  int UpstreamSamples() const { return insamples; }

private:
  void FillBlock(int first);

  std::unique_ptr<ImageSource> source;
  std::unique_ptr<WorkerPool> pool;
  int insamples = 0;
  int blockrows = 1;
  int blockfirst = 0;
  int blockcount = 0;
  std::vector<ISSample> inblock;
  std::vector<ISSample> outblock;
  ISSample* current = nullptr;
};
