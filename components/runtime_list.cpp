/*
 * Merges the scanned builds with the manifest's packages into one row per PHP and Node.js version.
 * Each row records whether it is installed, supported, active and downloadable, and which projects
 * name it. runtime_infos does the merge on plain inputs. runtime_list first gathers those inputs
 * from AppState (the scan, the active PHP and the project rows) and then serializes each row into
 * the array that list_runtimes returns.
 */
#include "components/runtime_list.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/state.hpp"
#include "app/version.hpp"

namespace velnar {

namespace {

// Pairs the JSON kind text with the matching enum of the build scan and of the manifest, so one
// loop covers both sources.
struct ListedKind {
  std::string_view text;
  RuntimeKind runtime;
  PackageKind package;
};

// The order of this array sets the output order: every php row comes before every node row.
constexpr std::array<ListedKind, 2> kListedKinds = {{
    {"php", RuntimeKind::Php, PackageKind::Php},
    {"node", RuntimeKind::Node, PackageKind::Node},
}};

// Returns the first package of the kind whose version text is exactly equal. A null result leaves
// the row unavailable with no size.
const Package* manifest_package(const Manifest& manifest, PackageKind kind,
                                const std::string& version) {
  for (const Package& p : manifest.packages) {
    if (p.kind == kind && p.version == version) return &p;
  }
  return nullptr;
}

std::vector<std::string> versions_of(const std::vector<InstalledComponent>& installed,
                                     const Manifest& manifest, const ListedKind& kind) {
  std::vector<std::string> versions;
  // Installed versions are pushed without a duplicate check, while manifest versions are added
  // only when the text is not already present.
  for (const InstalledComponent& c : installed) {
    if (c.kind == kind.runtime) versions.push_back(c.version);
  }
  for (const Package& p : manifest.packages) {
    // A distribution package the index could not tell about has no version to offer.
    if (p.kind == kind.package && !p.version.empty() &&
        std::find(versions.begin(), versions.end(), p.version) == versions.end()) {
      versions.push_back(p.version);
    }
  }
  // The sort is stable, so versions that compare equal keep their insertion order, with installed
  // texts ahead of manifest ones.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const std::string& a, const std::string& b) { return version_newer(a, b); });
  return versions;
}

}  // namespace

std::vector<RuntimeInfo> runtime_infos(const std::vector<InstalledComponent>& installed,
                                       const Manifest& manifest,
                                       const std::optional<std::string>& active_php,
                                       const std::vector<Project>& projects) {
  std::vector<RuntimeInfo> out;
  for (const ListedKind& kind : kListedKinds) {
    for (std::string& version : versions_of(installed, manifest, kind)) {
      RuntimeInfo info;
      info.kind = std::string(kind.text);
      // find_installed returns the first match, so two rows with the same text both take that one
      // build's flags.
      const InstalledComponent* build = find_installed(installed, kind.runtime, version);
      const Package* package = manifest_package(manifest, kind.package, version);
      info.installed = build != nullptr;
      // A version that is only offered by the manifest has no build flag to read, so it counts as
      // supported.
      info.supported = build == nullptr || build->supported;
      // Comparing the optional with the string is true only when active_php holds exactly this
      // text; an empty optional never matches, and node rows are never active.
      info.active = kind.runtime == RuntimeKind::Php && active_php == version;
      info.available = package != nullptr;
      if (package != nullptr) info.size = package->size;
      for (const Project& project : projects) {
        // A project with no setting for this kind matches no row. used_by follows the order of the
        // projects vector.
        const auto& wanted =
            kind.runtime == RuntimeKind::Php ? project.php_version : project.node_version;
        if (wanted == version) info.used_by.push_back(project.name);
      }
      // The version is moved only after every lookup that reads it. Moving it earlier would make
      // find_installed, manifest_package and the project comparison see a moved-from string.
      info.version = std::move(version);
      out.push_back(std::move(info));
    }
  }
  return out;
}

nlohmann::ordered_json serialize_runtime_info(const RuntimeInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = info.kind;
  out["version"] = info.version;
  out["installed"] = info.installed;
  out["supported"] = info.supported;
  out["active"] = info.active;
  out["available"] = info.available;
  out["size"] = info.size ? nlohmann::ordered_json(*info.size) : nlohmann::ordered_json();
  out["usedBy"] = info.used_by;
  return out;
}

Result<nlohmann::ordered_json> runtime_list(AppState& state, const Manifest& manifest) {
  const std::vector<InstalledComponent> installed = list_installed_components(state.paths.bin);
  std::optional<std::string> active;
  // With no usable PHP build, active stays empty, so no row is marked active.
  if (const InstalledComponent* php = active_php(state, installed)) active = php->version;
  // TRY returns the load error at once; this is the only way runtime_list fails.
  const std::vector<Project> projects = TRY(load_projects(state));

  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const RuntimeInfo& info : runtime_infos(installed, manifest, active, projects))
    out.push_back(serialize_runtime_info(info));
  return out;
}

}  // namespace velnar
