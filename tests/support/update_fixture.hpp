#pragma once
// What the self-updater's tests need: a minisign key pair made in the test, signatures made by
// Debian's minisign, update packages, and the certificate files of an HTTPS loopback feed.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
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
// `program` as its text, mode 0755, and `padding` random bytes in another file (a package large
// enough for several progress events).
std::string package_zip(const std::string& version, const std::string& program,
                        std::size_t padding = 0);

// A certificate for localhost from the system's own authority made in `etc`, and that authority's
// certificate for the client.
struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
  std::filesystem::path ca;
};
TlsFiles localhost_tls(const std::filesystem::path& etc);

class LoopbackHttpServer;

// A whole update feed for a program run in test: a key pair, an HTTPS loopback server with the
// feed and its packages, and the file VELNAR_TEST_UPDATER names. With `layout`, also an
// installation layout <dir>/inst (versions/0.2.0, current) that the program takes as its own;
// without it the program goes by its real path (a program the install step placed).
class UpdateFeed {
 public:
  explicit UpdateFeed(const std::filesystem::path& dir, bool layout = true);
  ~UpdateFeed();
  UpdateFeed(const UpdateFeed&) = delete;
  UpdateFeed& operator=(const UpdateFeed&) = delete;

  const std::filesystem::path& config_file() const { return m_config; }
  std::filesystem::path root() const { return m_dir / "inst"; }

  // Offers `version`, signed for it, whose bin/velnar is `program`; the package comes in 16 KiB
  // pieces `piece_delay` apart.
  void offer(const std::string& version, const std::string& program,
             const std::optional<std::string>& notes, std::size_t padding = 0,
             std::chrono::milliseconds piece_delay = {});
  // The running version only: nothing newer.
  void offer_nothing();
  // The feed answers with an error status.
  void fail_feed(int status);

 private:
  std::filesystem::path m_dir;
  std::filesystem::path m_config;
  SigningKey m_key;
  std::unique_ptr<LoopbackHttpServer> m_server;
};

}  // namespace velnar::test
