/*
 * Serves the two hosts commands, both starting from the registered projects' domains gathered by
 * project_domains. sync_hosts passes them to the synchronisation and turns its true or false into
 * "updated" or "unchanged". hosts_status reads the hosts file itself, builds a HostsStatus with
 * hosts_status_of and serializes it.
 */
#include "projects/hosts_commands.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/path_text.hpp"
#include "app/projects.hpp"
#include "projects/hosts.hpp"
#include "projects/hosts_sync.hpp"

namespace velnar {

namespace {

// Domains come in project order, repeats included; a project list that cannot be loaded fails the
// command.
Result<std::vector<std::string>> project_domains(AppState& state) {
  const auto projects = TRY(load_projects(state));
  std::vector<std::string> domains;
  domains.reserve(projects.size());
  for (const Project& project : projects)
    domains.push_back(project.domain);
  return domains;
}

}  // namespace

HostsStatus hosts_status_of(std::filesystem::path path, const std::optional<std::string>& text,
                            std::vector<std::string> domains) {
  HostsStatus status;
  status.path = std::move(path);
  status.readable = text.has_value();
  if (text) status.present = parse_hosts_block(*text);
  // Both lists are sorted through views: a large block is neither copied nor moved string by
  // string.
  std::vector<std::string_view> wanted(domains.begin(), domains.end());
  sort_names(wanted);
  status.wanted.assign(wanted.begin(), wanted.end());
  // Lists of different lengths are out of sync without any sorting. Repeats count, so a block
  // naming a domain twice never matches a list naming it once.
  if (status.present.size() == status.wanted.size()) {
    std::vector<std::string_view> present(status.present.begin(), status.present.end());
    sort_names(present);
    status.in_sync = std::equal(present.begin(), present.end(), status.wanted.begin());
  }
  return status;
}

nlohmann::ordered_json serialize_hosts_status(const HostsStatus& status) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["path"] = path_text(status.path);
  json["readable"] = status.readable;
  json["present"] = status.present;
  json["wanted"] = status.wanted;
  json["inSync"] = status.in_sync;
  return json;
}

Result<std::string> sync_hosts(AppState& state) {
  // The project list is read, and its lock released, before the synchronisation starts.
  const auto domains = TRY(project_domains(state));
  const bool changed = TRY(sync_hosts_file(domains, state.paths.app_data));
  return std::string(changed ? "updated" : "unchanged");
}

Result<nlohmann::ordered_json> hosts_status(AppState& state) {
  const std::filesystem::path path = hosts_file_path();
  // A read error is not returned. It becomes a status with readable false and no present names.
  auto text = read_hosts_text(path);
  auto domains = TRY(project_domains(state));
  return serialize_hosts_status(hosts_status_of(
      path, text ? std::optional(std::move(*text)) : std::nullopt, std::move(domains)));
}

}  // namespace velnar
