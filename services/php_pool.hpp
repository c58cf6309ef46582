#pragma once
// PHP runs as FastCGI workers: every PHP version in use gets a pool of four php-cgi processes,
// each listening on its own loopback port, and nginx spreads the version's requests over them.
// Pools are not tracked in memory: whether a worker runs is always found again from the port's
// listeners, so workers started by an earlier run of the program are adopted as they are.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/path_text.hpp"
#include "app/projects.hpp"
#include "components/runtimes.hpp"
#include "services/ports.hpp"

namespace velnar {

struct AppState;

using PortList = std::vector<std::uint16_t>;

// One PHP runtime serving FastCGI requests, with the ports of its pool (one worker per port).
struct PhpPool {
  InstalledComponent php;
  PortList ports;
};

inline constexpr std::size_t kPoolSize = 4;
// A stored base port counts only inside this range; relocation picks bases 9800, 9810, ... 9990.
inline constexpr std::uint16_t kPoolBaseMin = 9800;
inline constexpr std::uint16_t kPoolBaseMax = 9999;
inline constexpr std::uint16_t kPoolCandidateLast = 9990;
inline constexpr std::uint16_t kPoolCandidateStep = 10;
// Every port a pool can use: computed bases start at 9000 (PHP 0.x), a stored base may be 9999.
inline constexpr platform::PortRange kPoolPortRange{9000, kPoolBaseMax + kPoolSize - 1};

// The settings key of a version's stored base: "php.pool." and its first two numbers without a
// separator (8.3.14 -> php.pool.83, 8.10.1 -> php.pool.810; a text that is not a version ->
// php.pool.00).
std::string php_pool_key(std::string_view version);

// 9000 + 100 * min(major, 9) + 10 * min(minor, 9): 8.3 -> 9830; 8.9 and 8.12 -> 9890. A text
// that is not a version gets 9800.
std::uint16_t computed_pool_base(std::string_view version);

// A stored base: the whole text an unsigned decimal number (one leading '+'), 9800 to 9999.
std::optional<std::uint16_t> parse_pool_base(std::string_view text);

// base, base + 1, base + 2, base + 3.
PortList pool_ports(std::uint16_t base);

// The stored base when it is valid, else the computed one.
PortList php_pool_ports_from(std::string_view version, const std::optional<std::string>& stored);

// What the relocation asks of the machine.
struct PortProbe {
  // Whether one of the ports has a listener the pool may not use (relocate_php_pool says which),
  // or none and cannot be bound.
  std::function<Result<bool>(std::span<const std::uint16_t>)> foreign_owner;
  // The listeners of one port.
  std::function<Result<std::vector<PortOwner>>(std::uint16_t)> owners;
};

struct PoolPlacement {
  PortList ports;
  std::optional<std::uint16_t> moved_to;  // the new base when the pool had to move
};

// Where a pool goes: its own ports when nothing the pool may not use holds them and no pool placed
// earlier in the same run uses them; else the first candidate base whose four ports are clear of
// both. PortInUse {first port, "{name} (PID {pid})" of its first listener, or ""} when none is.
[[nodiscard]] Result<PoolPlacement> place_php_pool(const PortList& ports,
                                                   std::span<const PortList> placed,
                                                   const PortProbe& probe);

// "PHP 8.3.14 · 9800–9803": the detail of the event that records a moved pool.
std::string pool_moved_detail(std::string_view version, std::uint16_t base);

// The PHP runtimes whose pools run: `active` first, then each project's PHP in the order given
// (project-name order), each version text once. Empty without an active PHP.
std::vector<const InstalledComponent*> php_versions_in_use(
    const std::vector<InstalledComponent>& installed, const InstalledComponent* active,
    const std::vector<Project>& projects);

// A version's pool ports: the stored base (setting php.pool.XY) when valid, else the computed one.
PortList php_pool_ports(AppState& state, std::string_view version);

// The ports a runtime's pool gets in this configuration run, judged on the run's snapshot of the
// listeners, `placed` holding the pools placed before it. A port is the pool's only while nothing
// listens there or a worker of this very runtime does (is_worker_of): a worker of another version
// (say, left from before a move) would make every start of a worker there fail, so it moves the
// pool like a foreign program. When the pool has to move, the new base is stored and the warn
// event php_pool_moved is recorded.
[[nodiscard]] Result<PortList> relocate_php_pool(AppState& state, const PortSnapshot& listeners,
                                                 const InstalledComponent& php,
                                                 std::span<const PortList> placed);
// The same on a fresh snapshot.
[[nodiscard]] Result<PortList> relocate_php_pool(AppState& state, const InstalledComponent& php,
                                                 std::span<const PortList> placed);

// The version's PHP error log: logs/php-{version}-error.log (php.ini points PHP at it).
std::filesystem::path php_error_log(const std::filesystem::path& logs, std::string_view version);

// Whether a listener is a worker of this runtime: one of our processes whose executable is a
// php-cgi inside the runtime's own folder. Another version's worker does not count, or a stale
// pool would be adopted and projects would silently run on the wrong PHP.
bool is_worker_of(const PortOwner& owner, const InstalledComponent& php);
// The same with the runtime's folder resolved once, for a pass over many ports.
bool is_worker_of(const PortOwner& owner, const PathWithin& in_php_dir);

// Whether a worker of this runtime (is_worker_of) listens on the port.
bool php_worker_listens(const PortSnapshot& listeners, const InstalledComponent& php,
                        std::uint16_t port);
// The same with the runtime's folder resolved once, for a pass over many ports.
bool php_worker_listens(const PortSnapshot& listeners, const PathWithin& in_php_dir,
                        std::uint16_t port);
// The same on a fresh look at the port; an error counts as no.
bool php_worker_listens(AppState& state, const InstalledComponent& php, std::uint16_t port);

// Starts a worker on every port where none of this runtime listens (as `listeners` saw the
// machine), then waits (8 s each) until every started worker listens; each poll of the wait looks
// at the started workers' ports together. NotFound when the version's php.ini is missing (nothing
// starts); ServiceFailed "PHP {version}" with the exit code or the time-out and the PHP error
// log's tail. Workers started before a failure keep running.
[[nodiscard]] Status spawn_php_workers(AppState& state, const InstalledComponent& php,
                                       std::span<const std::uint16_t> ports,
                                       const PortSnapshot& listeners);
// The same after a fresh look at the ports.
[[nodiscard]] Status spawn_php_workers(AppState& state, const InstalledComponent& php,
                                       std::span<const std::uint16_t> ports);

}  // namespace velnar
