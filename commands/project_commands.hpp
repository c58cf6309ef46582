#pragma once
// The project commands whose bodies need more than the state: the application handle for the
// tray's refresh after adding and removing, and for the opener.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/error.hpp"
#include "app/state.hpp"
#include "commands/command.hpp"
#include "projects/creation.hpp"
#include "projects/project_registry.hpp"

namespace velnar {

// add_project and remove_project refresh the tray after their work, whatever its outcome.
[[nodiscard]] Result<nlohmann::ordered_json> add_project(const CommandContext& context,
                                                         AppState& state,
                                                         const AddRequest& request);
[[nodiscard]] Result<std::optional<std::string>> remove_project(const CommandContext& context,
                                                                AppState& state, std::int64_t id);
// create_project: the lines of the run go out as task output for `task_id`; the tray is refreshed
// after every run. The state comes from the application handle.
[[nodiscard]] Result<nlohmann::ordered_json> create_project(const CommandContext& context,
                                                            const CreateRequest& request,
                                                            const std::string& task_id);
[[nodiscard]] Status open_project(const CommandContext& context, AppState& state, std::int64_t id,
                                  const std::string& target);

}  // namespace velnar
