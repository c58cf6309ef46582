#pragma once
// The live state of the two servers, nginx and MariaDB, for the status overview, the tray, the
// editor bridge, the doctor and the port change. Nothing is stored: every call works it out afresh
// from the installed runtimes, the ports in the services table, who listens on them, a trial bind
// for ports without listeners, the active PHP's worker pool and, for running servers, the memory
// and age of their processes. A server started by an earlier run of the program is found like any
// other.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/db.hpp"
#include "app/error.hpp"
#include "app/service_rows.hpp"
#include "components/runtimes.hpp"
#include "platform/process_table.hpp"
#include "services/php_pool.hpp"
#include "services/ports.hpp"

namespace velnar {

struct AppState;

enum class ServiceState : std::uint8_t {
  NotInstalled = 0,
  Stopped = 1,
  Running = 2,       // one of our own processes listens on the port (nginx: and its master lives)
  PortConflict = 3,  // the port has listeners, none of them ours
  PortBlocked = 4,   // nobody listens, yet the port cannot be bound on 127.0.0.1
};

template <>
struct EnumTexts<ServiceState> {
  static constexpr EnumText<ServiceState> values[] = {{"notInstalled", ServiceState::NotInstalled},
                                                      {"stopped", ServiceState::Stopped},
                                                      {"running", ServiceState::Running},
                                                      {"portConflict", ServiceState::PortConflict},
                                                      {"portBlocked", ServiceState::PortBlocked}};
};

// The first state that applies: running, port conflict, port blocked (no owners and `port_free`
// false), stopped (installed), not installed. Owners come before the installed test: a foreign
// program on the port of a server we have not installed is still a conflict.
ServiceState service_state(std::span<const PortOwner> owners, bool port_free, bool installed);

// The active PHP's pool: ports on which a worker of that version listens, of all its ports.
struct PhpPoolStatus {
  std::string version;
  std::uint64_t alive = 0;
  std::uint64_t total = 0;

  friend bool operator==(const PhpPoolStatus&, const PhpPoolStatus&) = default;
};

// Our own processes of one server.
struct ProcessStats {
  std::uint64_t memory_bytes = 0;  // resident memory, summed
  std::uint64_t processes = 0;
  std::uint64_t started_at = 0;  // the earliest start, Unix seconds; 0 without processes

  friend bool operator==(const ProcessStats&, const ProcessStats&) = default;
};

struct ServiceStatus {
  ServiceId id = ServiceId::Nginx;
  bool installed = false;
  std::optional<std::string> version;               // of the installed runtime
  std::optional<std::filesystem::path> executable;  // of the installed runtime
  std::uint16_t port = 0;
  ServiceState state = ServiceState::NotInstalled;
  std::vector<PortOwner> owners;
  std::optional<std::uint16_t> ssl_port;  // nginx only
  std::vector<PortOwner> ssl_owners;      // empty without an HTTPS port
  std::optional<PhpPoolStatus> php_pool;  // nginx only, when a PHP is installed
  std::optional<ProcessStats> stats;      // only while running
  // Nobody holds the port, but this user may not bind it (below 1024 on Linux) and the server's
  // program has no grant to: PortPrivileged. Such a port is not blocked; the state is the one
  // of a free port.
  std::optional<AppError> port_error;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// {id, installed, version, executable, port, state, owners, sslPort, sslOwners, phpPool, stats,
// portError}; absent values are null. phpPool {version, alive, total}; stats {memoryBytes,
// processes, startedAt}; portError {code, detail}.
nlohmann::ordered_json serialize_service_status(const ServiceStatus& status);

// The two statuses, nginx first, with the runtime scan they were built on, so that a caller (the
// overview) works on the same scan.
struct ServiceSnapshot {
  std::vector<ServiceStatus> services;
  std::vector<InstalledComponent> installed;
  // The active PHP among `installed` as this pass read it, if any.
  std::optional<std::size_t> active_php_index;

  const InstalledComponent* active_php() const {
    return active_php_index ? &installed[*active_php_index] : nullptr;
  }
};

// Scan, listeners, ports (database lock), states (process table lock), the PHP pool, and the
// process statistics when a server runs. nginx runs only while its master lives: workers of ours
// left by a dead master make a stopped nginx whose port our own processes still hold. The locks are
// taken one after the other, never nested. Fails as a whole (no partial status) when the socket
// table, the database or a lock fails. A caller that shows no statistics (the tray, every 5 s)
// skips them: they are the dearest part, a reading of every server process.
enum class ProcessStatistics { Read, Skip };
[[nodiscard]] Result<ServiceSnapshot> collect_service_status(
    AppState& state, ProcessStatistics statistics = ProcessStatistics::Read);

struct ServicePortsOf {
  ServiceId id = ServiceId::Nginx;
  ServicePorts ports;
};

// Each service's ports from the services table, in order, on a connection the caller has locked.
// MariaDB's row holds no HTTPS port we use; nginx's falls back to 443 when the row holds none, as
// nginx's configuration does. The first query error ends it.
[[nodiscard]] Result<std::vector<ServicePortsOf>> load_service_ports(
    Db& db, std::span<const ServiceId> services);

// Whether a server's program may bind the low ports of its own (nginx with its grant); the
// running program's own right is not asked, a port test already did.
using BindGrantTest = std::function<bool(ServiceId id, const std::filesystem::path& executable)>;
bool holds_bind_grant(ServiceId id, const std::filesystem::path& executable);

// One status per service without phpPool and stats. Owners are classified in `table`, so the
// caller holds the process table's lock. The trial bind runs only for a port without listeners;
// when it is refused for want of the right, `needs_privilege`, the port counts as free and the
// status carries PortPrivileged unless the installed server holds the grant.
std::vector<ServiceStatus> service_states(
    std::span<const ServicePortsOf> services, const std::vector<InstalledComponent>& installed,
    const ListenerMap& listeners, const std::filesystem::path& home, platform::ProcessTable& table,
    const PortFreeTest& is_free = is_port_free,
    const PortFreeTest& needs_privilege = port_needs_privilege,
    const BindGrantTest& holds_grant = holds_bind_grant);

// The active PHP's pool (its `ports`) from the listener map; none without an active PHP. A port
// counts as alive only when a worker of that very version holds it (as the worker start judges it).
// A process table lock that cannot be taken counts the port as not alive.
std::optional<PhpPoolStatus> php_pool_status(AppState& state, const InstalledComponent* php,
                                             const PortList& ports, const ListenerMap& listeners);

// The executables counted with each server (A-Z folded): nginx with every php-cgi worker of any
// version, MariaDB's server under either of its names.
std::vector<std::string> service_images(ServiceId service);

// Our own processes (inside home) running one of the images, summed.
ProcessStats process_stats(const platform::ProcessTable& table, const std::filesystem::path& home,
                           std::span<const std::string> images);

struct ServiceProcessStats {
  ProcessStats nginx;
  ProcessStats mariadb;
};

// Reads the servers' processes afresh, memory included, and counts both servers. Of every other
// process only its program link is read; the shared process table is left as it is.
[[nodiscard]] Result<ServiceProcessStats> service_process_stats(AppState& state);

}  // namespace velnar
