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
#include "services/config_sync.hpp"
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

bool held_by_us(const std::vector<PortOwner>& owners) {
  return std::any_of(owners.begin(), owners.end(),
                     [](const PortOwner& o) { return o.kind == OwnerKind::Velnar; });
}

// With a project on HTTPS, nginx must be able to listen on the HTTPS port too: another program
// there makes a start fail (nginx would exit) and a reload not apply (nginx keeps the old
// configuration), so both refuse it up front.
Status check_https_port(AppState& state, const ConfigInputs& inputs) {
  if (std::none_of(inputs.projects.begin(), inputs.projects.end(),
                   [](const Project& p) { return p.https_enabled; })) {
    return ok();
  }
  const std::vector<PortOwner> owners = TRY(port_owners(state, inputs.https_port));
  if (held_by_us(owners)) return ok();
  return port_conflict_error(inputs.https_port, owners);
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

// A reload on inputs read before (reload_nginx below).
Status reload_with(AppState& state, const std::vector<InstalledComponent>& installed,
                   const ConfigInputs& inputs, RunningWorkers workers);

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
  (*table)->refresh(std::span<const int>(&id, 1));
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
  std::vector<PortOwner> owners = TRY(port_owners(state, port));
  if (held_by_us(owners) && nginx_master_pid(state, prefix)) {
    return reload_with(state, installed, inputs, RunningWorkers::Keep);
  }
  // Workers of ours whose master died are a stopped nginx that still holds the port.
  if (end_orphaned_nginx(state)) owners = TRY(port_owners(state, port));
  if (held_by_us(owners)) return fail(port_still_held_error(kService, port));
  TRY(port_conflict_error(port, owners));
  TRY(check_https_port(state, inputs));

  const std::vector<PhpPool> pools = TRY(sync_config(state, installed, inputs));
  for (const PhpPool& pool : pools) {
    if (auto started = spawn_php_workers(state, pool.php, pool.ports); !started) {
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
  const auto failure = wait_until_ready(
      *child,
      [&] { return port_held_by_app(state, port) && nginx_master_pid(state, prefix).has_value(); },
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
                   const ConfigInputs& inputs, RunningWorkers workers) {
  const InstalledComponent* nginx = find_nginx(installed);
  if (nginx == nullptr || inputs.active == nullptr) return ok();
  const std::uint16_t port = inputs.http_port;
  // Workers that run carry the old php.ini: they end before the regeneration starts new ones.
  // Also while nginx is stopped: the next start would adopt them as they are.
  if (workers == RunningWorkers::Replace) kill_image(state, platform::exe_name("php-cgi"));
  const std::vector<PhpPool> pools = TRY(sync_config(state, installed, inputs));
  const fs::path prefix = nginx_prefix(state.paths);
  // Not running (no master, even if a dead master's workers hold the port): the next start reads
  // the new files.
  if (!port_held_by_app(state, port) || !nginx_master_pid(state, prefix)) return ok();
  TRY(check_https_port(state, inputs));
  for (const PhpPool& pool : pools)
    TRY(spawn_php_workers(state, pool.php, pool.ports));

  const std::vector<std::uint32_t> old_workers = nginx_pids(state, prefix);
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

  const bool replaced = wait_until(
      [&] {
        const std::vector<std::uint32_t> current = nginx_pids(state, prefix);
        return !current.empty() && old_pids_gone(old_workers, current);
      },
      kReloadLimit, kReloadPoll);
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
  return reload_with(state, installed, TRY(read_config_inputs(state, installed)), workers);
}

Status stop_nginx(AppState& state, const std::vector<InstalledComponent>& installed) {
  const std::uint16_t port = TRY(service_port(state, ServiceId::Nginx));
  const fs::path prefix = nginx_prefix(state.paths);
  const InstalledComponent* nginx = find_nginx(installed);
  if (nginx != nullptr && nginx_master_pid(state, prefix)) {
    (void)run_tool_logged(nginx->executable, nginx_args(prefix, {"-s", "quit"}), prefix,
                          kSignalLimit, state.paths.logs);
  }
  (void)wait_until([&] { return !port_held_by_app(state, port); }, kQuitLimit, kQuitPoll);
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
