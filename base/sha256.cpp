/*
 * Wraps one libcrypto digest context per object: the constructor starts it, Update feeds it, and
 * Hex closes it and spells out the result. Of goes through these steps for a single buffer.
 */
#include "base/sha256.h"

#include <new>

#include <openssl/evp.h>

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context(EVP_MD_CTX_new()) {
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t length) {
  if (length > 0) EVP_DigestUpdate(context.get(), data, length);
}

std::string Sha256::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x3a is written as "3a".
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

std::string Sha256::Of(const void* data, std::size_t length) {
  Sha256 digest;
  digest.Update(data, length);
  return digest.Hex();
}
