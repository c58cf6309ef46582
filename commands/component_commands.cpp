/*
 * Binds the component and runtime commands to AppState: each body either reads the offered
 * manifest through the package index or hands the request to a blocking runtime-change routine.
 * package_tools_run supplies the process-running callback those routines use.
 */
#include "commands/component_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "components/runtime_list.hpp"
#include "desktop/tray_refresh.hpp"
#include "services/runtime_changes.hpp"
#include "tools/runner.hpp"

namespace velnar {

CaptureRun package_tools_run() {
  // TRY returns the runner's error as the callback's result. On success only the captured standard
  // output is kept, and the rest of the capture is dropped.
  return [](const ToolCommand& command, std::chrono::seconds limit) -> Result<std::string> {
    return TRY(run_capture(command, limit)).out;
  };
}

nlohmann::ordered_json get_packages(AppState& state) {
  return package_statuses(load_offered_manifest(state.package_index, package_tools_run()),
                          state.paths);
}

Result<nlohmann::ordered_json> list_runtimes(AppState& state) {
  return runtime_list(state, load_offered_manifest(state.package_index, package_tools_run()));
}

void warm_package_index(AppState& state) {
  warm_offered_manifest(state.package_index, package_tools_run(),
                        state.paths.app_data / kPackageIndexFile);
}

Status install_package(const CommandContext& context, AppState& state, PackageKind kind,
                       const std::string& version) {
  Status result = install_package_blocking(state, context.app, package_tools_run(), kind, version);
  // Runs whether or not the install succeeded; the saved result is returned only afterwards, so a
  // failed install still refreshes the tray.
  refresh_tray_state(context.app);
  return result;
}

Result<std::uint32_t> install_components(const CommandContext& context, AppState& state) {
  Result<std::uint32_t> result =
      install_components_blocking(state, context.app, package_tools_run());
  refresh_tray_state(context.app);
  return result;
}

Status set_active_php(const CommandContext& context, AppState& state, const std::string& version) {
  Status result = set_active_php_blocking(state, version);
  refresh_tray_state(context.app);
  return result;
}

Status remove_runtime(AppState& state, const std::string& kind, const std::string& version) {
  return remove_runtime_blocking(state, kind, version);
}

Status set_php_settings(AppState& state, const PhpSettings& settings) {
  // Validation comes first, so a record that breaks a rule returns its error before anything is
  // stored.
  TRY(validate_php_settings(settings));
  return set_php_settings_blocking(state, settings);
}

}  // namespace velnar
