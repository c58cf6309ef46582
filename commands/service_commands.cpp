/*
 * Runs a service action, then refreshes the tray before returning the action's result, whether it
 * failed or not.
 */
#include "commands/service_commands.hpp"

#include "desktop/tray_refresh.hpp"

namespace velnar {

Status service_action(const CommandContext& context, AppState& state, ServiceTarget target,
                      ServiceAction action) {
  Status result = run_service_action(state, target, action);
  refresh_tray_state(context.app);
  return result;
}

}  // namespace velnar
