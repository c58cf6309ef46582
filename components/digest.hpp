#pragma once
// SHA-256 over a stream of bytes, and its text form.

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "app/error.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace velnar {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // The digest of everything fed so far; the object is spent afterwards.
  Sha256Digest finish();

 private:
  EVP_MD_CTX* m_ctx;
};

// 64 lower-case hex characters, two per byte, high nibble first.
std::string digest_hex(std::span<const unsigned char, 32> digest);

// The digest text of a whole file, read 65536 bytes at a time.
[[nodiscard]] Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace velnar
