#pragma once
// The commands of components and runtimes: installing packages, the runtime list, the default
// PHP, removing a runtime, and the PHP settings. The work is in services/runtime_changes.hpp and
// the components' views; these bodies get the state from the table and hand on what the interface
// sends.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/state.hpp"
#include "commands/command.hpp"
#include "components/manifest.hpp"
#include "components/package_index.hpp"
#include "components/php_settings.hpp"

namespace velnar {

// apt-cache, apt-get and dpkg through the process runner: what the distribution's packages need.
CaptureRun package_tools_run();

// The packages and the runtime list: on Linux they ask the package index for the distribution's
// candidates (a run of apt-cache), so they are no short commands there.
inline constexpr RunMode kPackageListMode =
    platform::kTarget == platform::Target::Linux ? RunMode::Async : RunMode::Sync;
// Both keep the index's answers in AppState while the index stays as it was
// (load_offered_manifest). get_packages: the default packages and whether each is installed.
nlohmann::ordered_json get_packages(AppState& state);
// list_runtimes: the PHP and Node versions installed or offered.
[[nodiscard]] Result<nlohmann::ordered_json> list_runtimes(AppState& state);
// At the program's start: asks the index what those two would (or takes the answers a start before
// kept in this file of the data folder, while the index is unchanged), so that their first call
// finds the answers kept.
inline constexpr std::string_view kPackageIndexFile = "package-index.json";
void warm_package_index(AppState& state);

// The installs and the default PHP refresh the tray and the editor bridge afterwards, whatever the
// outcome.
//
// install_package: the manifest's package of that kind and version, with progress events.
[[nodiscard]] Status install_package(const CommandContext& context, AppState& state,
                                     PackageKind kind, const std::string& version);
// install_components: every default package, then the shims; the number newly installed.
[[nodiscard]] Result<std::uint32_t> install_components(const CommandContext& context,
                                                       AppState& state);
// set_active_php: the version becomes the default PHP and the configuration follows.
[[nodiscard]] Status set_active_php(const CommandContext& context, AppState& state,
                                    const std::string& version);
// remove_runtime: deletes a PHP or Node build that nothing uses.
[[nodiscard]] Status remove_runtime(AppState& state, const std::string& kind,
                                    const std::string& version);
// set_php_settings: validates the record (nothing is stored when a rule fails), stores it and
// applies it to the running workers.
[[nodiscard]] Status set_php_settings(AppState& state, const PhpSettings& settings);

}  // namespace velnar
