#pragma once
// The configuration regeneration: gathers the current state (installed runtimes, project rows,
// service ports, PHP settings, phpMyAdmin's secret), places the PHP pools, makes sure the site
// certificates exist, and has every server configuration file rewritten that changed.

#include <optional>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "services/php_pool.hpp"

namespace velnar {

// The stamp of this build's templates stored under config.templates after a complete write:
// "<application version>+<templates revision>" (0.2.0+2).
std::string current_templates_stamp();

// Regenerates every configuration file from the state and `installed` (the caller's fresh scan)
// and stores the stamp. Answers the pools the configuration serves, whose workers the caller
// starts. NotInstalled "Nginx" or "PHP" when either is missing; PortInUse when a pool cannot be
// placed; a site certificate that cannot be made fails before any file is written. On any failure
// the stamp keeps its old value.
[[nodiscard]] Result<std::vector<PhpPool>> sync_config(
    AppState& state, const std::vector<InstalledComponent>& installed);

// phpMyAdmin's blowfish secret: none while apps/phpmyadmin is not a folder (nothing is read or
// written then); else the stored value when it is 32 bytes long, or a new random one that is
// stored (a failed store is dropped: the new value still serves this write). Never fails.
std::optional<std::string> phpmyadmin_secret(AppState& state);

}  // namespace velnar
