/*
 * Hashes a byte range with GLib's MD5 and prints the digest as lowercase hex.
 */
#include "cms/profile.h"

#include <cstdio>
#include <ostream>

#include <glib.h>

MD5Digest::MD5Digest() : bytes{} {}

MD5Digest::MD5Digest(const void* data, std::size_t length) : bytes{} {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_MD5);
  // GChecksum takes a signed length; feed very large ranges in pieces.
  const auto* p = static_cast<const guchar*>(data);
  // With length 0 nothing is fed, so the digest is that of empty input.
  while (length > 0) {
    const std::size_t piece = length > (1u << 30) ? (1u << 30) : length;
    g_checksum_update(checksum, p, static_cast<gssize>(piece));
    p += piece;
    length -= piece;
  }
  gsize size = bytes.size();
  g_checksum_get_digest(checksum, bytes.data(), &size);
  g_checksum_free(checksum);
}

std::ostream& operator<<(std::ostream& out, const MD5Digest& digest) {
  // 32 digits plus a terminator: each snprintf ends in a NUL that the next one overwrites.
  char hex[33];
  for (std::size_t i = 0; i < 16; ++i)
    std::snprintf(hex + 2 * i, 3, "%02x", digest.Bytes()[i]);
  return out << hex;
}
