/*
 * Provides hex encoding, an OpenSSL EVP digest wrapper and filling from getrandom. EvpDigest owns
 * one EVP_MD_CTX from construction to destruction. Sha256 and Sha1 finish into fixed-size arrays
 * whose length finish_into checks. Every OpenSSL failure goes to fatal instead of an error result.
 */
#include "platform/bytes.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>

#include "platform/fatal.hpp"

namespace velnar::platform {

// For byte 0xa5, 0xa5 >> 4 = 10 gives 'a' and 0xa5 & 0x0f = 5 gives '5', so the output is "a5".
std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

EvpDigest::EvpDigest(bool sha1) : m_ctx(EVP_MD_CTX_new()) {
  // Only memory exhaustion makes these fail; there is no sensible way on from there.
  if (m_ctx == nullptr ||
      EVP_DigestInit_ex(m_ctx, sha1 ? EVP_sha1() : EVP_sha256(), nullptr) != 1) {
    fatal("digest could not be started");
  }
}

EvpDigest::~EvpDigest() {
  EVP_MD_CTX_free(m_ctx);
}

void EvpDigest::update(std::string_view bytes) {
  if (EVP_DigestUpdate(m_ctx, bytes.data(), bytes.size()) != 1) fatal("digest update failed");
}

void EvpDigest::finish_into(std::span<unsigned char> out) {
  unsigned int length = 0;
  // The length OpenSSL reports must equal the array size, 32 for SHA-256 or 20 for SHA-1.
  if (EVP_DigestFinal_ex(m_ctx, out.data(), &length) != 1 || length != out.size()) {
    fatal("digest could not be finished");
  }
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return hex(sha.finish());
}

SysResult<void> random_bytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // A short read leaves `filled` behind the span's end, and the next call asks only for the
    // rest; EINTR simply repeats the call.
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_code(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace velnar::platform
