#pragma once
// The developer tools' commands: a tool line run for a project with live output, the shared
// terminal, and a project's long-running processes. The work is in tools/; these bodies get the
// state from the table and hand on what the interface sends.

#include <cstdint>
#include <string>

#include "app/error.hpp"
#include "app/state.hpp"
#include "commands/command.hpp"

namespace velnar {

// run_project_command: the tool's exit code; its output goes out as task output for `task_id`.
[[nodiscard]] Result<std::int32_t> run_project_command(const CommandContext& context,
                                                       AppState& state, std::int64_t id,
                                                       const std::string& tool,
                                                       const std::string& line,
                                                       const std::string& task_id);
// open_global_terminal: a terminal in the shared web folder.
[[nodiscard]] Status open_global_terminal(AppState& state);
// start_process / stop_process: a project's queue worker, scheduler or dev server.
[[nodiscard]] Status start_process(AppState& state, std::int64_t id, const std::string& kind);
[[nodiscard]] Status stop_process(AppState& state, std::int64_t id, const std::string& kind);
// The WordPress tools: search and replace streamed as task output, the debug switch and query.
// Their state comes from the application handle.
[[nodiscard]] Result<std::int32_t> wp_search_replace(const CommandContext& context,
                                                     std::int64_t id,
                                                     const std::string& from,
                                                     const std::string& to, bool dry_run,
                                                     const std::string& task_id);
[[nodiscard]] Status set_wp_debug(const CommandContext& context, std::int64_t id, bool enabled);
[[nodiscard]] Result<bool> wp_debug_status(const CommandContext& context, std::int64_t id);
// wp_login: the one-click login page of a WordPress project opened in the browser.
[[nodiscard]] Status wp_login(const CommandContext& context, AppState& state, std::int64_t id);

}  // namespace velnar
