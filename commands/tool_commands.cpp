#include "commands/tool_commands.hpp"

#include "tools/launch.hpp"
#include "tools/project_processes.hpp"
#include "tools/project_tools.hpp"

namespace velnar {

Result<std::int32_t> run_project_command(const CommandContext& context, AppState& state,
                                         std::int64_t id, const std::string& tool,
                                         const std::string& line, const std::string& task_id) {
  return run_project_command_blocking(state, context.app, id, tool, line, task_id);
}

Status open_global_terminal(AppState& state) {
  return open_global_terminal_blocking(state);
}

Status start_process(AppState& state, std::int64_t id, const std::string& kind) {
  return start_process_blocking(state, id, kind);
}

Status stop_process(AppState& state, std::int64_t id, const std::string& kind) {
  return stop_managed_process(state.project_processes, id, kind);
}

}  // namespace velnar
