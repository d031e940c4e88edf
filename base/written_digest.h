#pragma once
// The SHA-256 of a file taken from the writes that make it, so that the file
// need not be read again once written. Writes come as a writer makes them, at
// their offsets: bytes that continue the digested start go into the digest
// at once, a few written further on (a TIFF directory's values before the
// directory itself) wait until the start reaches them. A writer that comes
// back to patch bytes at the start (a TIFF header's directory offset) says
// beforehand what they will finally be (Expect); the digest is taken over
// those, and checked against what was written there last.
//
// SHA-256 goes at about 2 GB/s even with the processor's SHA instructions,
// slower than a copy is staged, so the bytes are digested in order on a
// thread of its own while the writer goes on: a copy of at most
// kQueueLimit bytes waits for it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class WrittenFileDigest {
public:
  // The most bytes kept waiting beyond the digested start: a TIFF
  // directory's values (an embedded profile, the strip tables), not strips.
  static constexpr std::size_t kAheadLimit = 64u << 20;
  // The most bytes copied for the digesting thread and not digested yet.
  static constexpr std::size_t kQueueLimit = 16u << 20;

  WrittenFileDigest();
  // Stops the digesting thread, waiting for it.
  ~WrittenFileDigest();
  WrittenFileDigest(const WrittenFileDigest&) = delete;
  WrittenFileDigest& operator=(const WrittenFileDigest&) = delete;

  // The file will hold `bytes` at `offset` once complete, though its writer
  // writes other bytes there first. Call before the first write there.
  void Expect(std::uint64_t offset, std::vector<std::uint8_t> bytes);
  // The writer put `size` bytes of `data` at `offset` (copied when kept).
  void Wrote(std::uint64_t offset, const void* data, std::size_t size);
  // The hex SHA-256 of the file the writes made (a byte never written reads
  // as 0, as in a file's hole), as FileDigest would read it; "" when the
  // writes could not be followed: bytes already digested written again
  // (other than expected ones), an Expect that the last write there did not
  // meet, or more than kAheadLimit bytes waiting. Call once, after the last
  // write; it waits for the digesting thread.
  std::string Finish();
  // The time the writer spent on the digest so far, in seconds: in Wrote
  // (copying, waiting for room in the queue) and waiting in Finish.
  double Seconds() const { return seconds; }

private:
  struct Expected {
    std::uint64_t offset;
    std::vector<std::uint8_t> final;    // what the file will hold
    std::vector<std::uint8_t> written;  // what was written there last
  };

  // Digests [offset, offset + size) of `data`, offset being the digested
  // length, with the expected bytes in place of what was written there.
  void Digest(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  void TakeWaiting();
  bool WithinExpected(std::uint64_t offset, std::size_t size) const;

  class Digester;
  std::unique_ptr<Digester> digester;
  std::uint64_t digested = 0;  // bytes from the start in the digest
  std::vector<Expected> expected;
  std::map<std::uint64_t, std::vector<std::uint8_t>> ahead;  // by offset
  std::size_t aheadbytes = 0;
  bool lost = false;
  double seconds = 0;
};
