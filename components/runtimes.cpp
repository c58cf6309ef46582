/*
 * Finds installed runtime builds by listing bin/<kind>. It keeps the real directories whose name,
 * minus an optional kind prefix, parses as a version and that hold a known executable, sorted
 * newest first. list_installed_components joins the per-kind scans in kRuntimeKinds order. The PHP
 * choice then narrows that list with installed_php_versions to one supported build per
 * major.minor, and applies the setting or the project's version by exact text. The AppState
 * wrappers read php.active from the store before delegating to the pure pick functions. Nothing is
 * cached, so each caller rescans.
 */
#include "components/runtimes.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/path_text.hpp"
#include "app/projects.hpp"
#include "app/service_rows.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/version.hpp"
#include "platform/clip.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// Compares only the first word.size() characters, lowering ASCII letters only; other bytes must
// match as they are. For example, "PHP8.3" against "php" gives true.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(word[i])) return false;
  }
  return true;
}

// "php8.3.14", "PHP8.3.14" and "8.3.14" all name 8.3.14; a name no longer than the word is whole.
std::string_view version_text(std::string_view name, std::string_view word) {
  // The name must be strictly longer than the word. A folder named just "php" keeps its whole
  // name, which then fails to parse and is skipped.
  if (name.size() > word.size() && starts_with_ignoring_ascii_case(name, word)) {
    name.remove_prefix(word.size());
  }
  return name;
}

std::optional<fs::path> find_executable(const fs::path& dir,
                                        const std::vector<fs::path>& candidates) {
  // Candidates are tried in order and the first regular file wins. A MariaDB folder holding both
  // bin/mariadbd and bin/mysqld reports mariadbd.
  for (const fs::path& candidate : candidates) {
    // A fresh error code for each probe: a failed status check counts as not found and does not
    // stop the search.
    std::error_code ec;
    fs::path full = dir / candidate;
    if (fs::is_regular_file(full, ec)) return full;  // links followed; a folder does not count
  }
  return std::nullopt;
}

}  // namespace

RuntimeKind runtime_kind_of(ServiceId service) {
  // Every service other than Nginx maps to Mariadb; this mapping never yields Apache, Php or Node.
  return service == ServiceId::Nginx ? RuntimeKind::Nginx : RuntimeKind::Mariadb;
}

std::vector<fs::path> runtime_executable_candidates(RuntimeKind kind, platform::Target target) {
  using platform::exe_name;
  switch (kind) {
    case RuntimeKind::Nginx:
      return {exe_name("nginx", target)};
    case RuntimeKind::Apache:
      return {fs::path("bin") / exe_name("httpd", target)};
    case RuntimeKind::Mariadb:
      return {fs::path("bin") / exe_name("mariadbd", target),
              fs::path("bin") / exe_name("mysqld", target)};
    case RuntimeKind::Php:
      return {exe_name("php-cgi", target)};
    case RuntimeKind::Node:
      return {exe_name("node", target)};
  }
  // Reached only for a value outside the listed enumerators. The empty list then makes every
  // folder of that kind fail the executable check.
  return {};
}

std::vector<VersionFolder> scan_version_folders(const fs::path& folder, std::string_view word,
                                                const std::vector<fs::path>& candidates) {
  std::vector<VersionFolder> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A missing or unreadable folder yields an empty list rather than an error.
  if (ec) return {};
  // increment(ec) advances without throwing. An error in the middle of the listing ends the loop,
  // keeping the entries already found.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    // A link could point anywhere, even outside home, where the system must not count a server as
    // its own; only real folders hold builds.
    if (entry.is_symlink(type_ec) || type_ec) continue;
    // type_ec is shared by both queries, and an error from either one skips the entry.
    if (!entry.is_directory(type_ec) || type_ec) continue;

    const std::string name = path_text(entry.path().filename());
    // Copied into an owned string because version_text returns a view into name, which is
    // destroyed at the end of this iteration.
    std::string version(version_text(name, word));
    // "latest", "8.3-nts" and the installer's ".staging" folders are no versions.
    if (!parse_version(version)) continue;
    auto executable = find_executable(entry.path(), candidates);
    if (!executable) continue;
    found.push_back({std::move(version), entry.path(), std::move(*executable)});
  }

  // Newest first by numbers; on a common prefix the longer one is newer (8.3.0 before 8.3).
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return version_newer(a.version, b.version);
  });
  return found;
}

std::vector<InstalledComponent> scan_component_dir(const fs::path& bin, RuntimeKind kind,
                                                   platform::Target target) {
  const std::string_view word = enum_text(kind);
  std::vector<InstalledComponent> found;
  for (VersionFolder& folder :
       scan_version_folders(bin / word, word, runtime_executable_candidates(kind, target))) {
    InstalledComponent component;
    component.kind = kind;
    // Only names that parse reached this list, so the dereference has a value. front() is the
    // major number: 7.4.33 is unsupported and 8.0.0 is supported.
    component.supported = kind != RuntimeKind::Php || parse_version(folder.version)->front() >= 8;
    component.version = std::move(folder.version);
    component.dir = std::move(folder.dir);
    component.executable = std::move(folder.executable);
    found.push_back(std::move(component));
  }
  return found;
}

nlohmann::ordered_json serialize_installed_component(const InstalledComponent& component) {
  nlohmann::ordered_json out;
  out["kind"] = enum_text(component.kind);
  out["version"] = component.version;
  out["dir"] = path_text(component.dir);
  out["executable"] = path_text(component.executable);
  out["supported"] = component.supported;
  return out;
}

std::vector<InstalledComponent> list_installed_components(const fs::path& bin,
                                                          platform::Target target) {
  std::vector<InstalledComponent> all;
  // Kinds are scanned in kRuntimeKinds order, which is the grouping of the result.
  for (RuntimeKind kind : kRuntimeKinds) {
    auto part = scan_component_dir(bin, kind, target);
    // Appends by move; each kind's part keeps its own newest-first order.
    std::move(part.begin(), part.end(), std::back_inserter(all));
  }
  return all;
}

const InstalledComponent* find_installed(const std::vector<InstalledComponent>& installed,
                                         RuntimeKind kind, std::string_view version) {
  for (const InstalledComponent& c : installed) {
    // The match is on exact text, so "8.3" does not find "8.3.14".
    if (c.kind == kind && c.version == version) return &c;
  }
  return nullptr;
}

const InstalledComponent* first_installed(const std::vector<InstalledComponent>& installed,
                                          RuntimeKind kind) {
  const auto found = std::find_if(installed.begin(), installed.end(),
                                  [kind](const InstalledComponent& c) { return c.kind == kind; });
  // The scan sorts each kind newest first, so the first match in a scanned list is that kind's
  // newest build.
  return found != installed.end() ? &*found : nullptr;
}

std::vector<const InstalledComponent*> installed_php_versions(
    const std::vector<InstalledComponent>& installed) {
  std::vector<const InstalledComponent*> usable;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> minors;
  for (const InstalledComponent& c : installed) {
    // Unsupported builds are never usable, so a setting naming PHP 7.4 falls through to the newest
    // supported build.
    if (c.kind != RuntimeKind::Php || !c.supported) continue;
    const auto numbers = parse_version(c.version);
    if (!numbers) continue;
    // The key is (major, minor), with a missing minor read as 0. For example, "8" and "8.0.5"
    // share a key, and whichever comes first in the list wins.
    const std::pair<std::uint32_t, std::uint32_t> key{(*numbers)[0],
                                                      numbers->size() > 1 ? (*numbers)[1] : 0};
    // Because the list is newest first, the first build per key is kept. For example, 8.3.14,
    // 8.3.2 and 8.2.1 keep 8.3.14 and 8.2.1, so a setting naming 8.3.2 is not found.
    if (std::find(minors.begin(), minors.end(), key) != minors.end()) continue;
    minors.push_back(key);
    // These pointers point into `installed` and are valid only while that vector is alive and
    // unmodified.
    usable.push_back(&c);
  }
  return usable;
}

namespace {

// Searches only the usable builds, so an older patch of a kept major.minor or an unsupported build
// is never returned here.
const InstalledComponent* find_version(const std::vector<const InstalledComponent*>& usable,
                                       std::string_view version) {
  for (const InstalledComponent* c : usable) {
    if (c->version == version) return c;
  }
  return nullptr;
}

// The usable build a project's own version names; null when it names none.
const InstalledComponent* own_project_php(const std::vector<InstalledComponent>& installed,
                                          const std::optional<std::string>& version) {
  return version ? find_version(installed_php_versions(installed), *version) : nullptr;
}

}  // namespace

const InstalledComponent* pick_active_php(const std::vector<InstalledComponent>& installed,
                                          const std::optional<std::string>& php_active) {
  const auto usable = installed_php_versions(installed);
  // A setting that names no usable build is ignored rather than reported; the newest usable build
  // is used instead.
  if (php_active) {
    if (const InstalledComponent* chosen = find_version(usable, *php_active)) return chosen;
  }
  // Returns null only when no supported PHP build is installed at all.
  return usable.empty() ? nullptr : usable.front();
}

const InstalledComponent* pick_project_php(const std::vector<InstalledComponent>& installed,
                                           const std::optional<std::string>& project_version,
                                           const std::optional<std::string>& php_active) {
  // The project's own version is used only if it names a usable build; otherwise the choice falls
  // back to the active rules.
  if (const InstalledComponent* own = own_project_php(installed, project_version)) return own;
  return pick_active_php(installed, php_active);
}

Result<const InstalledComponent*> pick_new_project_php(
    const std::vector<InstalledComponent>& installed, const std::optional<std::string>& requested,
    const std::optional<std::string>& php_active) {
  // An explicit request never falls back to the active PHP. Resolving it either yields that exact
  // build or fails with the requested text in the message.
  if (requested) {
    if (const InstalledComponent* chosen = own_project_php(installed, requested)) return chosen;
    return fail(AppError::not_installed("PHP " + platform::clip_text(*requested)));
  }
  // With no request, failure means no usable PHP exists at all.
  if (const InstalledComponent* active = pick_active_php(installed, php_active)) return active;
  return fail(AppError::not_installed("PHP"));
}

const InstalledComponent* active_php(AppState& state,
                                     const std::vector<InstalledComponent>& installed) {
  // php.active is read from the store here on each call.
  return pick_active_php(installed, get_setting(state, settings_key::kPhpActive));
}

const InstalledComponent* choose_project_php(const std::vector<InstalledComponent>& installed,
                                             const Project& project,
                                             const InstalledComponent* active) {
  // Does not read the store; `active` is used as given, and may be null.
  if (const InstalledComponent* own = own_project_php(installed, project.php_version)) return own;
  return active;
}

const InstalledComponent* project_php(AppState& state,
                                      const std::vector<InstalledComponent>& installed,
                                      const Project& project) {
  // The project's own choice needs no database read.
  if (const InstalledComponent* own = own_project_php(installed, project.php_version)) return own;
  return active_php(state, installed);
}

Result<const InstalledComponent*> resolve_project_php(
    AppState& state, const std::vector<InstalledComponent>& installed,
    const std::optional<std::string>& requested) {
  std::optional<std::string> php_active;
  // The setting is read only when there is no request, because pick_new_project_php ignores
  // php_active once a version is requested.
  if (!requested) php_active = get_setting(state, settings_key::kPhpActive);
  return pick_new_project_php(installed, requested, php_active);
}

}  // namespace velnar
