#pragma once
// Installed runtimes and the PHP version choice. Nothing keeps a register of what is installed:
// every caller scans the version folders under <home>/bin afresh (bin/php/8.3.14/php-cgi, ...), so
// installs and removals show at once. The scan never fails and never writes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "platform/target.hpp"

namespace velnar {

struct AppState;
struct Project;
enum class ServiceId;

// The order is the order of the scan and of its result.
enum class RuntimeKind : std::uint8_t { Nginx, Apache, Mariadb, Php, Node };
inline constexpr std::array<RuntimeKind, 5> kRuntimeKinds = {
    RuntimeKind::Nginx, RuntimeKind::Apache, RuntimeKind::Mariadb, RuntimeKind::Php,
    RuntimeKind::Node};

// The text is the kind's folder under bin, which is also the prefix a version folder may carry
// ("php8.3.14").
template <>
struct EnumTexts<RuntimeKind> {
  static constexpr EnumText<RuntimeKind> values[] = {{"nginx", RuntimeKind::Nginx},
                                                     {"apache", RuntimeKind::Apache},
                                                     {"mariadb", RuntimeKind::Mariadb},
                                                     {"php", RuntimeKind::Php},
                                                     {"node", RuntimeKind::Node}};
};

// The runtime a service row's server runs on.
RuntimeKind runtime_kind_of(ServiceId service);

// The executables that identify a build, relative to its version folder, in the order tried
// (nginx; bin/httpd; bin/mariadbd then bin/mysqld; php-cgi; node; with ".exe" on Windows).
std::vector<std::filesystem::path> runtime_executable_candidates(
    RuntimeKind kind, platform::Target target = platform::kTarget);

struct InstalledComponent {
  RuntimeKind kind = RuntimeKind::Php;
  std::string version;               // the folder name without the kind's prefix; always parses
  std::filesystem::path dir;         // bin/<word>/<folder name>
  std::filesystem::path executable;  // the first candidate that is a regular file
  bool supported = true;             // PHP: 8 or newer; every other kind: true

  friend bool operator==(const InstalledComponent&, const InstalledComponent&) = default;
};

// {kind, version, dir, executable, supported}, kind as its folder word ("php", "node", ...).
nlohmann::ordered_json serialize_installed_component(const InstalledComponent& component);

// One folder of builds read the scan's way: the real folders (links are skipped: one could point
// anywhere, even outside home) whose name, without a leading `word` in any letter case, is a
// version, each with the first of `candidates` (relative to it) that is a regular file; folders
// without one are skipped. Newest first by numbers, equal numbers in listing order.
struct VersionFolder {
  std::string version;
  std::filesystem::path dir;
  std::filesystem::path executable;
};
std::vector<VersionFolder> scan_version_folders(
    const std::filesystem::path& folder, std::string_view word,
    const std::vector<std::filesystem::path>& candidates);

// Every build under bin, grouped by kind in kRuntimeKinds order, newest first within a kind. A
// missing or unreadable folder, an entry that is a link, a file, a name that is not a version and
// a folder without its executable contribute nothing.
std::vector<InstalledComponent> list_installed_components(
    const std::filesystem::path& bin, platform::Target target = platform::kTarget);
// One kind's part of the scan, sorted newest first (stable for equal numbers).
std::vector<InstalledComponent> scan_component_dir(const std::filesystem::path& bin,
                                                   RuntimeKind kind,
                                                   platform::Target target = platform::kTarget);

// The first build of the kind whose version text is exactly `version`; null when none is.
const InstalledComponent* find_installed(const std::vector<InstalledComponent>& installed,
                                         RuntimeKind kind, std::string_view version);

// The first build of the kind in list order (the newest); null when there is none.
const InstalledComponent* first_installed(const std::vector<InstalledComponent>& installed,
                                          RuntimeKind kind);

// The usable PHP builds: supported ones only, the first (newest) build of each major.minor, in
// list order. The pointers refer into `installed`.
std::vector<const InstalledComponent*> installed_php_versions(
    const std::vector<InstalledComponent>& installed);

// The choice rules on their inputs; version texts match exactly (8.3 never selects 8.3.14).
// The active PHP: the build the setting names, else the newest usable one; null without PHP.
const InstalledComponent* pick_active_php(const std::vector<InstalledComponent>& installed,
                                          const std::optional<std::string>& php_active);
// A project's PHP: the build its own version names, else the active one.
const InstalledComponent* pick_project_php(const std::vector<InstalledComponent>& installed,
                                           const std::optional<std::string>& project_version,
                                           const std::optional<std::string>& php_active);
// The PHP for a project being created or added: the requested build (NotInstalled "PHP <v>" when
// it is not usable), or without a request the active one (NotInstalled "PHP" when there is none).
[[nodiscard]] Result<const InstalledComponent*> pick_new_project_php(
    const std::vector<InstalledComponent>& installed, const std::optional<std::string>& requested,
    const std::optional<std::string>& php_active);

// A project's PHP when the active build is already chosen, so that one reading of the setting
// serves a whole run: the build the project's own version names, else `active`.
const InstalledComponent* choose_project_php(const std::vector<InstalledComponent>& installed,
                                             const Project& project,
                                             const InstalledComponent* active);

// The same rules with the setting php.active read from the store (a failed read counts as
// absent). The caller must not hold the database lock.
const InstalledComponent* active_php(AppState& state,
                                     const std::vector<InstalledComponent>& installed);
const InstalledComponent* project_php(AppState& state,
                                      const std::vector<InstalledComponent>& installed,
                                      const Project& project);
[[nodiscard]] Result<const InstalledComponent*> resolve_project_php(
    AppState& state, const std::vector<InstalledComponent>& installed,
    const std::optional<std::string>& requested);

}  // namespace velnar
