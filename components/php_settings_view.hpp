#pragma once
// What the PHP settings screen shows: the stored settings with the active PHP and its extensions.

#include <nlohmann/json_fwd.hpp>

namespace velnar {

struct AppState;

// The command get_php_settings: {settings, phpVersion, availableExtensions, enabledExtensions,
// defaultExtensions, alwaysLoadedExtensions}. phpVersion is the active PHP's version (null
// without PHP); the available and enabled lists are that runtime's (empty without PHP); the 15
// defaults are always listed; alwaysLoadedExtensions are the modules of that runtime its php.ini
// loads whatever the user ticks (none on Windows, where PHP has them built in). Never fails.
nlohmann::ordered_json get_php_settings(AppState& state);

}  // namespace velnar
