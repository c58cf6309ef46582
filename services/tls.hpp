#pragma once
// The local certificate authority and the site certificates it signs for HTTPS projects.
//
// The authority is one ECDSA P-256 root per installation under etc/ssl/ca; each HTTPS domain gets
// a certificate, a key and an expiry file under etc/ssl/sites. Keys are written owner-only in
// owner-only folders: they are the keys of a root the user trusts in the browser.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace velnar {

// The current UTC time. Injectable so the renewal boundary and the validity bounds can be tested.
using UtcClock = std::function<std::chrono::system_clock::time_point()>;

// Where nginx finds a site's certificate (with the chain) and its key.
struct CertificatePaths {
  std::filesystem::path certificate;
  std::filesystem::path key;
  friend bool operator==(const CertificatePaths&, const CertificatePaths&) = default;
};

// A site certificate is renewed when fewer than this many seconds of validity remain.
inline constexpr std::int64_t kRenewBeforeSeconds = 2'592'000;    // 30 days
inline constexpr std::int64_t kCaLifetimeSeconds = 315'360'000;   // 3650 days
inline constexpr std::int64_t kSiteLifetimeSeconds = 71'280'000;  // 825 days

std::filesystem::path ca_cert_path(const std::filesystem::path& etc);
std::filesystem::path ca_key_path(const std::filesystem::path& etc);
std::filesystem::path ca_thumbprint_path(const std::filesystem::path& etc);

// "Velnar Local CA (<computer>)", or just "Velnar Local CA" without a usable computer name.
std::string ca_common_name(const std::optional<std::string>& computer_name);
// The computer's name: COMPUTERNAME when set, else the host name.
std::optional<std::string> computer_name();

// Makes sure the authority exists: a missing certificate or key, or a key that does not belong to
// the certificate, makes a new pair. Files that cannot be parsed are left for the caller to report.
[[nodiscard]] Status ensure_local_ca(const std::filesystem::path& etc, const UtcClock& clock = {});

CertificatePaths site_certificate_paths(const std::filesystem::path& etc, std::string_view domain);

// The certificate and key nginx serves for `domain`. An existing certificate is kept while its
// expiry file lies at least 30 days ahead and it is signed by the current authority; otherwise a
// new one is issued (the certificate file carries the authority's certificate after the site's).
[[nodiscard]] Result<CertificatePaths> ensure_site_certificate(const std::filesystem::path& etc,
                                                               std::string_view domain,
                                                               const UtcClock& clock = {});

// The site certificates of one run over many sites (a configuration regeneration): the authority
// is made sure of and read on the first site and kept for the others, and no other issuance or
// authority creation in this process runs until the object is gone. Each `ensure` answers what
// ensure_site_certificate answers for its domain.
class SiteCertificates {
 public:
  explicit SiteCertificates(std::filesystem::path etc, UtcClock clock = {});
  ~SiteCertificates();
  SiteCertificates(const SiteCertificates&) = delete;
  SiteCertificates& operator=(const SiteCertificates&) = delete;

  [[nodiscard]] Result<CertificatePaths> ensure(std::string_view domain);

 private:
  struct Loaded;
  std::filesystem::path m_etc;
  UtcClock m_clock;
  std::unique_ptr<Loaded> m_loaded;
};

// Deletes the domain's expiry, certificate and key files; every failure is ignored.
void remove_site_certificate(const std::filesystem::path& etc, std::string_view domain);

// Internal "sertifika hatası: <description>".
AppError certificate_error(std::string_view description);

}  // namespace velnar
