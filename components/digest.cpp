#include "components/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace velnar {

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
  // Only memory exhaustion makes these fail; there is no sensible way on from there.
  if (m_ctx == nullptr || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1) {
    fatal("SHA-256 could not be started");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(m_ctx);
}

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(m_ctx, data, size) != 1) fatal("SHA-256 update failed");
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(m_ctx, digest.data(), &length) != 1 || length != digest.size()) {
    fatal("SHA-256 could not be finished");
  }
  return digest;
}

std::string digest_hex(std::span<const unsigned char, 32> digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0f];
  }
  return text;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io_errno(errno, path));
  Sha256 sha;
  std::vector<char> buffer(65536);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(AppError::io_errno(error, path));
    }
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  const Sha256Digest digest = sha.finish();
  return digest_hex(digest);
}

}  // namespace velnar
