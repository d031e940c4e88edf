#pragma once
// Base of the stages that compute each output pixel from the same pixel of the
// upstream alone (colour conversion, flattening): it turns a function over a
// span of pixels into a stage. With one thread each row is converted on
// request. With more, rows are converted in blocks across a WorkerPool, and
// while the consumer takes the rows of one block the workers already convert
// the next.

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "imagesource/image_source.h"
#include "imagesource/worker_pool.h"

class ImageSource_PixelStage : public ImageSource {
public:
  // Converts `pixels` consecutive pixels: `in` holds the upstream's
  // samplesperpixel samples per pixel, `out` receives the stage's. With more
  // than one thread it is called concurrently on disjoint spans.
  using PixelFunction = std::function<void(const ISSample* in, ISSample* out, int pixels)>;

  // Waits for conversion in progress before anything is released.
  ~ImageSource_PixelStage() override;

  // Row `row` as in ImageSource. In block mode a request for a row outside the
  // blocks held fetches the upstream rows from `row` on (ascending, each
  // copied, on the calling thread) and converts them; after serving from a
  // block the next one is fetched and handed to the workers. An upstream
  // failure met while reading ahead is thrown when its row is requested.
  ISSample* GetRow(int row) override;

protected:
  // Copies the upstream's fields; the derived constructor then adjusts type
  // and samplesperpixel and runs its checks.
  explicit ImageSource_PixelStage(const ImageSource* upstream);

  // Last step of the derived constructor, after every check: sizes the
  // buffers for the final samplesperpixel, keeps `function` and takes
  // `upstream` (moved from only when nothing threw). `threads` 0 means
  // imagesource_worker_threads().
  void Connect(std::unique_ptr<ImageSource>&& upstream, int threads, PixelFunction function);

  ImageSource* Upstream() const { return source.get(); }

private:
  struct Block {
    int first = 0;
    int count = 0;
    std::vector<ISSample> in;
    std::vector<ISSample> out;
    bool Holds(int row) const { return row >= first && row < first + count; }
  };

  void ReadBlock(Block& block, int first);
  void SubmitBlock(Block& block);
  void PrefetchAfter(const Block& block);

  std::unique_ptr<ImageSource> source;
  PixelFunction function;
  std::exception_ptr deferred;  // the upstream's failure on deferredrow
  int deferredrow = -1;
  int insamples = 0;
  int blockrows = 1;
  Block blocks[2];
  Block* ready = &blocks[0];     // converted rows being served
  Block* converting = &blocks[1];  // submitted to the pool when pool->Pending()
  ISSample* current = nullptr;
  std::unique_ptr<WorkerPool> pool;  // last: stopped before the buffers go
};
