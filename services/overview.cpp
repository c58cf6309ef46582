/*
 * Gathers the home screen's status into one Overview and turns it into JSON. build_overview runs
 * each probe in turn and reuses the installed-component list from the service status scan for the
 * PHP and Node.js lists. serialize_overview maps every field to its JSON key with the per-item
 * serializers. get_overview chains the two, so any failed step yields an error and no JSON.
 */
#include "services/overview.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/path_text.hpp"
#include "app/program_search.hpp"
#include "app/projects.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "components/editor_shim.hpp"
#include "services/ports.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// Serializes each item with the given function into a JSON array, in vector order; an empty vector
// gives [] rather than null.
template <class T, class F>
nlohmann::ordered_json json_array(const std::vector<T>& items, F serialize) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items)
    out.push_back(serialize(item));
  return out;
}

}  // namespace

std::vector<ToolStatus> detect_tools() {
  // (id, command looked up on PATH); the sibling editor has its own search.
  static constexpr std::pair<std::string_view, std::string_view> kOnPath[] = {
      {"git", "git"}, {"node", "node"}, {"npm", "npm"}, {"composer", "composer"}, {"wpcli", "wp"}};
  std::vector<ToolStatus> tools;
  // found is taken from whether a path came back, so a tool is never marked found without a path.
  const auto add = [&](std::string_view id, std::optional<fs::path> path) {
    tools.push_back({std::string(id), path.has_value(), std::move(path)});
  };
  for (const auto& [id, command] : kOnPath)
    add(id, find_in_path(command));
  add("pelmo", find_editor_shim());
  add("vscode", find_in_path("code"));
  return tools;
}

nlohmann::ordered_json serialize_tool_status(const ToolStatus& tool) {
  nlohmann::ordered_json out;
  out["id"] = tool.id;
  out["found"] = tool.found;
  out["path"] = tool.path ? nlohmann::ordered_json(path_text(*tool.path)) : nullptr;
  return out;
}

std::vector<InstalledComponent> components_of_kind(const std::vector<InstalledComponent>& installed,
                                                   RuntimeKind kind) {
  std::vector<InstalledComponent> out;
  std::copy_if(installed.begin(), installed.end(), std::back_inserter(out),
               [&](const InstalledComponent& c) { return c.kind == kind; });
  return out;
}

bool is_ascii_path(const fs::path& path) {
  const std::string text = path_text(path);
  // The cast matters because char may be signed. Any byte of 0x80 or more belongs to a multi-byte
  // UTF-8 sequence, so one such byte makes the path non-ASCII. An empty path counts as ASCII.
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

Result<Overview> build_overview(AppState& state) {
  Overview overview;
  ServiceSnapshot snapshot = TRY(collect_service_status(state));
  overview.services = std::move(snapshot.services);
  {
    auto db = TRY(db_lock(state));
    overview.background_dismissed =
        TRY(query_setting(*db, settings_key::kNoticeBackgroundDismissed)).has_value();
    overview.app_database_damaged =
        TRY(query_setting(*db, settings_key::kNoticeAppDatabaseDamaged));
    // An empty stored value counts as no notice, so the JSON gets null instead of an empty string.
    if (overview.app_database_damaged && overview.app_database_damaged->empty()) {
      overview.app_database_damaged.reset();
    }
  }
  overview.other_servers = detect_other_stacks();
  overview.php = components_of_kind(snapshot.installed, RuntimeKind::Php);
  overview.node = components_of_kind(snapshot.installed, RuntimeKind::Node);
  overview.tools = detect_tools();
  // The error_code overload keeps a failing check from throwing; a failure reads as a missing
  // folder.
  std::error_code ec;
  overview.home_exists = fs::is_directory(state.paths.home, ec);
  overview.home_ascii = is_ascii_path(state.paths.home);
  overview.project_count = TRY(count_projects(state));
  return overview;
}

nlohmann::ordered_json serialize_overview(const Overview& overview) {
  nlohmann::ordered_json out;
  out["services"] = json_array(overview.services, serialize_service_status);
  out["php"] = json_array(overview.php, serialize_installed_component);
  out["node"] = json_array(overview.node, serialize_installed_component);
  out["tools"] = json_array(overview.tools, serialize_tool_status);
  out["otherServers"] = json_array(overview.other_servers, serialize_other_server);
  out["homeExists"] = overview.home_exists;
  out["homeAscii"] = overview.home_ascii;
  out["projectCount"] = overview.project_count;
  // notices is a nested object; a missing damaged-database path is written as null.
  out["notices"] = {
      {"backgroundDismissed", overview.background_dismissed},
      {"appDatabaseDamaged", overview.app_database_damaged
                                 ? nlohmann::ordered_json(*overview.app_database_damaged)
                                 : nlohmann::ordered_json()}};
  return out;
}

Result<nlohmann::ordered_json> get_overview(AppState& state) {
  return serialize_overview(TRY(build_overview(state)));
}

}  // namespace velnar
