#pragma once
// Bytes as hex text, their SHA-256 digest, and random bytes from the operating system.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/sys_result.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace velnar::platform {

// Lower-case hex, two characters per byte, high nibble first.
std::string hex(std::span<const unsigned char> bytes);

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 over a stream of bytes.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far; the object is spent afterwards.
  Sha256Digest finish();

 private:
  EVP_MD_CTX* m_ctx;
};

// 64 lower-case hex digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Fills `out` from the system's random generator, repeating interrupted and short reads.
SysResult<void> random_bytes(std::span<unsigned char> out);

}  // namespace velnar::platform
