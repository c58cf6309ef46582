/*
 * Thin command bodies for project tools, terminals, managed processes and the WordPress tools.
 * Each one forwards its arguments to a helper in tools/ or desktop/ and returns that helper's
 * result unchanged.
 */
#include "commands/tool_commands.hpp"

#include "desktop/wp_login.hpp"
#include "tools/launch.hpp"
#include "tools/project_processes.hpp"
#include "tools/project_tools.hpp"
#include "tools/wp_tools.hpp"

namespace velnar {

Result<std::int32_t> run_project_command(const CommandContext& context, AppState& state,
                                         std::int64_t id, const std::string& tool,
                                         const std::string& line, const std::string& task_id) {
  return run_project_command_blocking(state, context.app, id, tool, line, task_id);
}

Status open_global_terminal(AppState& state) {
  return open_global_terminal_blocking(state);
}

// kind is passed as text; which kinds are accepted is decided by start_process_blocking.
Status start_process(AppState& state, std::int64_t id, const std::string& kind) {
  return start_process_blocking(state, id, kind);
}

Status stop_process(AppState& state, std::int64_t id, const std::string& kind) {
  // Stopping goes straight to the state's project_processes table, not through a helper that takes
  // the whole state.
  return stop_managed_process(state.project_processes, id, kind);
}

Result<std::int32_t> wp_search_replace(const CommandContext& context, std::int64_t id,
                                       const std::string& from, const std::string& to,
                                       bool dry_run, const std::string& task_id) {
  // The state comes from context.app.state<AppState>(), as in set_wp_debug and wp_debug_status
  // below, because these commands get no state parameter.
  return wp_search_replace_blocking(context.app.state<AppState>(), context.app, id, from, to,
                                    dry_run, task_id);
}

Status set_wp_debug(const CommandContext& context, std::int64_t id, bool enabled) {
  return set_wp_debug_blocking(context.app.state<AppState>(), id, enabled);
}

Result<bool> wp_debug_status(const CommandContext& context, std::int64_t id) {
  return wp_debug_status_blocking(context.app.state<AppState>(), id);
}

Status wp_login(const CommandContext& context, AppState& state, std::int64_t id) {
  return wp_login_blocking(state, context.app, id);
}

}  // namespace velnar
