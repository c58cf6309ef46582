#pragma once
// The runtime list the interface shows: every PHP and Node.js version that is installed or that
// the manifest offers, with its state and the projects that use it.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "app/projects.hpp"
#include "components/manifest.hpp"
#include "components/runtimes.hpp"

namespace velnar {

struct AppState;

struct RuntimeInfo {
  std::string kind;  // "php" or "node"
  std::string version;
  bool installed = false;  // an installed build of the kind has exactly this version text
  bool supported = true;   // that build's flag; true when the version is not installed
  bool active = false;     // the active PHP; never for node
  bool available = false;  // the manifest has a package of the kind with exactly this version
  std::optional<std::uint64_t> size;  // that package's download size
  std::vector<std::string> used_by;   // projects whose PHP (or Node) setting is this text

  friend bool operator==(const RuntimeInfo&, const RuntimeInfo&) = default;
};

// The php entries, then the node entries. Per kind: the installed versions in scan order (a text
// found twice stays twice), then the manifest's versions not yet listed (a package without a
// version, one the package index could not resolve, is left out); sorted newest first,
// texts that are not versions last, equal versions in that order. `active_php` is the active
// PHP's version text; `projects` are in the order their names sort.
std::vector<RuntimeInfo> runtime_infos(const std::vector<InstalledComponent>& installed,
                                       const Manifest& manifest,
                                       const std::optional<std::string>& active_php,
                                       const std::vector<Project>& projects);

// {kind, version, installed, supported, active, available, size, usedBy}; size null when none.
nlohmann::ordered_json serialize_runtime_info(const RuntimeInfo& info);

// The work of list_runtimes: the runtime list of this machine as a JSON array, with what
// `manifest` offers (the command passes load_offered_manifest: on Linux, the distribution's
// candidates). Fails only when the project rows cannot be read.
[[nodiscard]] Result<nlohmann::ordered_json> runtime_list(AppState& state, const Manifest& manifest);

}  // namespace velnar
