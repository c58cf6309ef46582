/*
 * Places and starts the FastCGI worker pools of the PHP runtimes. A pool is kPoolSize consecutive
 * ports, starting from a base computed from the version or from the base stored in the version's
 * setting. relocate_php_pool checks the pool against a port snapshot and the pools already placed,
 * moves it to a free candidate base when needed and stores that base. spawn_php_workers starts
 * php-cgi on each pool port that has no worker of this runtime, then waits for each new worker to
 * listen. php_versions_in_use lists the active runtime and the ones projects choose.
 */
#include "services/php_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/paths.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/version.hpp"
#include "platform/target.hpp"
#include "services/processes.hpp"
#include "services/readiness.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// How long one started worker may take to listen.
constexpr std::chrono::seconds kWorkerReadyLimit{8};

// The first two numbers of a version (a missing second counts as 0); none when it does not parse.
std::optional<std::pair<std::uint32_t, std::uint32_t>> major_minor(std::string_view version) {
  const auto numbers = parse_version(version);
  if (!numbers) return std::nullopt;
  return std::pair{(*numbers)[0], numbers->size() > 1 ? (*numbers)[1] : 0};
}

bool overlaps(const PortList& ports, std::span<const PortList> placed) {
  return std::any_of(placed.begin(), placed.end(), [&](const PortList& pool) {
    return std::any_of(ports.begin(), ports.end(), [&](std::uint16_t port) {
      return std::find(pool.begin(), pool.end(), port) != pool.end();
    });
  });
}

}  // namespace

std::string php_pool_key(std::string_view version) {
  // A version that does not parse shares the key of 0.0.
  const auto numbers = major_minor(version).value_or(std::pair{0u, 0u});
  return php_pool_setting_key(numbers.first, numbers.second);
}

std::uint16_t computed_pool_base(std::string_view version) {
  const auto numbers = major_minor(version);
  if (!numbers) return kPoolBaseMin;
  // Each number is capped at 9. For example, 8.2 gives 9000 + 800 + 20 = 9820, and 10.1 gives 9000
  // + 900 + 10 = 9910.
  return static_cast<std::uint16_t>(9000 + 100 * std::min(numbers->first, 9u) +
                                    10 * std::min(numbers->second, 9u));
}

std::optional<std::uint16_t> parse_pool_base(std::string_view text) {
  // One leading plus is allowed. The rest must be all digits and fit in 16 bits, or the result is
  // none; a value outside kPoolBaseMin..kPoolBaseMax is also refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < kPoolBaseMin || value > kPoolBaseMax) return std::nullopt;
  return value;
}

PortList pool_ports(std::uint16_t base) {
  PortList ports;
  for (std::size_t i = 0; i < kPoolSize; ++i)
    ports.push_back(static_cast<std::uint16_t>(base + i));
  return ports;
}

PortList php_pool_ports_from(std::string_view version, const std::optional<std::string>& stored) {
  // A stored base that parse_pool_base refuses is ignored, and the computed one is used.
  const std::optional<std::uint16_t> base = stored ? parse_pool_base(*stored) : std::nullopt;
  return pool_ports(base.value_or(computed_pool_base(version)));
}

Result<PoolPlacement> place_php_pool(const PortList& ports, std::span<const PortList> placed,
                                     const PortProbe& probe) {
  const bool foreign = TRY(probe.foreign_owner(ports));
  // The requested ports stand when no foreign process holds them and no placed pool uses them;
  // moved_to stays empty, so nothing is stored.
  if (!foreign && !overlaps(ports, placed)) return PoolPlacement{ports, std::nullopt};

  // base is 32-bit, so stepping past kPoolCandidateLast cannot wrap around. Each candidate must
  // avoid the placed pools, checked first because it needs no probe, and must have no foreign
  // owner.
  for (std::uint32_t base = kPoolBaseMin; base <= kPoolCandidateLast; base += kPoolCandidateStep) {
    PortList candidate = pool_ports(static_cast<std::uint16_t>(base));
    if (overlaps(candidate, placed)) continue;
    if (TRY(probe.foreign_owner(candidate))) continue;
    return PoolPlacement{std::move(candidate), static_cast<std::uint16_t>(base)};
  }

  // When no candidate is left, the error names the first requested port and its first owner as
  // "name (PID n)", with ? for an unknown PID. When nothing listens there, the owner text stays
  // empty.
  const std::uint16_t first = ports.front();
  const auto owners = TRY(probe.owners(first));
  std::string owner;
  if (!owners.empty()) {
    const PortOwner& o = owners.front();
    owner = fmt::format("{} (PID {})", o.name.value_or(""),
                        o.pid == kUnknownPid ? std::string("?") : std::to_string(o.pid));
  }
  return fail(AppError::port_in_use(first, std::move(owner)));
}

std::string pool_moved_detail(std::string_view version, std::uint16_t base) {
  return fmt::format("PHP {} \u00B7 {}\u2013{}", version, base, base + kPoolSize - 1);
}

std::vector<const InstalledComponent*> php_versions_in_use(
    const std::vector<InstalledComponent>& installed, const InstalledComponent* active,
    const std::vector<Project>& projects) {
  std::vector<const InstalledComponent*> in_use;
  // Without an active runtime the list is empty, whatever the projects hold.
  if (active == nullptr) return in_use;
  in_use.push_back(active);
  for (const Project& project : projects) {
    const InstalledComponent* php = choose_project_php(installed, project, active);
    // Runtimes are compared by version, so the active one comes first and each version appears
    // once, in project order.
    const bool listed = std::any_of(in_use.begin(), in_use.end(), [&](const InstalledComponent* c) {
      return c->version == php->version;
    });
    if (!listed) in_use.push_back(php);
  }
  return in_use;
}

PortList php_pool_ports(AppState& state, std::string_view version) {
  return php_pool_ports_from(version, get_setting(state, php_pool_key(version)));
}

Result<PortList> relocate_php_pool(AppState& state, const PortSnapshot& listeners,
                                   const InstalledComponent& php, std::span<const PortList> placed) {
  const std::string& version = php.version;
  const OwnersOf owners_of = [&](std::uint16_t port) -> Result<std::vector<PortOwner>> {
    const auto owners = listeners.owners(port);
    return std::vector<PortOwner>(owners.begin(), owners.end());
  };
  // A port is the pool's only while nothing listens there or a worker of this runtime does.
  const OwnerTest usable = [&](const PortOwner& owner) { return is_worker_of(owner, php); };
  const PortProbe probe{[&](std::span<const std::uint16_t> ports) {
                          return find_foreign_owner_with(ports, owners_of, is_port_free, usable);
                        },
                        owners_of};
  PoolPlacement placement = TRY(place_php_pool(php_pool_ports(state, version), placed, probe));
  // A moved pool's base is stored under the version's key, so php_pool_ports returns the same
  // ports next time. A warning event names the new range, from base to base + kPoolSize - 1.
  if (placement.moved_to) {
    set_setting(state, php_pool_key(version), std::to_string(*placement.moved_to));
    log_event(state, EventLevel::Warn, event_source::kPhp, event_code::kPhpPoolMoved,
              pool_moved_detail(version, *placement.moved_to));
  }
  return std::move(placement.ports);
}

Result<PortList> relocate_php_pool(AppState& state, const InstalledComponent& php,
                                   std::span<const PortList> placed) {
  const platform::PortRange pools[] = {kPoolPortRange};
  return relocate_php_pool(state, TRY(take_port_snapshot(state, pools)), php, placed);
}

fs::path php_error_log(const fs::path& logs, std::string_view version) {
  return logs / fmt::format("php-{}-error.log", version);
}

bool is_worker_of(const PortOwner& owner, const PathWithin& in_php_dir) {
  // Only an owner of Velnar's kind whose known executable lies in the runtime's folder and is
  // named as exe_name gives php-cgi counts; an owner with no executable never matches.
  return owner.kind == OwnerKind::Velnar && owner.exe && in_php_dir(*owner.exe) &&
         image_name_matches(owner.exe->filename().native(), platform::exe_name("php-cgi"));
}

bool is_worker_of(const PortOwner& owner, const InstalledComponent& php) {
  return is_worker_of(owner, PathWithin(php.dir));
}

bool php_worker_listens(const PortSnapshot& listeners, const PathWithin& in_php_dir,
                        std::uint16_t port) {
  const auto owners = listeners.owners(port);
  return std::any_of(owners.begin(), owners.end(),
                     [&](const PortOwner& owner) { return is_worker_of(owner, in_php_dir); });
}

bool php_worker_listens(const PortSnapshot& listeners, const InstalledComponent& php,
                        std::uint16_t port) {
  return php_worker_listens(listeners, PathWithin(php.dir), port);
}

bool php_worker_listens(AppState& state, const InstalledComponent& php, std::uint16_t port) {
  const auto listeners = take_port_snapshot(state, std::span(&port, 1));
  // A failed snapshot reads as no worker listening.
  return listeners && php_worker_listens(*listeners, php, port);
}

Status spawn_php_workers(AppState& state, const InstalledComponent& php,
                         std::span<const std::uint16_t> ports) {
  return spawn_php_workers(state, php, ports, TRY(take_port_snapshot(state, ports)));
}

Status spawn_php_workers(AppState& state, const InstalledComponent& php,
                         std::span<const std::uint16_t> ports, const PortSnapshot& listeners) {
  const fs::path ini = php_ini_path(state.paths.etc, php.version);
  std::error_code ec;
  // symlink_status does not follow links, so the php.ini must itself be a regular file; anything
  // else, or a failed check, gives NotFound.
  if (fs::symlink_status(ini, ec).type() != fs::file_type::regular) {
    return fail(AppError::not_found(ini.string()));
  }

  // PHP_FCGI_MAX_REQUESTS of 0 keeps php-cgi from exiting after a fixed number of requests.
  std::vector<platform::EnvVar> env = {{"PHP_FCGI_MAX_REQUESTS", "0"}};
  // Debian's php-cgi would read its system-wide conf.d and load extensions our php.ini does not
  // name; an empty scan folder keeps the worker to our php.ini alone.
  if (platform::kTarget == platform::Target::Linux) env.push_back({"PHP_INI_SCAN_DIR", ""});

  struct Started {
    std::uint16_t port;
    platform::Child child;
  };
  std::vector<Started> started;
  PortList started_ports;
  for (const std::uint16_t port : ports) {
    // Ports where a worker of this runtime already listens are skipped, so a call can fill gaps in
    // a pool without doubling workers.
    if (php_worker_listens(listeners, php, port)) continue;
    const std::vector<std::string> args = {"-b", fmt::format("127.0.0.1:{}", port), "-c",
                                           to_forward_slashes(ini)};
    started.push_back({port, TRY(spawn_hidden(php.executable, args, php.dir, env))});
    started_ports.push_back(port);
  }

  // The workers are waited for one after another, but every look covers all their ports: the
  // look that finds the first one listening mostly finds the others too.
  std::vector<int> started_pids;
  for (const Started& worker : started)
    started_pids.push_back(worker.child.pid());
  PortSnapshot latest;
  // The cached snapshot answers first. Only when it does not show the port is a new one taken,
  // limited to the started ports and processes. A failed snapshot counts as not yet listening.
  const auto listens = [&](std::uint16_t port) {
    if (php_worker_listens(latest, php, port)) return true;
    auto fresh = take_port_snapshot(state, started_ports, started_pids);
    if (!fresh) return false;
    latest = std::move(*fresh);
    return php_worker_listens(latest, php, port);
  };
  const std::string service = fmt::format("PHP {}", php.version);
  // The first worker whose wait reports a failure ends the call with a message built from that
  // failure and the tail of this version's PHP error log. Later workers are not waited for.
  for (Started& worker : started) {
    const auto failure = wait_until_ready(
        worker.child, [&] { return listens(worker.port); }, kWorkerReadyLimit);
    if (failure) {
      return fail(
          log_tail_message(service, *failure, {php_error_log(state.paths.logs, php.version)}));
    }
  }
  return ok();
}

}  // namespace velnar
