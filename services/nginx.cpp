#include "services/nginx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/projects.hpp"
#include "app/service_rows.hpp"
#include "app/state.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "app/elevation.hpp"
#include "services/config_sync.hpp"
#include "services/port_grant.hpp"
#include "services/ports.hpp"
#include "services/processes.hpp"
#include "services/readiness.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kService = "Nginx";
constexpr std::chrono::seconds kReadyLimit{10};
constexpr std::chrono::seconds kSignalLimit{10};
constexpr std::chrono::seconds kReloadLimit{5};
constexpr std::chrono::milliseconds kReloadPoll{100};
constexpr std::chrono::seconds kQuitLimit{6};
constexpr std::chrono::milliseconds kQuitPoll{200};
constexpr std::size_t kTailLines = 6;

const InstalledComponent* find_nginx(const std::vector<InstalledComponent>& installed) {
  const auto it = std::find_if(installed.begin(), installed.end(),
                               [](const auto& c) { return c.kind == RuntimeKind::Nginx; });
  return it == installed.end() ? nullptr : &*it;
}

bool serves_https(const ConfigInputs& inputs) {
  return std::any_of(inputs.projects.begin(), inputs.projects.end(),
                     [](const Project& p) { return p.https_enabled; });
}

// The names of the projects served over HTTPS, in name order.
std::vector<std::string> https_projects(const ConfigInputs& inputs) {
  std::vector<std::string> names;
  for (const Project& project : inputs.projects) {
    if (project.https_enabled) names.push_back(project.name);
  }
  return names;
}

// With a project on HTTPS, nginx must be able to listen on the HTTPS port too: another program
// there makes a start fail (nginx would exit) and a reload not apply (nginx keeps the old
// configuration), so both refuse it up front.
Status check_https_port(const PortSnapshot& listeners, const ConfigInputs& inputs) {
  if (!serves_https(inputs)) return ok();
  if (listeners.held_by_app(inputs.https_port)) return ok();
  return port_conflict_error(inputs.https_port, listeners.owners(inputs.https_port));
}

// The ports this start makes nginx listen on.
std::vector<std::uint16_t> listen_ports(const ConfigInputs& inputs) {
  std::vector<std::uint16_t> ports = {inputs.http_port};
  if (serves_https(inputs)) ports.push_back(inputs.https_port);
  return ports;
}

// A port nginx may not listen on without the grant. The web port is a setting, one of 1024 or more
// needs no right; the HTTPS port is not, so the error names the projects that need it.
AppError low_port_error(const ConfigInputs& inputs, std::uint16_t port, std::string reason) {
  if (port != inputs.https_port) return AppError::port_privileged(port, std::move(reason));
  return AppError::https_port_privileged(port, std::move(reason), https_projects(inputs));
}

// A port this user may not bind (below 1024 on Linux) needs nginx's grant: asked for once, here,
// with administrator rights. Refused, nothing starts, and the port is reported as privileged with
// the reason and what can be done instead.
Status check_low_ports(AppState& state, const InstalledComponent& nginx,
                       const ConfigInputs& inputs) {
  const auto port = port_missing_grant(nginx.executable, listen_ports(inputs));
  if (!port) return ok();
  platform::SystemElevationRunner runner(system_elevation_inputs());
  auto granted =
      request_bind_grant(runner, current_executable(), state.paths.home, nginx.executable, *port);
  if (!granted) return fail(low_port_error(inputs, *port, granted.error().message()));
  return ok();
}

std::vector<fs::path> start_logs(AppState& state) {
  return {state.paths.logs / "nginx-error.log", nginx_prefix(state.paths) / "logs" / "error.log"};
}

std::uintmax_t file_size_or_zero(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// What nginx wrote to its error log from `offset` on (all of it when the log got shorter).
std::string log_since(const fs::path& file, std::uintmax_t offset) {
  const auto text = read_text_file(file);
  if (!text) return {};
  if (offset > text->size()) offset = 0;
  return text->substr(offset);
}

bool names_emergency(std::string_view text) {
  return lower_unicode(text).find("[emerg]") != std::string::npos;
}

// A reload on inputs read before and the operation's look at the listeners (reload_nginx below).
Status reload_with(AppState& state, const std::vector<InstalledComponent>& installed,
                   const ConfigInputs& inputs, const PortSnapshot& listeners);

}  // namespace

fs::path nginx_prefix(const Paths& paths) {
  return paths.etc / "nginx";
}

std::vector<std::string> nginx_args(const fs::path& prefix, const std::vector<std::string>& extra,
                                    platform::Target target) {
  std::string prefix_text = to_forward_slashes(prefix, target);
  if (!prefix_text.ends_with('/')) prefix_text += '/';
  std::vector<std::string> args = {"-p", prefix_text, "-c", "conf/nginx.conf"};
  // Before it reads its configuration nginx logs to the path built into it (/var/log/nginx on
  // Debian); ours lies under the prefix.
  if (target == platform::Target::Linux) args.insert(args.end(), {"-e", "logs/error.log"});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

bool old_pids_gone(const std::vector<std::uint32_t>& old_pids,
                   const std::vector<std::uint32_t>& current) {
  return std::none_of(old_pids.begin(), old_pids.end(), [&](std::uint32_t pid) {
    return std::find(current.begin(), current.end(), pid) != current.end();
  });
}

std::vector<std::string> pool_versions(const std::vector<PhpPool>& pools) {
  std::vector<std::string> versions;
  for (const PhpPool& pool : pools)
    versions.push_back(pool.php.version);
  return versions;
}

std::optional<std::uint32_t> nginx_master_pid(AppState& state, const fs::path& prefix) {
  const auto text = read_text_file(nginx_pid_file(prefix));
  if (!text) return std::nullopt;
  const auto pid = parse_pid_file(*text);
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
  auto table = procs_lock(state);
  if (!table) return std::nullopt;
  const int id = static_cast<int>(*pid);
  (*table)->refresh(std::span<const int>(&id, 1), platform::ProcessTable::Memory::Skip);
  const platform::ProcessInfo* process = (*table)->find(id);
  if (process == nullptr || process->exe.empty() ||
      !image_name_matches(process->exe.filename().native(), platform::exe_name("nginx")) ||
      !path_is_within(state.paths.home, process->exe)) {
    return std::nullopt;
  }
  return pid;
}

bool end_orphaned_nginx(AppState& state) {
  if (nginx_master_pid(state, nginx_prefix(state.paths))) return false;
  if (kill_image(state, platform::exe_name("nginx")) == 0) return false;
  log_event(state, EventLevel::Warn, event_source::kNginx, event_code::kServiceKilled,
            std::nullopt);
  return true;
}

Result<std::optional<std::uint16_t>> missing_nginx_grant(
    AppState& state, const std::vector<InstalledComponent>& installed) {
  const InstalledComponent* nginx = find_nginx(installed);
  if (nginx == nullptr) return std::optional<std::uint16_t>();
  return port_missing_grant(nginx->executable,
                            listen_ports(TRY(read_config_inputs(state, installed))));
}

Status start_nginx(AppState& state, const std::vector<InstalledComponent>& installed) {
  const InstalledComponent* nginx = find_nginx(installed);
  if (nginx == nullptr) return fail(AppError::not_installed(std::string(kService)));
  return start_nginx_with(state, installed, TRY(read_config_inputs(state, installed)));
}

Status start_nginx_with(AppState& state, const std::vector<InstalledComponent>& installed,
                        const ConfigInputs& inputs) {
  const InstalledComponent* nginx = find_nginx(installed);
  if (nginx == nullptr) return fail(AppError::not_installed(std::string(kService)));
  const std::uint16_t port = inputs.http_port;
  const fs::path prefix = nginx_prefix(state.paths);
  // One look at the listeners serves the port checks, the pool placement and the question which
  // workers run already.
  PortSnapshot listeners = TRY(take_port_snapshot(state, config_ports(inputs)));
  if (listeners.held_by_app(port) && nginx_master_pid(state, prefix)) {
    return reload_with(state, installed, inputs, listeners);
  }
  // Workers of ours whose master died are a stopped nginx that still holds the port; once they
  // are ended, the machine is looked at again.
  if (end_orphaned_nginx(state)) listeners = TRY(take_port_snapshot(state, config_ports(inputs)));
  if (listeners.held_by_app(port)) return fail(port_still_held_error(kService, port));
  TRY(port_conflict_error(port, listeners.owners(port)));
  TRY(check_https_port(listeners, inputs));
  TRY(check_low_ports(state, *nginx, inputs));

  const std::vector<PhpPool> pools = TRY(sync_config(state, installed, inputs, listeners));
  for (const PhpPool& pool : pools) {
    if (auto started = spawn_php_workers(state, pool.php, pool.ports, listeners); !started) {
      kill_nginx_and_workers(state);
      return started;
    }
  }

  auto child = spawn_hidden(nginx->executable, nginx_args(prefix), prefix);
  if (!child) {
    kill_nginx_and_workers(state);
    return fail(std::move(child).error());
  }
  // The port nginx.conf was just written with, whatever the services row says by now. nginx
  // listens before it writes its pid file, and it runs only once the file names it.
  const int master = child->pid();
  const auto failure = wait_until_ready(
      *child,
      [&] {
        return port_held_by_app(state, port, std::span(&master, 1)) &&
               nginx_master_pid(state, prefix).has_value();
      },
      kReadyLimit);
  if (failure) {
    kill_nginx_and_workers(state);
    return fail(log_tail_message(kService, *failure, start_logs(state)));
  }
  std::string versions;
  for (const std::string& version : pool_versions(pools))
    versions += (versions.empty() ? "" : ", ") + version;
  log_event(state, EventLevel::Info, event_source::kNginx, event_code::kServiceStarted,
            fmt::format("{} \u00B7 PHP {}", nginx->version, versions));
  child->release();
  return ok();
}

namespace {

Status reload_with(AppState& state, const std::vector<InstalledComponent>& installed,
                   const ConfigInputs& inputs, const PortSnapshot& listeners) {
  const InstalledComponent* nginx = find_nginx(installed);
  if (nginx == nullptr || inputs.active == nullptr) return ok();
  const std::vector<PhpPool> pools = TRY(sync_config(state, installed, inputs, listeners));
  const fs::path prefix = nginx_prefix(state.paths);
  // Not running (no master, even if a dead master's workers hold the port): the next start reads
  // the new files.
  if (!listeners.held_by_app(inputs.http_port) || !nginx_master_pid(state, prefix)) return ok();
  TRY(check_https_port(listeners, inputs));
  // A new port the running master had no right to when it started (HTTPS switched on while nginx
  // runs on a high web port) stays out of its reach: the signal would only make it log the refused
  // bind. The grant is asked for when nginx starts.
  std::vector<std::uint16_t> new_ports;
  for (const std::uint16_t port : listen_ports(inputs)) {
    if (!listeners.held_by_app(port)) new_ports.push_back(port);
  }
  if (const auto port = port_missing_grant(nginx->executable, new_ports)) {
    return fail(low_port_error(
        inputs, *port, "çalışan Nginx bu izinle başlatılmadı, yeniden başlatılınca izin istenir"));
  }
  for (const PhpPool& pool : pools)
    TRY(spawn_php_workers(state, pool.php, pool.ports, listeners));

  const std::vector<platform::ProcessRef> old_workers = nginx_workers(state, prefix);
  std::vector<std::uint32_t> old_pids;
  for (const platform::ProcessRef& worker : old_workers)
    old_pids.push_back(static_cast<std::uint32_t>(worker.pid));
  // Pinned before the signal: the wait below wakes as they end instead of asking in turns.
  platform::ProcessWatch old_watch(old_workers);
  const fs::path error_log = state.paths.logs / "nginx-error.log";
  const std::uintmax_t log_offset = file_size_or_zero(error_log);
  const std::string output =
      TRY(run_tool_logged(nginx->executable, nginx_args(prefix, {"-s", "reload"}), prefix,
                          kSignalLimit, state.paths.logs));
  const std::string lower = lower_unicode(output);
  if (lower.find("[emerg]") != std::string::npos || lower.find("[error]") != std::string::npos) {
    return fail(
        AppError::service_failed(std::string(kService), join_last_lines(output, kTailLines)));
  }

  const auto deadline = std::chrono::steady_clock::now() + kReloadLimit;
  (void)old_watch.wait_until_ended(deadline);
  const bool replaced = wait_until(
      [&] {
        const std::vector<std::uint32_t> current = nginx_pids(state, prefix);
        return !current.empty() && old_pids_gone(old_pids, current);
      },
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
      kReloadPoll);
  // Old workers may still finish long requests; but when nginx could not load the new
  // configuration (a port it cannot listen on, a certificate it cannot read) it says so in its
  // error log and goes on with the old one.
  if (!replaced) {
    const std::string written = log_since(error_log, log_offset);
    if (names_emergency(written)) {
      return fail(
          AppError::service_failed(std::string(kService), join_last_lines(written, kTailLines)));
    }
  }
  log_event(state, EventLevel::Info, event_source::kNginx, event_code::kNginxReloaded,
            std::nullopt);
  return ok();
}

}  // namespace

Status reload_nginx(AppState& state, const std::vector<InstalledComponent>& installed,
                    RunningWorkers workers) {
  // Nothing to serve yet; decided without a database read.
  if (find_nginx(installed) == nullptr || installed_php_versions(installed).empty()) return ok();
  const ConfigInputs inputs = TRY(read_config_inputs(state, installed));
  if (inputs.active == nullptr) return ok();
  // Workers that run carry the old php.ini: they end before the regeneration starts new ones,
  // also while nginx is stopped (the next start would adopt them as they are). The look at the
  // listeners is taken after the kill.
  if (workers == RunningWorkers::Replace) kill_image(state, platform::exe_name("php-cgi"));
  return reload_with(state, installed, inputs,
                     TRY(take_port_snapshot(state, config_ports(inputs))));
}

Status stop_nginx(AppState& state, const std::vector<InstalledComponent>& installed) {
  const std::uint16_t port = TRY(service_port(state, ServiceId::Nginx));
  const fs::path prefix = nginx_prefix(state.paths);
  const InstalledComponent* nginx = find_nginx(installed);
  const std::optional<std::uint32_t> master = nginx_master_pid(state, prefix);
  if (nginx != nullptr && master) {
    (void)run_tool_logged(nginx->executable, nginx_args(prefix, {"-s", "quit"}), prefix,
                          kSignalLimit, state.paths.logs);
  }
  // The master holds the port until it is gone: its descriptors answer the question.
  const int holder = master ? static_cast<int>(*master) : 0;
  const auto likely = master ? std::span(&holder, 1) : std::span<const int>();
  (void)wait_until([&] { return !port_held_by_app(state, port, likely); }, kQuitLimit, kQuitPoll);
  kill_nginx_and_workers(state);
  if (port_held_by_app(state, port)) return fail(port_still_held_error(kService, port));
  // A killed master leaves its pid file behind; a later process could get that id.
  if (!nginx_master_pid(state, prefix)) {
    std::error_code ec;
    fs::remove(nginx_pid_file(prefix), ec);
  }
  log_event(state, EventLevel::Info, event_source::kNginx, event_code::kServiceStopped,
            std::nullopt);
  return ok();
}

}  // namespace velnar
