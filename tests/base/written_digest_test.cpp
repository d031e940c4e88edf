// SHA-256 through libcrypto against GLib's, and the digest of a file taken
// from its writes against the digest of the file those writes make.

#include "base/written_digest.h"

#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "base/sha256.h"

using namespace std::string_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// GLib hands back a newly allocated hex string, which is copied into the std::string before g_free
// releases it.
std::string GLibSha256(const Bytes& bytes) {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
  std::string hex = digest;
  g_free(digest);
  return hex;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

TEST(Sha256, MatchesGLibWholeAndInPieces) {
  // The length is no multiple of the 65537-byte pieces used below: 45 full pieces cover 2949165
  // bytes and a last one brings 50842. As 65537 is 1024 * 64 + 1, each piece also starts one byte
  // further into SHA-256's 64-byte blocks.
  Bytes large(3 * 1000 * 1000 + 7);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t(i * 31 + (i >> 9));
  for (const Bytes& bytes : {Bytes{}, Text("abc"), large}) {
    EXPECT_EQ(Sha256::Of(bytes.data(), bytes.size()), GLibSha256(bytes));
    Sha256 pieces;
    // Empty input never enters this loop, so Hex() is also checked on an object that had no
    // Update.
    for (std::size_t at = 0; at < bytes.size(); at += 65537)
      pieces.Update(bytes.data() + at, std::min<std::size_t>(65537, bytes.size() - at));
    EXPECT_EQ(pieces.Hex(), GLibSha256(bytes));
  }
  EXPECT_EQ(Sha256::Of("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each case: the writes as a writer makes them, and the file they leave, or
// none when the digest cannot follow them.
TEST(WrittenFileDigest, IsTheDigestOfTheFileTheWritesMake) {
  // The bytes are a std::string so that a write may hold zeros. Such literals need the s suffix:
  // "ab\0\0ef"s has six bytes, while the plain literal would stop at the first zero and give two.
  struct Write {
    std::uint64_t offset;
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::vector<Write> expect;
    std::vector<Write> writes;
    const char* file;  // null: not followed
    std::size_t size = 0;  // of `file`, which may hold zeros
  };
  const Case cases[] = {
      {"in order", {}, {{0, "abcd"}, {4, "efgh"}, {8, "ij"}}, "abcdefghij", 10},
      {"a piece ahead waits for the start to reach it", {}, {{0, "ab"}, {6, "gh"}, {4, "ef"}, {2, "cd"}},
       "abcdefgh", 8},
      {"a byte never written reads as zero", {}, {{0, "abc"}, {4, "ef"}}, "abc\0ef", 6},
      {"an expected patch, met by the last write there", {{2, "XY"}},
       {{0, "ab\0\0ef"s}, {6, "gh"}, {2, "XY"}}, "abXYefgh", 8},
      {"an expected patch never made", {{2, "XY"}}, {{0, "ab\0\0ef"s}}, nullptr},
      {"an expected patch made otherwise", {{2, "XY"}}, {{0, "ab\0\0ef"s}, {2, "XZ"}}, nullptr},
      {"digested bytes written again", {}, {{0, "abcd"}, {1, "b"}}, nullptr},
      {"a write over a piece still waiting", {}, {{0, "a"}, {3, "d"}, {1, "bcD"}}, nullptr},
      {"two pieces ahead overlapping", {}, {{0, "a"}, {3, "de"}, {4, "E"}, {1, "bc"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WrittenFileDigest digest;
    // All expected patches are announced before the first write.
    for (const Write& e : c.expect) digest.Expect(e.offset, Bytes(e.bytes.begin(), e.bytes.end()));
    for (const Write& w : c.writes) digest.Wrote(w.offset, w.bytes.data(), w.bytes.size());
    if (c.file)
      EXPECT_EQ(digest.Finish(), GLibSha256(Bytes(c.file, c.file + c.size)));
    else
      EXPECT_EQ(digest.Finish(), "");
  }
}

TEST(WrittenFileDigest, KeepsNoMoreThanItsLimitWaiting) {
  WrittenFileDigest digest;
  // Two of these always exceed the limit together, though each alone stays within it: for a limit
  // of 100, 51 + 51 = 102.
  const Bytes large(WrittenFileDigest::kAheadLimit / 2 + 1, 7);
  digest.Wrote(1, large.data(), large.size());
  digest.Wrote(1 + large.size(), large.data(), large.size());
  // Byte 0 closes the only gap. The writes now cover the file without hole or overlap, so only the
  // amount that had to wait explains the empty digest.
  digest.Wrote(0, "a", 1);
  EXPECT_EQ(digest.Finish(), "");
}
