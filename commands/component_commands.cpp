#include "commands/component_commands.hpp"

#include "app/state.hpp"
#include "services/runtime_changes.hpp"

namespace velnar {

Status install_package(const CommandContext& context, PackageKind kind,
                       const std::string& version) {
  return install_package_blocking(context.app.state<AppState>(), context.app, kind, version);
}

Result<std::uint32_t> install_components(const CommandContext& context) {
  return install_components_blocking(context.app.state<AppState>(), context.app);
}

Status set_active_php(const CommandContext& context, const std::string& version) {
  return set_active_php_blocking(context.app.state<AppState>(), version);
}

Status remove_runtime(const CommandContext& context, const std::string& kind,
                      const std::string& version) {
  return remove_runtime_blocking(context.app.state<AppState>(), kind, version);
}

Status set_php_settings(const CommandContext& context, const PhpSettings& settings) {
  TRY(validate_php_settings(settings));
  return set_php_settings_blocking(context.app.state<AppState>(), settings);
}

}  // namespace velnar
