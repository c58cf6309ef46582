#pragma once
// Update packages are signed with minisign. The program carries the public key (base64 of a
// minisign public-key file); the feed carries the signature file's text beside the package's
// address. The feed itself is unsigned: the signature's trusted comment names the version the
// package was signed as, so an older signed package cannot be offered as a newer one.

#include <string_view>

#include "app/error.hpp"

namespace velnar {

// Checks `data` against `signature` (a .minisig file's text) and `public_key`: the algorithm
// "ED" (BLAKE2b-512 of the data is signed) or the legacy "Ed" (the data itself), the key id, the
// Ed25519 signature, the global signature over signature and trusted comment, and a trusted
// comment that holds `version:<version>` as one of its blank-separated words. Every failure is
// Download "signature: {reason}".
[[nodiscard]] Status verify_minisign(std::string_view public_key, std::string_view signature,
                                     std::string_view data, std::string_view version);

}  // namespace velnar
