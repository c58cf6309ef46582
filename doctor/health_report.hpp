#pragma once
// The health report: a fresh doctor run written into a Markdown file under the data folder's
// "reports", opened at once with the program the desktop associates with Markdown. The text is
// built whole in memory and written in one go, so a report is never half-written.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "doctor/doctor.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

// What the report says besides the doctor's own report.
struct ReportHeader {
  std::string_view version;
  std::string_view date;
  std::filesystem::path home;
};

// The report's text. Check details have "|" as "/" and line breaks as blanks, so the table stays
// one row per check; a finding's line is masked (redact_secrets) and fenced with more grave
// accents than it holds in a row.
std::string render_health_report(const ReportHeader& header, const DoctorReport& report,
                                 std::span<const InstalledComponent> components);

// "saglik-raporu-{stamp}.md".
std::string health_report_name(std::string_view stamp);

// The command write_health_report: runs the doctor, writes <appData>/reports/saglik-raporu-
// {stamp}.md (Io when the folder or the file cannot be written), asks the shell to open it (a
// failure to open is ignored) and answers the file's path.
[[nodiscard]] Result<std::string> write_health_report(const platform::AppHandle& app,
                                                      AppState& state);

}  // namespace velnar
