#pragma once
// What the self-updater's tests need: a minisign key pair made in the test, signatures made by
// Debian's minisign, update packages, and the certificate files of an HTTPS loopback feed.

#include <filesystem>
#include <string>

namespace velnar::test {

// A key pair without a password in `dir`.
struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string pubkey;  // base64 of the public-key file, as the program carries its key
};
SigningKey make_signing_key(const std::filesystem::path& dir);

// The .minisig text of `data` signed with `key` under `trusted_comment` (legacy: minisign -l).
std::string minisign_sign(const SigningKey& key, const std::string& data,
                          const std::string& trusted_comment, bool legacy = false);

// An update package: a zip whose one top folder velnar-<version>/ holds bin/velnar with
// `program` as its text, mode 0755.
std::string package_zip(const std::string& version, const std::string& program);

// A certificate for localhost from the system's own authority made in `etc`, and that authority's
// certificate for the client.
struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
  std::filesystem::path ca;
};
TlsFiles localhost_tls(const std::filesystem::path& etc);

}  // namespace velnar::test
