#pragma once
// The digest of a file's content taken strip by strip as a writer makes it:
// each strip's SHA-256 on a worker thread while the writer goes on, the
// strips' digests combined in order with a description of their layout.
// One SHA-256 over hundreds of megabytes is serial and slower than the copy
// is written; strips in parallel are not, and nothing has to be read again.

#include <cstddef>
#include <deque>
#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sha256.h"

class StripDigest {
public:
  // `layout` tells apart contents whose strips hold the same bytes (the
  // size, the samples): it is digested first.
  explicit StripDigest(std::string_view layout);
  // Waits for the strips still being digested.
  ~StripDigest();
  StripDigest(const StripDigest&) = delete;
  StripDigest& operator=(const StripDigest&) = delete;

  // The next strip's `size` bytes at `data`, copied.
  void Add(const void* data, std::size_t size);
  // The next strip is the first `size` bytes of `strip`, taken without a
  // copy: `strip` is handed back as another buffer of the same size (one
  // digested earlier, or a new one), its content unspecified.
  void Take(std::vector<unsigned char>& strip, std::size_t size);
  // The hex SHA-256 of the layout and the strips' digests in order. Call
  // once, after the last Add.
  std::string Finish();
  // The time the writer spent here, in seconds: copying, waiting for a
  // worker, finishing.
  double Seconds() const { return seconds; }

private:
  using Digested = std::pair<std::string, std::vector<unsigned char>>;
  void TakeOldest();
  // Room for a strip of `size` bytes among those being digested.
  void MakeRoom(std::size_t size);
  // Digests the first `size` bytes of `strip` on a worker.
  void Start(std::vector<unsigned char> strip, std::size_t size);

  Sha256 combined;
  std::deque<std::future<Digested>> pending;
  std::vector<std::vector<unsigned char>> spare;  // buffers to use again
  std::size_t pendingbytes = 0;
  double seconds = 0;
};
