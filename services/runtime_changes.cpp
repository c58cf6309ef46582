#include "services/runtime_changes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/events.hpp"
#include "app/projects.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "components/installer.hpp"
#include "components/runtimes.hpp"
#include "components/tool_env.hpp"
#include "platform/app_handle.hpp"
#include "platform/clip.hpp"
#include "services/config_sync.hpp"
#include "services/operations.hpp"
#include "services/php_pool.hpp"
#include "services/ports.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPhpKind = "php";
constexpr std::string_view kNodeKind = "node";

bool project_uses(const std::vector<Project>& projects, RuntimeKind kind,
                  const std::string& version) {
  return std::any_of(projects.begin(), projects.end(), [&](const Project& p) {
    return (kind == RuntimeKind::Php ? p.php_version : p.node_version) == version;
  });
}

// Whether the configuration could be regenerated once the change is made (`active` the default
// PHP it will have; null: the current one). InvalidInput when the writer would refuse a value; the
// project rows' error when they cannot be read.
Status check_configuration_with(AppState& state, const std::vector<InstalledComponent>& installed,
                                const InstalledComponent* active) {
  ConfigInputs inputs = TRY(read_config_inputs(state, installed));
  if (active != nullptr) inputs.active = active;
  return check_config_values(state.paths, installed, inputs);
}

Status remove_dir(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return fail(AppError::io(ec, dir));
  return ok();
}

Status remove_php(AppState& state, const InstalledComponent& php,
                  const std::vector<InstalledComponent>& installed,
                  const std::vector<Project>& projects) {
  if (const InstalledComponent* active = active_php(state, installed);
      active != nullptr && active->version == php.version) {
    return fail(AppError::invalid_input(
        "varsayılan PHP sürümü kaldırılamaz; önce başka bir sürümü varsayılan yapın"));
  }
  if (project_uses(projects, RuntimeKind::Php, php.version)) {
    return fail(AppError::invalid_input("bu PHP sürümünü kullanan projeler var"));
  }
  // From the running test to the deletion no service action may start this pool.
  const OperationGuard guard = TRY(acquire_operation_lock(state));
  for (const std::uint16_t port : php_pool_ports(state, php.version)) {
    if (port_held_by_app(state, port)) {
      return fail(AppError::invalid_input("bu PHP sürümü çalışıyor; önce web sunucusunu durdurun"));
    }
  }
  return remove_dir(php.dir);
}

}  // namespace

Status install_package_blocking(AppState& state, const platform::AppHandle& app,
                                const CaptureRun& run, PackageKind kind,
                                const std::string& version) {
  const Manifest manifest = load_offered_manifest(run);
  const auto it =
      std::find_if(manifest.packages.begin(), manifest.packages.end(),
                   [&](const Package& p) { return p.kind == kind && p.version == version; });
  if (it == manifest.packages.end()) {
    return fail(
        AppError::not_found(fmt::format("{} {}", enum_text(kind), platform::clip_text(version))));
  }
  const OperationGuard guard = TRY(acquire_operation_lock(state));
  // Asked for by version: a newer candidate of the distribution goes beside the installed build.
  TRY(install_manifest_package(app, state, *it, run, Presence::ExactVersion));
  return ok();
}

Result<std::uint32_t> install_components_blocking(AppState& state, const platform::AppHandle& app,
                                                  const CaptureRun& run) {
  const OperationGuard guard = TRY(acquire_operation_lock(state));
  const Manifest manifest = load_offered_manifest(run);
  std::uint32_t installed = 0;
  for (const Package* package : default_packages(manifest.packages)) {
    if (TRY(install_manifest_package(app, state, *package, run))) ++installed;
  }
  TRY(write_tool_shims(state.paths.bin));
  return installed;
}

Status set_active_php_blocking(AppState& state, const std::string& version) {
  const std::vector<InstalledComponent> installed = list_installed_components(state.paths.bin);
  // The same rule as for a project asking for a version: a usable build of exactly this text.
  const InstalledComponent* chosen = TRY(pick_new_project_php(installed, version, std::nullopt));
  const OperationGuard guard = TRY(acquire_operation_lock(state));
  // Everything that can refuse the change is asked before it is stored: a refusal leaves the
  // setting and the event log as they were.
  TRY(check_configuration_with(state, installed, chosen));
  TRY(store_setting(state, settings_key::kPhpActive, version));
  log_event(state, EventLevel::Info, event_source::kRuntimes, event_code::kPhpDefaultChanged,
            version);
  return apply_config_locked(state, guard);
}

Status remove_runtime_blocking(AppState& state, const std::string& kind,
                               const std::string& version) {
  const std::vector<InstalledComponent> installed = list_installed_components(state.paths.bin);
  if (kind != kPhpKind && kind != kNodeKind) {
    return fail(
        AppError::invalid_input(fmt::format("bilinmeyen tür: {}", platform::clip_text(kind))));
  }
  const RuntimeKind runtime = kind == kPhpKind ? RuntimeKind::Php : RuntimeKind::Node;
  const InstalledComponent* build = find_installed(installed, runtime, version);
  if (build == nullptr)
    return fail(AppError::not_found(
        fmt::format("{} {}", platform::clip_text(kind), platform::clip_text(version))));
  const std::vector<Project> projects = TRY(load_projects(state));

  if (runtime == RuntimeKind::Php) {
    TRY(remove_php(state, *build, installed, projects));
  } else {
    if (project_uses(projects, RuntimeKind::Node, version)) {
      return fail(AppError::invalid_input("bu Node sürümünü kullanan projeler var"));
    }
    TRY(remove_dir(build->dir));
  }
  log_event(state, EventLevel::Info, event_source::kRuntimes, event_code::kRuntimeRemoved,
            fmt::format("{} {}", kind, version));
  return ok();
}

Status set_php_settings_blocking(AppState& state, const PhpSettings& settings) {
  const OperationGuard guard = TRY(acquire_operation_lock(state));
  const std::vector<InstalledComponent> installed = list_installed_components(state.paths.bin);
  TRY(check_configuration_with(state, installed, nullptr));
  // Nothing is regenerated or ended for settings that were not stored.
  TRY(store_php_settings(state, settings));
  log_event(state, EventLevel::Info, event_source::kRuntimes, event_code::kPhpSettingsChanged,
            std::nullopt);
  // The workers that run carry the old php.ini: the regeneration ends them all (every version's)
  // and starts new ones, under one hold of the lock.
  return apply_config_locked(state, guard, RunningWorkers::Replace);
}

}  // namespace velnar
