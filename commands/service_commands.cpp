#include "commands/service_commands.hpp"

namespace velnar {

Status service_action(AppState& state, ServiceTarget target, ServiceAction action) {
  return run_service_action(state, target, action);
}

}  // namespace velnar
