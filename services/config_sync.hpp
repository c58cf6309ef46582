#pragma once
// What the configuration regeneration reads from the stored state besides the runtimes and
// projects.

#include <optional>
#include <string>

#include "app/state.hpp"

namespace velnar {

// phpMyAdmin's blowfish secret: none while apps/phpmyadmin is not a folder (nothing is read or
// written then); else the stored value when it is 32 bytes long, or a new random one that is
// stored (a failed store is dropped: the new value still serves this write). Never fails.
std::optional<std::string> phpmyadmin_secret(AppState& state);

}  // namespace velnar
