/*
 * Builds the diagnostic report. Each check function turns one probe's result into a Check with an
 * id, severity, detail text and optional action key. doctor_run calls them in a fixed order and
 * feeds in the real probes: files, processes, service status, the hosts file and disk space.
 * Probing is kept apart from judging, so the judging functions take plain inputs such as a
 * captured output or a lookup function. Log findings from scan_logs join the checks,
 * worst_severity takes the highest severity over both lists, and serialize_doctor_report writes
 * the result as ordered JSON.
 */
#include "doctor/doctor.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/path_text.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "components/tool_env.hpp"
#include "platform/target.hpp"
#include "projects/hosts.hpp"
#include "services/ports.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// Limits passed to run_capture: 20 s for the PHP version probe and 15 s for the real-time
// protection query.
constexpr std::chrono::seconds kPhpProbeLimit{20};
constexpr std::chrono::seconds kDefenderProbeLimit{15};
// Free space below 2 GiB (2 × 2^30 bytes) is a warning.
constexpr double kLowDiskGib = 2.0;

constexpr std::string_view kVcMissing = "vcruntime140.dll / vcruntime140_1.dll bulunamadı";
constexpr std::string_view kAllComponents = "Nginx, PHP, MariaDB";
// Error text used when the hosts file is not valid UTF-8.
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The id and the action view are copied into owned strings; an absent action stays none.
Check check(std::string_view id, Severity severity, std::string detail,
            std::optional<std::string_view> action = std::nullopt) {
  return Check{.id = std::string(id),
               .severity = severity,
               .detail = std::move(detail),
               .action = action ? std::optional<std::string>(*action) : std::nullopt};
}

std::string join(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ", "));
}

// "{port} · {name} (PID {pid})", "?" for an owner without a name.
std::string owner_detail(std::uint16_t port, const PortOwner& owner) {
  return fmt::format("{} \u00B7 {} (PID {})", port, owner.name.value_or("?"), owner.pid);
}

// The first owner whose kind is not Velnar, or null when every owner is Velnar's or the list is
// empty.
const PortOwner* first_foreign(std::span<const PortOwner> owners) {
  const auto it = std::find_if(owners.begin(), owners.end(),
                               [](const PortOwner& owner) { return owner.kind != OwnerKind::Velnar; });
  return it == owners.end() ? nullptr : &*it;
}

// Order of cases: a conflict with a foreign owner reports that owner, a blocked port reports just
// the number, then a bind error is reported. A conflict with no foreign owner in the list falls
// through to the later cases and may end as Ok.
Check main_port_check(const ServiceStatus& status) {
  // Any service that is not the web server is reported as port_db.
  const std::string_view id = status.id == ServiceId::Nginx ? "port_http" : "port_db";
  const PortOwner* foreign = first_foreign(status.owners);
  if (status.state == ServiceState::PortConflict && foreign != nullptr) {
    return check(id, Severity::Error, owner_detail(status.port, *foreign), "settings_ports");
  }
  if (status.state == ServiceState::PortBlocked) {
    return check(id, Severity::Error, std::to_string(status.port), "settings_ports");
  }
  // Linux: nobody holds the port, but it lies below 1024 and the server may not bind it (nginx
  // without its grant). Not another program's doing, so the text says what is missing.
  if (status.port_error) {
    return check(id, Severity::Error, status.port_error->message(), "settings_ports");
  }
  return check(id, Severity::Ok, std::to_string(status.port));
}

bool any_https(std::span<const Project> projects) {
  return std::any_of(projects.begin(), projects.end(),
                     [](const Project& project) { return project.https_enabled; });
}

}  // namespace

// Relies on the ordering of Severity, with Ok taken as the lowest. With both lists empty the
// result is Ok.
Severity worst_severity(std::span<const Check> checks, std::span<const Finding> findings) {
  Severity worst = Severity::Ok;
  for (const Check& item : checks)
    worst = std::max(worst, item.severity);
  for (const Finding& item : findings)
    worst = std::max(worst, item.severity);
  return worst;
}

// Both runtime libraries must exist under System32, and SystemRoot falls back to C:\Windows when
// unset. On success the detail is the first library's path.
Check vc_runtime_check(const EnvLookup& env, const FileProbe& is_file) {
  const std::string root = env("SystemRoot").value_or("C:\\Windows");
  const std::string first = windows_join(root, "System32\\vcruntime140.dll");
  if (is_file(first) && is_file(windows_join(root, "System32\\vcruntime140_1.dll"))) {
    return check("vc_runtime", Severity::Ok, first);
  }
  return check("vc_runtime", Severity::Error, std::string(kVcMissing), "open_vc_download");
}

// Any byte of 0x80 or above, meaning any non-ASCII character in the UTF-8 text, gives a warning.
// The path text is the detail in both cases.
Check home_path_check(const fs::path& home) {
  std::string text = path_text(home);
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return check("home_path", ascii ? Severity::Ok : Severity::Warn, std::move(text));
}

// Lists each missing runtime by its shown name. For example, with only PHP absent the result is
// Warn with detail "PHP" and the install action.
Check components_check(const std::vector<InstalledComponent>& installed) {
  struct Wanted {
    RuntimeKind kind;
    std::string_view shown;
  };
  constexpr Wanted kWanted[] = {
      {RuntimeKind::Nginx, "Nginx"}, {RuntimeKind::Php, "PHP"}, {RuntimeKind::Mariadb, "MariaDB"}};
  std::vector<std::string> missing;
  for (const Wanted& wanted : kWanted) {
    if (first_installed(installed, wanted.kind) == nullptr) missing.emplace_back(wanted.shown);
  }
  if (missing.empty()) return check("components", Severity::Ok, std::string(kAllComponents));
  return check("components", Severity::Warn, join(missing), "install");
}

// Runs the active PHP's command-line executable with -v, in that PHP's own folder and with the
// tool environment built for it.
ToolCommand php_probe_command(const Paths& paths, const InstalledComponent& php) {
  return ToolCommand{.program = runtime_cli_info(paths, php).executable.string(),
                     .args = {"-v"},
                     .cwd = php.dir,
                     .env = tool_environment(paths, &php, nullptr)};
}

// A failed probe is an error carrying the failure text. Otherwise the detail is the first line
// without a trailing carriage return: "PHP 8.3.1 (cli)\r\nCopyright" gives "PHP 8.3.1 (cli)".
// Output with no newline is kept whole.
Check php_cli_check(const Result<CapturedOutput>& probe) {
  if (!probe) return check("php_cli", Severity::Error, probe.error().message());
  std::string_view line = probe->text;
  if (const std::size_t end = line.find('\n'); end != std::string_view::npos) {
    line = line.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return check("php_cli", Severity::Ok, std::string(line));
}

// One check per service status. A port_https check follows only when the web server has an SSL
// port held by a foreign owner, and only then is https_in_use called. The check is an error when
// some project uses https and info otherwise.
std::vector<Check> port_checks(std::span<const ServiceStatus> statuses,
                               const std::function<bool()>& https_in_use) {
  std::vector<Check> out;
  for (const ServiceStatus& status : statuses)
    out.push_back(main_port_check(status));
  const auto web = std::find_if(statuses.begin(), statuses.end(),
                                [](const ServiceStatus& s) { return s.id == ServiceId::Nginx; });
  if (web == statuses.end() || !web->ssl_port) return out;
  const PortOwner* foreign = first_foreign(web->ssl_owners);
  if (foreign == nullptr) return out;
  out.push_back(check("port_https", https_in_use() ? Severity::Error : Severity::Info,
                      owner_detail(*web->ssl_port, *foreign), "settings_ports"));
  return out;
}

// Errors from read_text_file pass through unchanged; text that is not UTF-8 fails with the fixed
// message.
Result<std::string> read_hosts_for_check(const fs::path& hosts) {
  std::string text = TRY(read_text_file(hosts));
  if (!is_valid_utf8(text)) return fail(AppError::io_text(std::string(kNotUtf8)));
  return text;
}

Check hosts_check(const fs::path& hosts, const Result<std::string>& text,
                  std::span<const Project> projects) {
  // For an I/O failure the system error's message is preferred, then the cause's own text. Any
  // other error gives its message. Each is prefixed with the hosts path.
  if (!text) {
    const IoCause* cause = text.error().io_cause();
    const std::string reason =
        cause == nullptr ? text.error().message()
                         : (cause->code ? cause->code.message() : cause->message);
    return check("hosts", Severity::Error, fmt::format("{}: {}", path_text(hosts), reason));
  }
  // Every project domain that is not among the names parse_hosts_block returns is listed as
  // missing. With no projects the check is Ok with a count of 0.
  const std::vector<std::string> names = parse_hosts_block(*text);
  std::vector<std::string> missing;
  for (const Project& project : projects) {
    if (std::find(names.begin(), names.end(), project.domain) == names.end())
      missing.push_back(project.domain);
  }
  if (missing.empty()) {
    return check("hosts", Severity::Ok, fmt::format("{} alan adı", projects.size()));
  }
  return check("hosts", Severity::Warn, join(missing), "sync_hosts");
}

// No check at all when no project uses https, and read_status is called only otherwise. A trusted
// authority shows its thumbprint, or an empty detail when it has none.
std::optional<Check> ca_check(std::span<const Project> projects,
                              const std::function<CaStatus()>& read_status) {
  if (!any_https(projects)) return std::nullopt;
  const CaStatus status = read_status();
  if (status.trusted) return check("ca", Severity::Ok, status.thumbprint.value_or(""));
  return check("ca", Severity::Warn, path_text(status.path), "trust_ca");
}

// Collects the ids of the running servers only; with none running there is no check.
std::optional<Check> other_servers_check(std::span<const OtherServer> servers) {
  std::vector<std::string> running;
  for (const OtherServer& server : servers) {
    if (server.running) running.push_back(server.id);
  }
  if (running.empty()) return std::nullopt;
  return check("other_servers", Severity::Warn, join(running));
}

// Walks up from home to the nearest path that exists and measures the free space there, so a home
// not yet created is measured at its parent. symlink_status means a dangling link also counts as
// existing. Reaching the root with nothing found, or a failing space query, gives none.
std::optional<std::uint64_t> free_bytes_at(const fs::path& home) {
  fs::path at = home;
  while (true) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(at, ec);
    if (!ec && fs::exists(status)) break;
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
  std::error_code ec;
  const fs::space_info space = fs::space(at, ec);
  if (ec) return std::nullopt;
  return space.available;
}

std::optional<Check> disk_check(std::optional<std::uint64_t> free_bytes) {
  if (!free_bytes) return std::nullopt;
  // ldexp(1, -30) is 2^-30, so bytes become GiB. For example, 1,610,612,736 bytes is 1.5, shown as
  // "1.5 GB", and is a warning.
  const double gib = static_cast<double>(*free_bytes) * std::ldexp(1.0, -30);
  return check("disk", gib < kLowDiskGib ? Severity::Warn : Severity::Ok,
               fmt::format("{:.1f} GB", gib));
}

// The query runs in the temp directory with no extra environment and prints True when real-time
// protection is on.
ToolCommand defender_command(const fs::path& temp_dir) {
  return with_args(ToolCommand{.program = "powershell.exe", .args = {}, .cwd = temp_dir, .env = {}},
                   {"-NoProfile", "-NonInteractive", "-Command",
                    "(Get-MpComputerStatus).RealTimeProtectionEnabled"});
}

std::optional<Check> defender_check(const Result<CapturedOutput>& probe, const fs::path& home) {
  // Only a successful probe whose trimmed output is exactly True yields an info check naming home.
  // A failed probe or any other output gives none.
  if (!probe || trim_unicode_space(probe->text) != "True") return std::nullopt;
  return check("defender", Severity::Info, path_text(home));
}

// Each probe's failure is folded into its check or skips that check; only scan_logs can make the
// whole run fail.
Result<DoctorReport> doctor_run(AppState& state) {
  const Paths& paths = state.paths;
  // Both Windows-only checks are skipped on other targets.
  constexpr bool kWindows = platform::kTarget == platform::Target::Windows;
  std::vector<Check> checks;
  if (kWindows) {
    checks.push_back(vc_runtime_check(process_env, [](const std::string& candidate) {
      std::error_code ec;
      return fs::is_regular_file(candidate, ec);
    }));
  }
  checks.push_back(home_path_check(paths.home));
  const std::vector<InstalledComponent> installed = list_installed_components(paths.bin);
  checks.push_back(components_check(installed));
  // The PHP check runs only when an active PHP is found among the installed components.
  if (const InstalledComponent* php = active_php(state, installed)) {
    checks.push_back(php_cli_check(run_capture(php_probe_command(paths, *php), kPhpProbeLimit)));
  }
  if (auto snapshot = collect_service_status(state)) {
    // Projects are loaded here only when a foreign owner holds the SSL port. A load failure counts
    // as no https.
    for (Check& item : port_checks(snapshot->services, [&] {
           const auto projects = load_projects(state);
           return projects && any_https(*projects);
         }))
      checks.push_back(std::move(item));
  }

  // A load failure gives an empty list, so the hosts check reports Ok with 0 and the CA check is
  // left out.
  const std::vector<Project> projects = load_projects(state).value_or(std::vector<Project>{});
  const fs::path hosts = hosts_file_path();
  checks.push_back(hosts_check(hosts, read_hosts_for_check(hosts), projects));
  if (auto item = ca_check(projects, [&] { return read_ca_status(paths.etc); }))
    checks.push_back(std::move(*item));

  if (auto item = other_servers_check(detect_other_stacks())) checks.push_back(std::move(*item));

  if (auto item = disk_check(free_bytes_at(paths.home))) checks.push_back(std::move(*item));
  if (kWindows) {
    std::error_code ec;
    const auto probe = run_capture(defender_command(fs::temp_directory_path(ec)), kDefenderProbeLimit);
    if (auto item = defender_check(probe, paths.home)) checks.push_back(std::move(*item));
  }

  DoctorReport report;
  // Log findings are scanned after all checks have run, against the same project list.
  report.findings = TRY(scan_logs(paths.logs, projects));
  report.checks = std::move(checks);
  report.worst = worst_severity(report.checks, report.findings);
  return report;
}

// An absent action becomes null, and severities are written as their text names.
nlohmann::ordered_json serialize_doctor_report(const DoctorReport& report) {
  using Json = nlohmann::ordered_json;
  Json checks = Json::array();
  for (const Check& item : report.checks) {
    checks.push_back(Json{{"id", item.id},
                          {"severity", std::string(enum_text(item.severity))},
                          {"detail", item.detail},
                          {"action", item.action ? Json(*item.action) : Json(nullptr)}});
  }
  Json findings = Json::array();
  for (const Finding& item : report.findings) {
    findings.push_back(Json{{"rule", item.rule},
                            {"severity", std::string(enum_text(item.severity))},
                            {"title", item.title},
                            {"explanation", item.explanation},
                            {"fix", item.fix},
                            {"log", path_text(item.log)},
                            {"line", item.line},
                            {"count", item.count}});
  }
  return Json{{"checks", std::move(checks)},
              {"findings", std::move(findings)},
              {"worst", std::string(enum_text(report.worst))}};
}

Result<nlohmann::ordered_json> run_doctor(AppState& state) {
  return serialize_doctor_report(TRY(doctor_run(state)));
}

}  // namespace velnar
