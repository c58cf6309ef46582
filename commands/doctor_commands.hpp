#pragma once
// The doctor screen's commands. The work is in doctor/.

#include <string>

#include "app/error.hpp"
#include "app/state.hpp"
#include "commands/command.hpp"

namespace velnar {

// write_health_report: the report file's path; the file is opened with its program.
[[nodiscard]] Result<std::string> write_health_report_command(const CommandContext& context,
                                                              AppState& state);

}  // namespace velnar
