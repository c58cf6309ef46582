#include "commands/service_commands.hpp"

#include "app/state.hpp"

namespace velnar {

Status service_action(const CommandContext& context, ServiceTarget target, ServiceAction action) {
  return run_service_action(context.app.state<AppState>(), target, action);
}

}  // namespace velnar
