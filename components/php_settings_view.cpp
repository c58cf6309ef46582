/*
 * Builds the JSON object behind the PHP settings screen: it scans the installed builds, loads the
 * stored settings, resolves the active PHP, and derives that runtime's extension lists.
 */
#include "components/php_settings_view.hpp"

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "components/php_extensions.hpp"
#include "components/php_settings.hpp"
#include "components/runtimes.hpp"

namespace velnar {

nlohmann::ordered_json get_php_settings(AppState& state) {
  const std::vector<InstalledComponent> installed = list_installed_components(state.paths.bin);
  const PhpSettings settings = load_php_settings(state);
  // active_php reads the php.active setting from the store, so this call must run without the
  // database lock held.
  const InstalledComponent* php = active_php(state, installed);

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["settings"] = php_settings_to_json(settings);
  out["phpVersion"] = php ? nlohmann::ordered_json(php->version) : nlohmann::ordered_json();
  // Without an active PHP this list stays empty, so the enabled and always-loaded lists are also
  // computed from an empty list.
  const std::vector<std::string> available =
      php ? list_php_extensions(php->dir) : std::vector<std::string>();
  const std::vector<std::string> enabled = enabled_extension_names(available, settings);
  out["availableExtensions"] = available;
  out["enabledExtensions"] = enabled;
  out["defaultExtensions"] = default_php_extensions();
  out["alwaysLoadedExtensions"] = always_loaded_php_extensions(available, enabled);
  return out;
}

}  // namespace velnar
