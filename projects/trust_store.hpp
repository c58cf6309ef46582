#pragma once
// The user's store of trusted root certificates, where browsers look for the local authority.
// On Linux the stand-in for the Windows user's root store is the user's NSS database
// (sql:$HOME/.pki/nssdb), which Chromium and its relatives read; the system's store, curl,
// OpenSSL, PHP and Firefox's own profiles are not covered. No administrator rights are needed.
//
// Certificates are stored under the nickname "velnar-ca-<thumbprint>" with the SSL trust "C,,"
// (a trusted authority for servers).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace velnar {

class TrustStore {
 public:
  virtual ~TrustStore() = default;
  // Whether the certificate with this SHA-1 thumbprint (40 lower-case hex digits) is trusted.
  [[nodiscard]] virtual Result<bool> contains(std::string_view thumbprint) = 0;
  // Adds the certificate file as a trusted authority; false when the store refused.
  [[nodiscard]] virtual Result<bool> add(const std::filesystem::path& certificate,
                                         std::string_view thumbprint) = 0;
  // Removes the certificate with this thumbprint; false when the store refused (or holds none).
  [[nodiscard]] virtual Result<bool> remove(std::string_view thumbprint) = 0;
};

inline constexpr std::chrono::milliseconds kCertutilLimit{30'000};

// "velnar-ca-" and the thumbprint.
std::string trust_nickname(std::string_view thumbprint);

// The NSS database of a home folder, through NSS's certutil. Every run gets an empty password
// file, so certutil never waits for a password (without a terminal it would ask for ever), and is
// killed when it has not ended within the limit (Io).
class NssTrustStore final : public TrustStore {
 public:
  // `certutil`: the program, none when it is not installed (every operation is then Io).
  NssTrustStore(std::filesystem::path home, std::optional<std::filesystem::path> certutil,
                std::chrono::milliseconds limit = kCertutilLimit);

  Result<bool> contains(std::string_view thumbprint) override;
  Result<bool> add(const std::filesystem::path& certificate, std::string_view thumbprint) override;
  Result<bool> remove(std::string_view thumbprint) override;

  // $HOME/.pki/nssdb.
  const std::filesystem::path& database() const { return m_database; }

 private:
  struct Run {
    int code = 0;
    std::string output;
  };
  Result<Run> certutil(std::vector<std::string> args);
  bool database_exists() const;

  std::filesystem::path m_database;
  std::optional<std::filesystem::path> m_certutil;
  std::chrono::milliseconds m_limit;
};

// The user's own store: $HOME's database and certutil from PATH.
std::unique_ptr<TrustStore> user_trust_store();

}  // namespace velnar
