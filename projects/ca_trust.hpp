#pragma once
// Whether the local certificate authority is trusted by the user's browsers, and the commands that
// add it to the user's trust store and take it out again.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/error.hpp"
#include "app/state.hpp"
#include "projects/trust_store.hpp"

namespace velnar {

struct CaStatus {
  bool exists = false;   // velnar-ca.crt is a regular file
  bool trusted = false;  // the store holds it as a trusted authority
  std::optional<std::string> thumbprint;
  std::filesystem::path path;  // velnar-ca.crt, also when it does not exist
  friend bool operator==(const CaStatus&, const CaStatus&) = default;
};

// The text of velnar-ca.sha1 without white space at its ends, when it is a SHA-1 thumbprint
// (40 hex digits); none when the file is missing, unreadable or holds anything else, so no
// other text ever reaches the trust store's command line.
std::optional<std::string> read_ca_thumbprint(const std::filesystem::path& etc);

// The status; asks the store only when the certificate exists and has a thumbprint, and counts a
// store that cannot answer as "not trusted". Never fails and creates nothing.
CaStatus read_ca_status(const std::filesystem::path& etc, TrustStore& store);
// The same with the user's own store.
CaStatus read_ca_status(const std::filesystem::path& etc);

// {exists, trusted, thumbprint, path}, in this order.
nlohmann::ordered_json serialize_ca_status(const CaStatus& status);

// Makes sure the authority exists, adds it to the store, records ca_trusted and answers the new
// status; a store that refuses is Elevation.
[[nodiscard]] Result<CaStatus> trust_ca_in(AppState& state, TrustStore& store);
// Removes it from the store by thumbprint (nothing to do without one), records ca_untrusted and
// answers the new status; a store that refuses is Elevation. Creates, deletes and changes no file.
[[nodiscard]] Result<CaStatus> untrust_ca_in(AppState& state, TrustStore& store);

// The commands ca_status, trust_ca and untrust_ca on the user's store.
nlohmann::ordered_json ca_status(AppState& state);
[[nodiscard]] Result<nlohmann::ordered_json> trust_ca(AppState& state);
[[nodiscard]] Result<nlohmann::ordered_json> untrust_ca(AppState& state);

}  // namespace velnar
