#pragma once
// The doctor: one run probes the installation afresh (home path, components, the PHP runtime, the
// servers' ports, the hosts file, the local authority, other stacks, free disk space), scans the
// logs against the built-in rules and returns everything as one report. The core sends
// language-independent check ids, severities and actions; the interface words them.
//
// The checks are split into the probe (which touches the machine) and the rule (a pure function of
// what the probe saw), so every rule is tested on hand-built inputs. The two Windows checks, the
// Visual C++ runtime and Defender, are not produced on Linux, where there is nothing to examine;
// their rules stay and are tested with Windows inputs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "app/program_search.hpp"
#include "app/projects.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "components/tool_command.hpp"
#include "doctor/log_rules.hpp"
#include "projects/ca_trust.hpp"
#include "services/other_stacks.hpp"
#include "services/status.hpp"
#include "tools/runner.hpp"

namespace velnar {

struct Check {
  std::string id;
  Severity severity = Severity::Ok;
  std::string detail;
  std::optional<std::string> action;

  friend bool operator==(const Check&, const Check&) = default;
};

struct DoctorReport {
  std::vector<Check> checks;
  std::vector<Finding> findings;
  Severity worst = Severity::Ok;
};

// The highest severity of all checks and findings; ok when there are none.
Severity worst_severity(std::span<const Check> checks, std::span<const Finding> findings);

// Windows: both runtime libraries under %SystemRoot% (C:\Windows when unset)\System32 must be
// regular files (`is_file` follows links); the second is looked at only when the first is there.
Check vc_runtime_check(const EnvLookup& env, const FileProbe& is_file);

// Warn when the home folder's path holds anything outside ASCII.
Check home_path_check(const std::filesystem::path& home);

// Whether a build of nginx, PHP and MariaDB is installed; warn with the missing ones named.
Check components_check(const std::vector<InstalledComponent>& installed);

// `php -v` of the runtime, in its folder, with the tool environment.
ToolCommand php_probe_command(const Paths& paths, const InstalledComponent& php);
// Ok with the first line of the probe's output, or error with the failure's text.
Check php_cli_check(const Result<CapturedOutput>& probe);

// One check per status (port_http for nginx, port_db otherwise), then port_https when a foreign
// program holds nginx's HTTPS port; `https_in_use` is asked only then.
std::vector<Check> port_checks(std::span<const ServiceStatus> statuses,
                               const std::function<bool()>& https_in_use);

// Every project's domain must be in the hosts file's block, byte for byte. `text` is the file's
// text or the failure to read it.
Check hosts_check(const std::filesystem::path& hosts, const Result<std::string>& text,
                  std::span<const Project> projects);
// The hosts file whole as UTF-8 text: Io with the system's text when it cannot be read, and with
// "stream did not contain valid UTF-8" when it is no UTF-8.
[[nodiscard]] Result<std::string> read_hosts_for_check(const std::filesystem::path& hosts);

// Only when a project has HTTPS on: whether the local authority is trusted.
std::optional<Check> ca_check(std::span<const Project> projects,
                              const std::function<CaStatus()>& read_status);

// Warn naming the other stacks that run; none when none runs.
std::optional<Check> other_servers_check(std::span<const OtherServer> servers);

// The bytes free to this user on the drive of the home folder (its first existing ancestor);
// none when they cannot be read.
std::optional<std::uint64_t> free_bytes_at(const std::filesystem::path& home);
// "{:.1} GB", warn below 2 GiB (the unrounded value).
std::optional<Check> disk_check(std::optional<std::uint64_t> free_bytes);

// Windows: PowerShell asked whether Defender's real-time protection is on.
ToolCommand defender_command(const std::filesystem::path& temp_dir);
// Info with the home folder when the probe printed "True"; none for anything else.
std::optional<Check> defender_check(const Result<CapturedOutput>& probe,
                                    const std::filesystem::path& home);

// The whole run. The only failure is a built-in rule set that cannot be read, which the shipped
// text never gives.
[[nodiscard]] Result<DoctorReport> doctor_run(AppState& state);

// {checks: [{id, severity, detail, action}], findings: [{rule, severity, title, explanation, fix,
// log, line, count}], worst}; action null when absent.
nlohmann::ordered_json serialize_doctor_report(const DoctorReport& report);

// The command run_doctor.
[[nodiscard]] Result<nlohmann::ordered_json> run_doctor(AppState& state);

}  // namespace velnar
