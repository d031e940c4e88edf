/*
 * Hashes strips on worker threads and folds their digests into one running SHA-256. Add and Take
 * make room, pick up a spare buffer and pass a strip to Start, which queues a future; TakeOldest
 * collects from the front of that queue, so the result follows the order of the strips, not the
 * order in which workers finish.
 */
#include "base/strip_digest.h"

#include <algorithm>
#include <cstring>

#include "base/processors.h"
#include "base/stopwatch.h"

namespace {

// Strips being digested at once: enough for every processor, and no more
// copies in memory than a few megabytes, whatever the strips' size.
constexpr std::size_t kPendingBytes = 16u << 20;

}  // namespace

StripDigest::StripDigest(std::string_view layout) {
  combined.Update(layout.data(), layout.size());
  combined.Update("\n", 1);
}

StripDigest::~StripDigest() {
  for (auto& strip : pending)
    if (strip.valid()) strip.wait();
}

void StripDigest::TakeOldest() {
  Digested done = pending.front().get();
  pending.pop_front();
  // The buffer comes back at the size Start counted, so this undoes exactly that addition.
  pendingbytes -= done.second.size();
  combined.Update(done.first.data(), done.first.size());
  spare.push_back(std::move(done.second));
}

void StripDigest::MakeRoom(std::size_t size) {
  // With strips of 6 MiB two may be pending: a third would make 18, over the 16 allowed, so the
  // oldest is waited for. A strip above the limit still goes in once the queue is empty.
  const std::size_t most = std::size_t(std::max(2, AvailableProcessors()));
  while (!pending.empty() && (pending.size() >= most || pendingbytes + size > kPendingBytes)) TakeOldest();
}

void StripDigest::Start(std::vector<unsigned char> strip, std::size_t size) {
  pendingbytes += strip.size();
  pending.push_back(std::async(std::launch::async, [strip = std::move(strip), size]() mutable {
    std::string digest = Sha256::Of(strip.data(), size);
    return Digested(std::move(digest), std::move(strip));
  }));
}

void StripDigest::Add(const void* data, std::size_t size) {
  const Stopwatch clock;
  MakeRoom(size);
  std::vector<unsigned char> copy;
  if (!spare.empty()) {
    copy = std::move(spare.back());
    spare.pop_back();
  }
  copy.resize(size);
  if (size > 0) std::memcpy(copy.data(), data, size);
  Start(std::move(copy), size);
  seconds += clock.Seconds();
}

void StripDigest::Take(std::vector<unsigned char>& strip, std::size_t size) {
  const Stopwatch clock;
  MakeRoom(strip.size());
  std::vector<unsigned char> replacement;
  if (!spare.empty()) {
    replacement = std::move(spare.back());
    spare.pop_back();
  }
  replacement.resize(strip.size());
  std::swap(strip, replacement);
  Start(std::move(replacement), size);
  seconds += clock.Seconds();
}

std::string StripDigest::Finish() {
  const Stopwatch clock;
  while (!pending.empty()) TakeOldest();
  spare.clear();
  seconds += clock.Seconds();
  return combined.Hex();
}
