#pragma once
// nginx: started with its PHP worker pools, reloaded after configuration changes, stopped with
// every worker. nginx always runs with the prefix etc/nginx and conf/nginx.conf (on Linux also
// with its start-up error log under the prefix), so no command ever reaches an nginx of the system
// that reads other files; and it is signalled only through a pid file that names our own nginx.
// Whether it runs is read from the owners of the web port.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "components/runtimes.hpp"
#include "platform/target.hpp"
#include "services/php_pool.hpp"

namespace velnar {

struct AppState;
struct ConfigInputs;

// What a reload does with the PHP workers that run.
enum class RunningWorkers : std::uint8_t {
  Keep,     // only missing workers start
  Replace,  // every php-cgi of ours ends before the regeneration, whether or not nginx runs, so
            // that no worker keeps an old php.ini (nor is adopted with it by the next start)
};

// etc/nginx: nginx's prefix folder (conf, logs, temp).
std::filesystem::path nginx_prefix(const Paths& paths);

// "-p <prefix>/ -c conf/nginx.conf", on Linux "-e logs/error.log", then `extra`.
std::vector<std::string> nginx_args(const std::filesystem::path& prefix,
                                    const std::vector<std::string>& extra = {},
                                    platform::Target target = platform::kTarget);

// True when none of the old worker ids is among the current ones (true for no old ids).
bool old_pids_gone(const std::vector<std::uint32_t>& old_pids,
                   const std::vector<std::uint32_t>& current);

// The PHP version texts of the pools, in order.
std::vector<std::string> pool_versions(const std::vector<PhpPool>& pools);

// The master named by the pid file under the prefix, only when that process is one of our own
// nginx processes (executable named nginx inside home); none for a missing, unreadable or stale
// file. Our nginx runs exactly while there is one: workers whose master died (killed from
// outside) may keep the web port and even answer on it, but nothing can reload or stop them
// through their master, so they are a stopped nginx.
std::optional<std::uint32_t> nginx_master_pid(AppState& state, const std::filesystem::path& prefix);

// When no master of ours lives, ends every nginx process of ours (the workers a dead master left;
// executable inside home, as every kill of ours) and records service_killed. Answers whether it
// ended any; with a live master it touches nothing.
bool end_orphaned_nginx(AppState& state);

// The first port nginx would listen on with the current settings that this user may not bind
// while the installed nginx lacks its grant (port_grant.hpp); none when the grant is not needed,
// is held, or nginx is not installed. For the doctor's check of a missing grant.
[[nodiscard]] Result<std::optional<std::uint16_t>> missing_nginx_grant(
    AppState& state, const std::vector<InstalledComponent>& installed);

// Starts nginx: port checks (the web port, and the HTTPS port when a project uses HTTPS; a port
// this user may not bind asks once for nginx's grant, with administrator rights; without it the
// start fails with PortPrivileged, the prompt's reason and, for the HTTPS port, its projects), the
// configuration, the PHP workers, nginx itself and up to 10 s for it to listen with its master's
// pid file written. A running nginx of ours is reloaded instead; workers a dead master left are
// ended first. On a failure after workers may have started, our nginx and php-cgi
// processes are killed. The inputs (config_sync.hpp) are read once, after the check that nginx is
// installed.
[[nodiscard]] Status start_nginx(AppState& state, const std::vector<InstalledComponent>& installed);
// The same start on inputs read from `installed` before: every step, from the port checks through
// nginx.conf to the wait for nginx to listen, goes by them.
[[nodiscard]] Status start_nginx_with(AppState& state,
                                      const std::vector<InstalledComponent>& installed,
                                      const ConfigInputs& inputs);

// Regenerates the configuration and, when our nginx runs (its master lives), starts missing
// workers and has nginx load it. Succeeds without doing anything (and without reading the inputs)
// while nginx or PHP is not installed. A reload that nginx refuses or does not apply (a busy HTTPS
// port, a configuration it cannot load) fails, and so, without the signal, does one that would have
// the running nginx listen on a port it lacks the grant for (PortPrivileged).
[[nodiscard]] Status reload_nginx(AppState& state, const std::vector<InstalledComponent>& installed,
                                  RunningWorkers workers = RunningWorkers::Keep);

// Asks our nginx to quit, waits up to 6 s, then kills our nginx and php-cgi processes and removes
// a stale pid file. Fails only when one of our processes still holds the web port.
[[nodiscard]] Status stop_nginx(AppState& state, const std::vector<InstalledComponent>& installed);

}  // namespace velnar
