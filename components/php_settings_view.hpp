#pragma once
// What the PHP settings screen shows: the stored settings with the active PHP and its extensions.

#include <nlohmann/json_fwd.hpp>

namespace velnar {

struct AppState;

// The command get_php_settings: {settings, phpVersion, availableExtensions, enabledExtensions,
// defaultExtensions}. phpVersion is the active PHP's version (null without PHP); the available
// and enabled lists are that runtime's (empty without PHP); the 15 defaults are always listed.
// Never fails.
nlohmann::ordered_json get_php_settings(AppState& state);

}  // namespace velnar
