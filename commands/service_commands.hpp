#pragma once
// The service commands. The wire texts of their arguments are the enums' own
// (services/operations.hpp).

#include <string_view>

#include "app/error.hpp"
#include "app/state.hpp"
#include "commands/command.hpp"
#include "services/operations.hpp"

namespace velnar {

// service_action: runs the action on the worker pool under the operation lock, then refreshes the
// tray and the editor bridge, whatever the outcome.
[[nodiscard]] Status service_action(const CommandContext& context, AppState& state,
                                    ServiceTarget target, ServiceAction action);

}  // namespace velnar
