/*
 * Passes the report command's application handle and state to the health report writer.
 */
#include "commands/doctor_commands.hpp"

#include "doctor/health_report.hpp"

namespace velnar {

Result<std::string> write_health_report_command(const CommandContext& context, AppState& state) {
  return write_health_report(context.app, state);
}

}  // namespace velnar
