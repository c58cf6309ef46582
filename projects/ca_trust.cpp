/*
 * Reads the local certificate authority's state from the etc folder, adds the authority to a trust
 * store or removes it, and answers the state afterwards. The thumbprint file is the only key given
 * to the store, and it is checked and lowered first. The _in functions take the store as an
 * argument; the command functions bind them to the user's store and turn the result into JSON
 * through serialize_ca_status.
 */
#include "projects/ca_trust.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "services/tls.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kThumbprintDigits = 40;

// Counts bytes: exactly 40, each a hex digit in either case.
bool is_thumbprint(std::string_view text) {
  return text.size() == kThumbprintDigits &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string lower_hex(std::string_view thumbprint) {
  return lower_ascii(thumbprint);
}

Result<nlohmann::ordered_json> as_json(Result<CaStatus> status) {
  if (!status) return fail(status.error());
  return serialize_ca_status(*status);
}

}  // namespace

std::optional<std::string> read_ca_thumbprint(const fs::path& etc) {
  auto text = read_text_file(ca_thumbprint_path(etc));
  // Text that is not valid UTF-8 is refused before the Unicode-aware trim ever sees it.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(*text);
  if (!is_thumbprint(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

CaStatus read_ca_status(const fs::path& etc, TrustStore& store) {
  CaStatus status;
  status.path = ca_cert_path(etc);
  std::error_code ec;
  status.exists = fs::is_regular_file(status.path, ec);
  status.thumbprint = read_ca_thumbprint(etc);
  if (status.exists && status.thumbprint) {
    // A store error becomes false, which is how reading the status never fails.
    status.trusted = store.contains(lower_hex(*status.thumbprint)).value_or(false);
  }
  return status;
}

CaStatus read_ca_status(const fs::path& etc) {
  return read_ca_status(etc, *user_trust_store());
}

nlohmann::ordered_json serialize_ca_status(const CaStatus& status) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["exists"] = status.exists;
  json["trusted"] = status.trusted;
  json["thumbprint"] = status.thumbprint ? nlohmann::ordered_json(*status.thumbprint) : nullptr;
  json["path"] = path_text(status.path);
  return json;
}

Result<CaStatus> trust_ca_in(AppState& state, TrustStore& store) {
  const fs::path& etc = state.paths.etc;
  TRY(ensure_local_ca(etc));
  // Named by the certificate's own digest, so what the store holds is what the status looks for.
  const std::string pem = TRY(read_text_file(ca_cert_path(etc)));
  const auto thumbprints = certificate_thumbprints(pem);
  if (thumbprints.empty()) return fail(certificate_error("PEM sertifikası okunamadı"));
  // The PEM's first thumbprint names the entry. A false answer, as distinct from an error, means
  // the store declined and becomes an Elevation error.
  if (!TRY(store.add(ca_cert_path(etc), thumbprints.front()))) {
    return fail(AppError::elevation(
        "sertifika otoritesi güvenilenlere eklenmedi (onay verilmedi veya engellendi)"));
  }
  log_event(state, EventLevel::Info, "tls", "ca_trusted", std::nullopt);
  return read_ca_status(etc, store);
}

Result<CaStatus> untrust_ca_in(AppState& state, TrustStore& store) {
  const fs::path& etc = state.paths.etc;
  // Without a readable thumbprint the store is not asked, yet the event is still recorded and the
  // status answered.
  if (const auto thumbprint = read_ca_thumbprint(etc)) {
    if (!TRY(store.remove(lower_hex(*thumbprint)))) {
      return fail(AppError::elevation("sertifika otoritesi kaldırılamadı"));
    }
  }
  log_event(state, EventLevel::Info, "tls", "ca_untrusted", std::nullopt);
  return read_ca_status(etc, store);
}

nlohmann::ordered_json ca_status(AppState& state) {
  return serialize_ca_status(read_ca_status(state.paths.etc));
}

Result<nlohmann::ordered_json> trust_ca(AppState& state) {
  return as_json(trust_ca_in(state, *user_trust_store()));
}

Result<nlohmann::ordered_json> untrust_ca(AppState& state) {
  return as_json(untrust_ca_in(state, *user_trust_store()));
}

}  // namespace velnar
