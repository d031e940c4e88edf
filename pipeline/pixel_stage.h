#pragma once
// Base of the stages that compute each output pixel from the same pixel of the
// upstream alone (colour conversion, flattening): it turns a function over a
// span of pixels into a stage. With one thread each row is converted on
// request. With more, rows are converted in blocks across a WorkerPool: while
// the consumer takes the rows of one block, the workers convert the next and
// one of them reads the block after it from the upstream, so that reading,
// converting and the consumer's own work all overlap.

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "pipeline/image_source.h"
#include "pipeline/worker_pool.h"

class ImageSource_PixelStage : public ImageSource {
public:
  // Converts `pixels` consecutive pixels: `in` holds the upstream's
  // samplesperpixel samples per pixel, `out` receives the stage's. With more
  // than one thread it is called concurrently on disjoint spans.
  using PixelFunction = std::function<void(const ISSample* in, ISSample* out, int pixels)>;
  // Sees `pixels` consecutive pixels once converted: `in` as the upstream
  // gave them, `out` as the stage made them. It runs where the conversion
  // ran, so with more than one thread concurrently on disjoint spans.
  using PixelObserver = std::function<void(const ISSample* in, const ISSample* out, int pixels)>;

  // Waits for conversion in progress before anything is released.
  ~ImageSource_PixelStage() override;

  // Row `row` as in ImageSource. In block mode a request for a row outside the
  // blocks held fetches the upstream rows from `row` on (ascending, each
  // copied, on the calling thread) and converts them; from then on the
  // upstream is read ahead, a block at a time, in ascending order and by one
  // thread at a time, though not always the caller's. An upstream failure met
  // while reading ahead is thrown when its row is requested.
  ISSample* GetRow(int row) override;

  // Hands every pixel converted from now on to `observer`, too. Rows read in
  // ascending order, each once, are each observed once; a row converted
  // again (read out of sequence) is observed again, and rows read ahead may
  // be observed before they are asked for. What the observer refers to must
  // outlive the stage. To be called before the first GetRow.
  void Observe(PixelObserver observer);

  // The stage's upstream, owned by the stage.
  ImageSource* Upstream() const { return source.get(); }

protected:
  // Copies the upstream's fields; the derived constructor then adjusts type
  // and samplesperpixel and runs its checks.
  explicit ImageSource_PixelStage(const ImageSource* upstream);

  // Last step of the derived constructor, after every check: sizes the
  // buffers for the final samplesperpixel, keeps `function` and takes
  // `upstream` (moved from only when nothing threw). `threads` 0 means
  // imagesource_worker_threads().
  void Connect(std::unique_ptr<ImageSource>&& upstream, int threads, PixelFunction function);

private:
  // Rows first .. first + count - 1; its samples are in the buffers below.
  struct Block {
    int first = 0;
    int count = 0;
    bool Holds(int row) const { return row >= first && row < first + count; }
  };

  void ReadBlock(Block& block, std::vector<ISSample>& in, int first);
  // Starts converting `next` and reading the block after it into `ahead`.
  void Launch();
  ISSample* Serve(int row);

  std::unique_ptr<ImageSource> source;
  PixelFunction function;
  PixelObserver observer;
  std::exception_ptr deferred;  // the upstream's failure on deferredrow
  int deferredrow = -1;
  int insamples = 0;
  bool blocks = false;  // converting in blocks across the pool, else row by row
  int blockrows = 1;
  // Two input and two output buffers serve three blocks: `served` is in
  // out[servedout]; `next` goes from in[nextin] to out[1 - servedout] and
  // `ahead` is read into in[1 - nextin], both by the pending run.
  std::vector<ISSample> in[2];
  std::vector<ISSample> out[2];
  Block served, next, ahead;
  int servedout = 0;
  int nextin = 0;
  ISSample* current = nullptr;
  std::unique_ptr<WorkerPool> pool;  // last: stopped before the buffers go
};
