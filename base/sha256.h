#pragma once
// SHA-256 through libcrypto, which uses the processor's SHA instructions
// where it has them: several times faster than GLib's GChecksum on the
// hundreds of megabytes of a full-size analysis copy.

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

class Sha256 {
public:
  // Throws std::bad_alloc when libcrypto cannot make its context.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t length);
  // The digest of everything given, as 64 lower-case hexadecimal digits.
  // The object takes no more data after this.
  std::string Hex();

  // The digest of `length` bytes at `data`, as Hex() gives it.
  static std::string Of(const void* data, std::size_t length);

private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context;
};
