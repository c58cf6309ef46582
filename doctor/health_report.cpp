/*
 * Writes the doctor's report as a Markdown file. write_health_report runs the doctor, lists the
 * installed components, renders the text with render_health_report and writes it under the data
 * folder's "reports", named by a local timestamp. render_health_report puts together a header, a
 * table of checks, one section per log finding and a list of components. The helpers in the
 * unnamed namespace keep each check's detail inside its table cell and each finding's line inside
 * its code fence.
 */
#include "doctor/health_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/text_file.hpp"
#include "app/version.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// Names the severity as the enum member is spelled, unlike the lower-case texts of
// EnumTexts<Severity>; a value outside the four members falls through to "Ok".
std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::Ok:
      return "Ok";
    case Severity::Info:
      return "Info";
    case Severity::Warn:
      return "Warn";
    case Severity::Error:
      return "Error";
  }
  return "Ok";
}

// The kind's member name for the component list; a value outside the five members gives an empty
// name.
std::string_view kind_name(RuntimeKind kind) {
  switch (kind) {
    case RuntimeKind::Nginx:
      return "Nginx";
    case RuntimeKind::Apache:
      return "Apache";
    case RuntimeKind::Mariadb:
      return "Mariadb";
    case RuntimeKind::Php:
      return "Php";
    case RuntimeKind::Node:
      return "Node";
  }
  return "";
}

// A table cell: a vertical bar would end the cell and a line break the row (a failed PHP probe
// carries up to twelve lines of output).
std::string table_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '|') {
      out += '/';
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // CR LF is one break.
    } else if (c == '\r' || c == '\n') {
      // A lone CR or LF becomes one blank, and the CR of a CR LF is dropped above, so "a\r\nb"
      // gives "a b", not "a  b".
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Three grave accents, or one more than the longest run in the text: a fence the text cannot
// close early.
std::string fence_for(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    // The current run of grave accents, reset by any other character; e.g. "a``b````" ends with
    // longest 4 and so gets a fence of five.
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // A run shorter than three cannot close a three-accent fence, so three is enough then; a longest
  // run of exactly 3 needs 4.
  return std::string(longest >= 3 ? longest + 1 : 3, '`');
}

}  // namespace

std::string render_health_report(const ReportHeader& header, const DoctorReport& report,
                                 std::span<const InstalledComponent> components) {
  std::string out = fmt::format(
      "# Velnar sağlık raporu\n\n- Sürüm: {}\n- Tarih: {}\n- Bileşen dizini: {}", header.version,
      header.date, path_text(header.home));
  out += "\n\n## Kontroller\n\n| Kontrol | Durum | Ayrıntı |\n|---|---|---|\n";
  for (const Check& item : report.checks) {
    out += fmt::format("| {} | {} | {} |\n", item.id, severity_name(item.severity),
                       table_cell(item.detail));
  }
  out += "\n## Günlük bulguları\n\n";
  if (report.findings.empty()) out += "Bilinen bir hata kalıbı bulunmadı.\n";
  for (const Finding& finding : report.findings) {
    // The line is masked before its fence is chosen, so the fence is measured on the text that is
    // actually written.
    const std::string line = redact_secrets(finding.line);
    const std::string fence = fence_for(line);
    out += fmt::format("### {} ({}, {} kez)\n\n{}\n\n**Öneri:** {}\n\n`{}`\n\n{}\n{}\n{}\n\n",
                       finding.title, severity_name(finding.severity), finding.count,
                       finding.explanation, finding.fix, path_text(finding.log), fence, line,
                       fence);
  }
  out += "\n## Bileşenler\n\n";
  for (const InstalledComponent& component : components)
    out += fmt::format("- {} {}\n", kind_name(component.kind), component.version);
  return out;
}

std::string health_report_name(std::string_view stamp) {
  return fmt::format("saglik-raporu-{}.md", stamp);
}

Result<std::string> write_health_report(const platform::AppHandle& app, AppState& state) {
  // A failed doctor run (only an unreadable rule set) ends the command before any folder or file
  // is touched.
  const DoctorReport report = TRY(doctor_run(state));
  const fs::path folder = state.paths.app_data / "reports";
  std::error_code ec;
  // create_directories reports no error for a folder that already exists; only a real failure to
  // create it becomes Io naming the folder.
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::io(ec, folder));
  const fs::path file = folder / health_report_name(local_timestamp(state));
  const std::string date = local_timestamp(state);
  const std::vector<InstalledComponent> components = list_installed_components(state.paths.bin);
  const std::string text = render_health_report(
      {.version = app_version(), .date = date, .home = state.paths.home}, report, components);
  // A report of the same second is replaced; no backup of it is kept.
  TRY(write_if_changed(file, text, WriteSpec{.backup_suffix = ""}));
  // The outcome of opening is discarded: the file is already written and its path is returned
  // either way.
  [[maybe_unused]] const auto opened = app.open_path(file);
  return path_text(file);
}

}  // namespace velnar
