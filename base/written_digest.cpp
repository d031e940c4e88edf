#include "base/written_digest.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "base/stopwatch.h"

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
  if (size == 0) {
  } else if (offset > digested) {
    const auto next = ahead.lower_bound(offset);
    const bool overlaps = (next != ahead.end() && next->first < offset + size) ||
                          (next != ahead.begin() && std::prev(next)->first + std::prev(next)->second.size() > offset);
    if (overlaps || aheadbytes + size > kAheadLimit) return lose();
    ahead.emplace_hint(next, offset, std::vector<std::uint8_t>(bytes, bytes + size));
    aheadbytes += size;
  } else {
    // A write over bytes still waiting replaces them.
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
  return lost ? "" : sha.Hex();
}

void WrittenFileDigest::Digest(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> replaced;
  for (const Expected& e : expected) {
    const std::uint64_t from = std::max(offset, e.offset);
    const std::uint64_t to = std::min(offset + size, e.offset + e.final.size());
    if (from >= to) continue;
    if (replaced.empty()) replaced.assign(data, data + size);
    std::copy(e.final.begin() + std::ptrdiff_t(from - e.offset), e.final.begin() + std::ptrdiff_t(to - e.offset),
              replaced.begin() + std::ptrdiff_t(from - offset));
  }
  sha.Update(replaced.empty() ? data : replaced.data(), size);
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
