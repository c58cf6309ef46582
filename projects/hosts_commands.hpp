#pragma once
// The commands sync_hosts and hosts_status.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "app/state.hpp"

namespace velnar {

struct HostsStatus {
  std::filesystem::path path;
  bool readable = false;             // the file could be read as UTF-8 text
  std::vector<std::string> present;  // the block's names, in file order with repeats
  std::vector<std::string> wanted;   // every project's domain, in byte order
  bool in_sync = false;              // present, sorted, equals wanted
};

// The status of a hosts file whose text was read (none: not readable) for these domains.
HostsStatus hosts_status_of(std::filesystem::path path, const std::optional<std::string>& text,
                            std::vector<std::string> domains);

// {path, readable, present, wanted, inSync}, in this order.
nlohmann::ordered_json serialize_hosts_status(const HostsStatus& status);

// sync_hosts: the block brought to every project's domain; "updated" or "unchanged".
[[nodiscard]] Result<std::string> sync_hosts(AppState& state);
// hosts_status: reads only.
[[nodiscard]] Result<nlohmann::ordered_json> hosts_status(AppState& state);

}  // namespace velnar
