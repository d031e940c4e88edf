// SHA-256 through libcrypto against GLib's, and the digest of strips
// against the digests it combines.

#include "base/strip_digest.h"

#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "base/sha256.h"

using namespace std::string_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string GLibSha256(const Bytes& bytes) {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
  std::string hex = digest;
  g_free(digest);
  return hex;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

TEST(Sha256, MatchesGLibWholeAndInPieces) {
  Bytes large(3 * 1000 * 1000 + 7);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t(i * 31 + (i >> 9));
  for (const Bytes& bytes : {Bytes{}, Text("abc"), large}) {
    EXPECT_EQ(Sha256::Of(bytes.data(), bytes.size()), GLibSha256(bytes));
    Sha256 pieces;
    for (std::size_t at = 0; at < bytes.size(); at += 65537)
      pieces.Update(bytes.data() + at, std::min<std::size_t>(65537, bytes.size() - at));
    EXPECT_EQ(pieces.Hex(), GLibSha256(bytes));
  }
  EXPECT_EQ(Sha256::Of("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The strips' digests combined in order after the layout: whatever the
// strips' sizes and however many wait for a worker at once.
TEST(StripDigest, IsTheDigestOfTheLayoutAndTheStripsDigestsInOrder) {
  Bytes large(5 * 1000 * 1000 + 3);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t(i * 7 + (i >> 11));
  const std::vector<Bytes> strips = {Text("first"), large, Bytes{}, Text("last"), large, large, large, large};
  StripDigest digest("layout 3x2");
  std::string expected = "layout 3x2\n";
  for (const Bytes& strip : strips) {
    digest.Add(strip.data(), strip.size());
    expected += GLibSha256(strip);
  }
  EXPECT_EQ(digest.Finish(), GLibSha256(Text(expected)));

  // The same bytes cut into other strips, or under another layout, differ.
  StripDigest joined("layout 3x2");
  joined.Add("firstlast", 9);
  StripDigest split("layout 3x2");
  split.Add("first", 5);
  split.Add("last", 4);
  StripDigest other("layout 2x3");
  other.Add("first", 5);
  other.Add("last", 4);
  const std::string splitdigest = split.Finish();
  EXPECT_NE(joined.Finish(), splitdigest);
  EXPECT_NE(other.Finish(), splitdigest);
}

// A strip taken by its buffer counts as the same strip copied, and the
// buffer handed back is one of the same size.
TEST(StripDigest, ATakenStripIsDigestedAsACopiedOne) {
  StripDigest copied("layout"), taken("layout");
  for (int strip = 0; strip < 20; ++strip) {
    Bytes bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 13 + strip);
    const std::size_t size = strip == 19 ? 1000 : bytes.size();
    copied.Add(bytes.data(), size);
    taken.Take(bytes, size);
    EXPECT_EQ(bytes.size(), 4096u);
  }
  EXPECT_EQ(taken.Finish(), copied.Finish());
}
