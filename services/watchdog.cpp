#include "services/watchdog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "app/events.hpp"
#include "app/paths.hpp"
#include "app/projects.hpp"
#include "app/service_rows.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "platform/app_handle.hpp"
#include "services/nginx.hpp"
#include "services/php_pool.hpp"
#include "services/ports.hpp"

namespace velnar {

namespace fs = std::filesystem;

WatchdogOutcome watchdog_pass(AppState& state, WatchdogMemory& memory) {
  auto guard = state.op_lock.try_lock();
  if (!guard) return WatchdogOutcome::Skipped;

  // Without an nginx in the home no web server of ours can run: nothing to look at.
  const std::vector<InstalledComponent> installed = list_installed_components(state.paths.bin);
  if (first_installed(installed, RuntimeKind::Nginx) == nullptr) return WatchdogOutcome::Idle;
  const auto port = service_port(state, ServiceId::Nginx);
  if (!port) return WatchdogOutcome::Idle;
  // One look at the web port and every port a pool can use serves the whole pass.
  const platform::PortRange watched[] = {{*port, *port}, kPoolPortRange};
  const auto listeners = take_port_snapshot(state, watched);
  if (!listeners || !listeners->held_by_app(*port)) return WatchdogOutcome::Idle;
  // Workers of ours whose master died hold the port of a stopped nginx: they are ended, and no
  // PHP worker is started for a web server that does not run.
  if (!nginx_master_pid(state, nginx_prefix(state.paths))) {
    (void)end_orphaned_nginx(state);
    return WatchdogOutcome::Idle;
  }

  const auto projects = load_projects(state);
  if (!projects) return WatchdogOutcome::Idle;

  for (const InstalledComponent* php :
       php_versions_in_use(installed, active_php(state, installed), *projects)) {
    std::error_code ec;
    // A version whose configuration has not been written yet is left alone.
    if (fs::symlink_status(php_ini_path(state.paths.etc, php->version), ec).type() !=
        fs::file_type::regular) {
      continue;
    }
    const PortList ports = php_pool_ports(state, php->version);
    const PathWithin in_php_dir(php->dir);
    const auto missing = std::count_if(ports.begin(), ports.end(), [&](std::uint16_t p) {
      return !php_worker_listens(*listeners, in_php_dir, p);
    });
    if (missing == 0) {
      memory.failures.erase(php->version);
      continue;
    }

    if (auto started = spawn_php_workers(state, *php, ports, *listeners); started) {
      memory.failures.erase(php->version);
      log_event(state, EventLevel::Warn, event_source::kPhp, event_code::kPhpWorkerRestarted,
                fmt::format("PHP {} \u00B7 {}", php->version, missing));
    } else {
      std::string text = started.error().message();
      auto& last = memory.failures[php->version];
      if (last != text) {
        log_event(state, EventLevel::Error, event_source::kPhp, event_code::kServiceFailed, text);
        last = std::move(text);
      }
    }
  }
  return WatchdogOutcome::Checked;
}

void watchdog_loop(const platform::AppHandle& app) {
  WatchdogMemory memory;
  while (!app.wait_unless_loop_ended(kWatchdogInterval)) {
    if (AppState* state = app.try_state<AppState>()) (void)watchdog_pass(*state, memory);
  }
}

}  // namespace velnar
