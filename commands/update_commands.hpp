#pragma once
// The self-update commands and where this build takes its updates from.

#include <nlohmann/json_fwd.hpp>

#include "app/error.hpp"
#include "commands/command.hpp"
#include "desktop/updater.hpp"

namespace velnar {

// The updater's feed and key from the application context. Test builds only: the JSON file that
// VELNAR_TEST_UPDATER names ({endpoint, pubkey, caFile, program}) replaces them; a release build
// has no way to swap key or feed at run time. Read once per process.
const Result<UpdaterSource>& updater_source();

// update_status (never fails), check_update and install_update (desktop/updater.hpp).
nlohmann::ordered_json update_status_command(const CommandContext& context);
[[nodiscard]] Result<nlohmann::ordered_json> check_update_command(const CommandContext& context);
[[nodiscard]] Status install_update_command(const CommandContext& context);

}  // namespace velnar
