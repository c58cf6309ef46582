#pragma once
// Bytes as hex text, their SHA-256 (and SHA-1) digests, and random bytes from the operating system.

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

// A running digest over a stream of bytes with OpenSSL's EVP interface; Sha256 and Sha1 below.
class EvpDigest {
 public:
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  void update(std::string_view bytes);

 protected:
  // `sha1` picks SHA-1, else SHA-256.
  explicit EvpDigest(bool sha1);
  ~EvpDigest();
  void finish_into(std::span<unsigned char> out);

 private:
  EVP_MD_CTX* m_ctx;
};

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 over a stream of bytes.
class Sha256 : public EvpDigest {
 public:
  Sha256() : EvpDigest(false) {}
  // The digest of everything fed so far; the object is spent afterwards.
  Sha256Digest finish() {
    Sha256Digest digest{};
    finish_into(digest);
    return digest;
  }
};

using Sha1Digest = std::array<unsigned char, 20>;

// SHA-1 over a stream of bytes: only to compare a download with a sum its publisher gives in
// SHA-1, never for anything of our own.
class Sha1 : public EvpDigest {
 public:
  Sha1() : EvpDigest(true) {}
  Sha1Digest finish() {
    Sha1Digest digest{};
    finish_into(digest);
    return digest;
  }
};

// 64 lower-case hex digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Fills `out` from the system's random generator, repeating interrupted and short reads.
SysResult<void> random_bytes(std::span<unsigned char> out);

}  // namespace velnar::platform
