#include "base/written_digest.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/sha256.h"
#include "base/stopwatch.h"

// The thread that digests the pieces it is given, in the order given. Its
// buffers go back to the writer to be filled again, so that a large file
// costs no fresh allocation per piece.
class WrittenFileDigest::Digester {
public:
  Digester() : thread([this] { Run(); }) {}
  ~Digester() {
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      queue.clear();
    }
    changed.notify_all();
    thread.join();
  }

  // Copies `size` bytes of `data` into the queue, waiting for room; with
  // `replace` applied to the copy.
  template <typename Replace>
  void Add(const std::uint8_t* data, std::size_t size, const Replace& replace) {
    std::vector<std::uint8_t> piece;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return queued == 0 || queued + size <= kQueueLimit; });
      queued += size;
      if (!spare.empty()) {
        piece = std::move(spare.back());
        spare.pop_back();
      }
    }
    piece.assign(data, data + size);
    replace(piece);
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(piece));
    }
    changed.notify_all();
  }

  std::string Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_all();
    thread.join();
    return hex;
  }

private:
  void Run() {
    // Made here: libcrypto's first use reads its configuration, which the
    // writer need not wait for.
    Sha256 sha;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !queue.empty() || done; });
      if (queue.empty()) {
        hex = sha.Hex();
        return;
      }
      std::vector<std::uint8_t> piece = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      sha.Update(piece.data(), piece.size());
      lock.lock();
      queued -= piece.size();
      // Two are enough to keep the writer filling one while one is digested.
      if (spare.size() < 2) spare.push_back(std::move(piece));
      changed.notify_all();
    }
  }

  std::string hex;  // the digest, once the thread ends
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> queue;
  std::vector<std::vector<std::uint8_t>> spare;
  std::size_t queued = 0;  // bytes added and not yet digested
  bool done = false;
  std::thread thread;
};

WrittenFileDigest::WrittenFileDigest() : digester(std::make_unique<Digester>()) {}

WrittenFileDigest::~WrittenFileDigest() = default;

void WrittenFileDigest::Expect(std::uint64_t offset, std::vector<std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  expected.push_back({offset, std::move(bytes), std::vector<std::uint8_t>(size, 0)});
}

void WrittenFileDigest::Wrote(std::uint64_t offset, const void* data, std::size_t size) {
  if (lost || size == 0) return;
  const Stopwatch clock;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (Expected& e : expected) {
    const std::uint64_t from = std::max(offset, e.offset);
    const std::uint64_t to = std::min(offset + size, e.offset + e.final.size());
    if (from < to)
      std::copy(bytes + (from - offset), bytes + (to - offset), e.written.begin() + std::ptrdiff_t(from - e.offset));
  }
  const auto lose = [this] {
    lost = true;
    ahead.clear();
    aheadbytes = 0;
  };
  if (offset < digested) {
    // Only the expected bytes may come again: Finish checks that they end
    // as they were digested.
    const std::size_t again = std::size_t(std::min<std::uint64_t>(size, digested - offset));
    if (!WithinExpected(offset, again)) return lose();
    offset += again;
    bytes += again;
    size -= again;
  }
  if (size > 0 && offset > digested) {
    const auto next = ahead.lower_bound(offset);
    const bool overlaps = (next != ahead.end() && next->first < offset + size) ||
                          (next != ahead.begin() && std::prev(next)->first + std::prev(next)->second.size() > offset);
    if (overlaps || aheadbytes + size > kAheadLimit) return lose();
    ahead.emplace_hint(next, offset, std::vector<std::uint8_t>(bytes, bytes + size));
    aheadbytes += size;
  } else if (size > 0) {
    // A write over bytes still waiting would replace them, which is not
    // followed.
    if (!ahead.empty() && ahead.begin()->first < offset + size) return lose();
    Digest(offset, bytes, size);
    TakeWaiting();
  }
  seconds += clock.Seconds();
}

std::string WrittenFileDigest::Finish() {
  if (!lost) {
    // What is still waiting lies beyond holes, which read as zeros.
    static const std::array<std::uint8_t, 4096> zeros{};
    while (!ahead.empty()) {
      const std::uint64_t hole = ahead.begin()->first - digested;
      Digest(digested, zeros.data(), std::size_t(std::min<std::uint64_t>(hole, zeros.size())));
      TakeWaiting();
    }
  }
  for (const Expected& e : expected)
    if (e.written != e.final || e.offset + e.final.size() > digested) lost = true;
  const Stopwatch clock;
  std::string hex = digester->Finish();
  seconds += clock.Seconds();
  return lost ? "" : hex;
}

void WrittenFileDigest::Digest(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  digester->Add(data, size, [&](std::vector<std::uint8_t>& piece) {
    for (const Expected& e : expected) {
      const std::uint64_t from = std::max(offset, e.offset);
      const std::uint64_t to = std::min(offset + size, e.offset + e.final.size());
      if (from < to)
        std::copy(e.final.begin() + std::ptrdiff_t(from - e.offset), e.final.begin() + std::ptrdiff_t(to - e.offset),
                  piece.begin() + std::ptrdiff_t(from - offset));
    }
  });
  digested += size;
}

void WrittenFileDigest::TakeWaiting() {
  while (!ahead.empty() && ahead.begin()->first == digested) {
    const std::vector<std::uint8_t> piece = std::move(ahead.begin()->second);
    ahead.erase(ahead.begin());
    aheadbytes -= piece.size();
    Digest(digested, piece.data(), piece.size());
  }
}

bool WrittenFileDigest::WithinExpected(std::uint64_t offset, std::size_t size) const {
  return std::any_of(expected.begin(), expected.end(), [&](const Expected& e) {
    return offset >= e.offset && offset + size <= e.offset + e.final.size();
  });
}
