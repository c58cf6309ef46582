#pragma once
// The status overview of the home screen, polled every 5 s while the window is visible: both
// servers' states, the installed PHP and Node.js runtimes, the developer tools on the machine,
// other local web stacks, the home folder's health, the number of projects and the dismissed
// notices. Nothing is cached between calls.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "components/runtimes.hpp"
#include "services/other_stacks.hpp"
#include "services/status.hpp"

namespace velnar {

struct AppState;

// One developer tool and where it was found.
struct ToolStatus {
  std::string id;
  bool found = false;
  std::optional<std::filesystem::path> path;

  friend bool operator==(const ToolStatus&, const ToolStatus&) = default;
};

// git, node, npm, composer, wpcli (the command wp), pelmo (the sibling editor, find_editor_shim),
// vscode (the command code), always these seven in this order. Never fails.
std::vector<ToolStatus> detect_tools();

// {id, found, path}.
nlohmann::ordered_json serialize_tool_status(const ToolStatus& tool);

// The components of one kind, copied, in list order.
std::vector<InstalledComponent> components_of_kind(const std::vector<InstalledComponent>& installed,
                                                   RuntimeKind kind);

// Whether the path, as UTF-8 text (bytes that are not UTF-8 replaced), is plain ASCII. Tools that
// the stack runs (MariaDB's, PHP's extensions on Windows) stumble over other characters in paths.
bool is_ascii_path(const std::filesystem::path& path);

struct Overview {
  std::vector<ServiceStatus> services;  // nginx, MariaDB
  std::vector<InstalledComponent> php;  // newest first
  std::vector<InstalledComponent> node;
  std::vector<ToolStatus> tools;
  std::vector<OtherServer> other_servers;
  bool home_exists = false;
  bool home_ascii = false;
  std::uint64_t project_count = 0;
  bool background_dismissed = false;  // the setting notice.background.dismissed exists
  // Where a damaged application database was set aside, until the user dismisses the notice.
  std::optional<std::string> app_database_damaged;
};

// Service statuses, the dismissed notice (database lock), other stacks (process table lock),
// runtimes from the same scan as the statuses, tools, home folder, projects. The first failing
// step is the error; there is no partial overview.
[[nodiscard]] Result<Overview> build_overview(AppState& state);

// {services, php, node, tools, otherServers, homeExists, homeAscii, projectCount,
// notices: {backgroundDismissed, appDatabaseDamaged}}.
nlohmann::ordered_json serialize_overview(const Overview& overview);

// The command get_overview.
[[nodiscard]] Result<nlohmann::ordered_json> get_overview(AppState& state);

}  // namespace velnar
