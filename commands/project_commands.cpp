/*
 * Project commands that run the blocking work from projects/ and then refresh the tray through the
 * application handle. For add and create, a created project is turned into JSON for the reply.
 */
#include "commands/project_commands.hpp"

#include <nlohmann/json.hpp>

#include "desktop/tray_refresh.hpp"
#include "projects/project_open.hpp"

namespace velnar {

Result<nlohmann::ordered_json> add_project(const CommandContext& context, AppState& state,
                                           const AddRequest& request) {
  auto created = add_project_blocking(state, request);
  // The refresh runs before the result is checked, so it happens on failure too.
  refresh_tray_state(context.app);
  if (!created) return fail(std::move(created).error());
  return serialize_project_created(*created);
}

Result<std::optional<std::string>> remove_project(const CommandContext& context, AppState& state,
                                                  std::int64_t id) {
  // The removal's result, including its error, is returned unchanged after the refresh.
  auto removed = remove_project_blocking(state, id);
  refresh_tray_state(context.app);
  return removed;
}

Result<nlohmann::ordered_json> create_project(const CommandContext& context,
                                              const CreateRequest& request,
                                              const std::string& task_id) {
  AppState& state = context.app.state<AppState>();
  // The sink captures context and task_id by reference, so it is valid only while
  // create_project_blocking runs.
  const LineSink sink = [&](std::string_view line) {
    emit_task_output(context.app, task_id, line);
  };
  auto created = create_project_blocking(state, sink, request);
  refresh_tray_state(context.app);
  if (!created) return fail(std::move(created).error());
  return serialize_project_created(*created);
}

Status open_project(const CommandContext& context, AppState& state, std::int64_t id,
                    const std::string& target) {
  return open_project_blocking(state, context.app, id, target);
}

}  // namespace velnar
