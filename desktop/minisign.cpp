/*
 * Verifies a downloaded package against a minisign signature with libsodium. The configured key is
 * decoded twice: first the base64 key file, then its key line. The four lines of the signature
 * file are decoded and their sizes checked, then the Ed25519 signature is checked over the data or
 * over its BLAKE2b hash. The global signature then binds the trusted comment to that signature,
 * and the comment must name the wanted version; each refusal goes through refused.
 */
#include "desktop/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/text.hpp"

namespace velnar {

namespace {

constexpr std::size_t kAlgorithm = 2;
constexpr std::size_t kKeyId = 8;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

Status refused(std::string_view reason) {
  return fail(AppError::download(fmt::format("signature: {}", reason)));
}

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  // An upper bound for the decoded size: 44 characters give 44 / 4 * 3 + 3 = 36 bytes; the vector
  // is cut to the decoded length afterwards.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding must use every character; any text left after the base64 makes the whole value
  // invalid.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a minisign file, line ends (LF or CRLF) removed, a last empty line dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  auto lines = split_text(text, '\n');
  for (auto& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  // Dropping one trailing empty line lets a file that ends in a line break count the same as one
  // that does not.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool verify(const unsigned char* signature, const unsigned char* message, std::size_t size,
            const unsigned char* key) {
  return crypto_sign_verify_detached(signature, message, size, key) == 0;
}

}  // namespace

Status verify_minisign(std::string_view public_key, std::string_view signature,
                       std::string_view data, std::string_view version) {
  static std::once_flag once;
  // sodium_init runs once per process, before any other libsodium call; a failure ends the
  // program.
  std::call_once(once, [] {
    if (sodium_init() < 0) fatal("libsodium could not start");
  });

  // The configured key: base64 of the public-key file, whose last line is the key itself.
  const auto key_file = base64(public_key);
  if (!key_file) return refused("the public key is no base64");
  const auto key_lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
  if (key_lines.size() != 2 || !key_lines[0].starts_with(kUntrusted)) {
    return refused("the public key is no minisign key");
  }
  const auto key = base64(key_lines[1]);
  // A key is 2 algorithm bytes, 8 key id bytes and the 32-byte Ed25519 public key, 42 bytes in
  // all.
  if (!key || key->size() != kAlgorithm + kKeyId + crypto_sign_PUBLICKEYBYTES ||
      (*key)[0] != 'E' || (*key)[1] != 'd') {
    return refused("the public key is no minisign key");
  }
  const unsigned char* key_id = key->data() + kAlgorithm;
  const unsigned char* key_bytes = key_id + kKeyId;

  const auto lines = lines_of(signature);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return refused("not a minisign signature");
  }
  // The signature line must decode to 2 + 8 + 64 = 74 bytes, and the global signature to a bare
  // 64-byte signature.
  const auto sig = base64(lines[1]);
  const auto global = base64(lines[3]);
  if (!sig || sig->size() != kAlgorithm + kKeyId + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return refused("not a minisign signature");
  }
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return refused("unknown algorithm");
  // Constant-time comparison of the signature's key id with the key's.
  if (sodium_memcmp(sig->data() + kAlgorithm, key_id, kKeyId) != 0) {
    return refused("made with another key");
  }
  const unsigned char* sig_bytes = sig->data() + kAlgorithm + kKeyId;

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (prehashed) {
    // The prehashed form signs the 64-byte unkeyed BLAKE2b digest of the data, not the data
    // itself.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    if (!verify(sig_bytes, digest.data(), digest.size(), key_bytes)) {
      return refused("the package does not match");
    }
  } else if (!verify(sig_bytes, bytes, data.size(), key_bytes)) {
    return refused("the package does not match");
  }

  // The trusted comment is signed together with the signature.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment text exactly as it
  // appears after the prefix.
  std::vector<unsigned char> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!verify(global->data(), signed_comment.data(), signed_comment.size(), key_bytes)) {
    return refused("the trusted comment does not match");
  }
  const std::string wanted = fmt::format("version:{}", version);
  // Words must match exactly: for version 1.2 only "version:1.2" counts, so "version:1.20" is
  // refused.
  for (const std::string_view word : split_unicode_space(comment)) {
    if (word == wanted) return ok();
  }
  return refused(fmt::format("signed for another version (wanted {})", wanted));
}

}  // namespace velnar
