/*
 * Loads a project by id, builds its WP-CLI command with project_wp_cli, appends one subcommand's
 * arguments and hands it to the runner. Search and replace streams its lines to the interface
 * through run_live; the debug switch and its status collect output through run_capture with a
 * 60-second limit. Every call reads the project afresh from the database.
 */
#include "tools/wp_tools.hpp"

#include <chrono>
#include <string>

#include "app/projects.hpp"
#include "app/text.hpp"
#include "tools/project_tools.hpp"
#include "tools/runner.hpp"

namespace velnar {

namespace {

constexpr std::string_view kBlankSearch = "aranacak metin boş olamaz";
constexpr std::chrono::seconds kConfigLimit{60};

// Whatever db_lock returns is local to this call, so it is released before any tool runs.
Result<Project> load_one(AppState& state, std::int64_t id) {
  auto db = TRY(db_lock(state));
  return load_project(*db, id);
}

}  // namespace

Result<std::int32_t> wp_search_replace_blocking(AppState& state, const platform::AppHandle& app,
                                                std::int64_t id, std::string_view from,
                                                std::string_view to, bool dry_run,
                                                std::string_view task_id) {
  const Project project = TRY(load_one(state, id));
  // Checked after loading, so an unknown id fails first; "  " trims to empty and is refused, while
  // an empty `to` is allowed.
  if (trim_unicode_space(from).empty()) {
    return fail(AppError::invalid_input(std::string(kBlankSearch)));
  }
  ToolCommand command = TRY(project_wp_cli(state, project));
  command = with_args(std::move(command), {"search-replace", from, to, "--all-tables", "--precise",
                                           "--report-changed-only"});
  if (dry_run) command.args.emplace_back("--dry-run");
  return run_live(command, app, task_id);
}

Status set_wp_debug_blocking(AppState& state, std::int64_t id, bool enabled) {
  const Project project = TRY(load_one(state, id));
  // Two of the three constants follow the switch; WP_DEBUG_DISPLAY is false either way.
  const std::string_view value = enabled ? "true" : "false";
  const std::string_view settings[][2] = {
      {"WP_DEBUG", value}, {"WP_DEBUG_LOG", value}, {"WP_DEBUG_DISPLAY", "false"}};
  for (const auto& [name, setting] : settings) {
    // The command is built anew for each setting because with_args takes it by value.
    const ToolCommand command = with_args(TRY(project_wp_cli(state, project)),
                                          {"config", "set", name, setting, "--raw",
                                           "--type=constant"});
    // A non-zero exit arrives as CommandFailed and ends the loop; settings already written stay
    // written.
    TRY(run_capture(command, kConfigLimit));
  }
  return ok();
}

Result<bool> wp_debug_status_blocking(AppState& state, std::int64_t id) {
  const Project project = TRY(load_one(state, id));
  const ToolCommand command = with_args(TRY(project_wp_cli(state, project)),
                                        {"config", "get", "WP_DEBUG", "--type=constant"});
  const auto captured = run_capture(command, kConfigLimit);
  // Start failures, time-outs and non-zero exits all read as off rather than as an error.
  if (!captured) return false;
  // Only standard output is compared, trimmed: "true\n" gives true, "false" or "0" gives false.
  const std::string_view value = trim_unicode_space(captured->out);
  return value == "true" || value == "1";
}

}  // namespace velnar
