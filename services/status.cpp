/*
 * Works out the live state of nginx and MariaDB on each call, with nothing kept between calls.
 * collect_service_status reads the port rows under the database lock, then asks the socket table
 * only about the ports it speaks of. It classifies the listeners under the process table lock,
 * marks nginx stopped when no master is found, and counts the active PHP's pool. Only when a
 * server runs, and only if asked, does it read memory and start times from a fresh table filtered
 * to the servers' programs. The two locks are each released before the next is taken.
 */
#include "services/status.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/path_text.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "platform/file_caps.hpp"
#include "platform/target.hpp"
#include "services/nginx.hpp"
#include "services/php_pool.hpp"
#include "services/processes.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// nginx answers HTTPS here when its row holds no port of its own.
constexpr std::uint16_t kDefaultHttpsPort = 443;

// Takes the first match in scan order, or null when no build of this kind is installed.
const InstalledComponent* first_of_kind(const std::vector<InstalledComponent>& installed,
                                        RuntimeKind kind) {
  const auto found = std::find_if(installed.begin(), installed.end(),
                                  [&](const InstalledComponent& c) { return c.kind == kind; });
  return found == installed.end() ? nullptr : &*found;
}

// A port with no listeners gives an empty span. The span points into the map, so the map must
// outlive it.
std::span<const std::uint32_t> listeners_of(const ListenerMap& listeners, std::uint16_t port) {
  const auto found = listeners.find(port);
  if (found == listeners.end()) return {};
  return found->second;
}

bool any_own(std::span<const PortOwner> owners) {
  return std::any_of(owners.begin(), owners.end(),
                     [](const PortOwner& owner) { return owner.kind == OwnerKind::Velnar; });
}

nlohmann::ordered_json owners_json(const std::vector<PortOwner>& owners) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const PortOwner& owner : owners)
    out.push_back(serialize_port_owner(owner));
  return out;
}

}  // namespace

ServiceState service_state(std::span<const PortOwner> owners, bool port_free, bool installed) {
  if (any_own(owners)) return ServiceState::Running;
  if (!owners.empty()) return ServiceState::PortConflict;
  if (!port_free) return ServiceState::PortBlocked;
  return installed ? ServiceState::Stopped : ServiceState::NotInstalled;
}

nlohmann::ordered_json serialize_service_status(const ServiceStatus& status) {
  using Json = nlohmann::ordered_json;
  Json out;
  out["id"] = enum_text(status.id);
  out["installed"] = status.installed;
  out["version"] = status.version ? Json(*status.version) : Json(nullptr);
  out["executable"] = status.executable ? Json(path_text(*status.executable)) : Json(nullptr);
  out["port"] = status.port;
  out["state"] = enum_text(status.state);
  out["owners"] = owners_json(status.owners);
  out["sslPort"] = status.ssl_port ? Json(*status.ssl_port) : Json(nullptr);
  out["sslOwners"] = owners_json(status.ssl_owners);
  if (status.php_pool) {
    out["phpPool"] = {{"version", status.php_pool->version},
                      {"alive", status.php_pool->alive},
                      {"total", status.php_pool->total}};
  } else {
    out["phpPool"] = nullptr;
  }
  if (status.stats) {
    out["stats"] = {{"memoryBytes", status.stats->memory_bytes},
                    {"processes", status.stats->processes},
                    {"startedAt", status.stats->started_at}};
  } else {
    out["stats"] = nullptr;
  }
  out["portError"] =
      status.port_error ? Json(serialize_app_error(*status.port_error)) : Json(nullptr);
  return out;
}

Result<std::vector<ServicePortsOf>> load_service_ports(Db& db,
                                                       std::span<const ServiceId> services) {
  std::vector<ServicePortsOf> out;
  for (const ServiceId id : services) {
    ServicePorts ports = TRY(query_service_ports(db, enum_text(id)));
    if (id == ServiceId::Nginx) {
      // For nginx, a row without an HTTPS port falls back to 443. For every other service the
      // value is dropped, so no HTTPS port is watched or classified for it.
      ports.ssl_port = ports.ssl_port.value_or(kDefaultHttpsPort);
    } else {
      ports.ssl_port.reset();
    }
    out.push_back({id, ports});
  }
  return out;
}

bool holds_bind_grant(ServiceId id, const fs::path& executable) {
  return id == ServiceId::Nginx && platform::has_bind_capability(executable);
}

std::vector<ServiceStatus> service_states(std::span<const ServicePortsOf> services,
                                          const std::vector<InstalledComponent>& installed,
                                          const ListenerMap& listeners, const fs::path& home,
                                          platform::ProcessTable& table,
                                          const PortFreeTest& is_free,
                                          const PortFreeTest& needs_privilege,
                                          const BindGrantTest& holds_grant) {
  std::vector<ServiceStatus> out;
  const PathWithin in_home(home);
  for (const ServicePortsOf& service : services) {
    ServiceStatus status;
    status.id = service.id;
    if (const InstalledComponent* runtime = first_of_kind(installed, runtime_kind_of(service.id))) {
      status.installed = true;
      status.version = runtime->version;
      status.executable = runtime->executable;
    }
    status.port = service.ports.port;
    status.owners = classify_owners(listeners_of(listeners, status.port), in_home, table);
    // A port with listeners counts as not free without a trial bind, because the owners already
    // decide the state. The bind is tried only when nobody listens.
    bool port_free = !status.owners.empty() || is_free(status.port);
    // Port 80 for an ordinary user on Linux: the bind is refused and the privilege test answers
    // true, so the port counts as free. The status carries PortPrivileged unless the installed
    // program holds the grant; with no executable, it always carries it.
    if (!port_free && needs_privilege(status.port)) {
      port_free = true;
      if (!status.executable || !holds_grant(status.id, *status.executable)) {
        status.port_error = AppError::port_privileged(status.port);
      }
    }
    status.ssl_port = service.ports.ssl_port;
    if (status.ssl_port) {
      status.ssl_owners =
          classify_owners(listeners_of(listeners, *status.ssl_port), in_home, table);
    }
    status.state = service_state(status.owners, port_free, status.installed);
    out.push_back(std::move(status));
  }
  return out;
}

std::optional<PhpPoolStatus> php_pool_status(AppState& state, const InstalledComponent* php,
                                             const PortList& ports, const ListenerMap& listeners) {
  if (php == nullptr) return std::nullopt;
  // total is every port of the pool, and alive starts at zero and grows by one per port that a
  // worker holds.
  PhpPoolStatus pool{php->version, 0, ports.size()};
  const PathWithin in_php_dir(php->dir);
  const PathWithin in_home(state.paths.home);
  for (const std::uint16_t port : ports) {
    const auto pids = listeners_of(listeners, port);
    if (pids.empty()) continue;
    // The lock is taken per port, and only for ports that have listeners. When it cannot be taken,
    // that port is left out of alive and the loop moves on.
    auto table = procs_lock(state);
    if (!table) continue;
    const auto owners = classify_owners(pids, in_home, **table);
    if (std::any_of(owners.begin(), owners.end(),
                    [&](const PortOwner& owner) { return is_worker_of(owner, in_php_dir); })) {
      ++pool.alive;
    }
  }
  return pool;
}

std::vector<std::string> service_images(ServiceId service) {
  using platform::exe_name;
  if (service == ServiceId::Nginx) return {exe_name("nginx"), exe_name("php-cgi")};
  // A runtime may bring its server as mysqld (the scan accepts it); it is the same server.
  return {exe_name("mariadbd"), exe_name("mysqld")};
}

ProcessStats process_stats(const platform::ProcessTable& table, const fs::path& home,
                           std::span<const std::string> images) {
  ProcessStats stats;
  for (const std::string& image : images) {
    for (const platform::ProcessRef& process : own_processes_named(table, home, image)) {
      const platform::ProcessInfo* info = table.find(process.pid);
      // A process that is missing from the table when it is looked up is skipped.
      if (info == nullptr) continue;
      stats.memory_bytes += info->memory_bytes;
      ++stats.processes;
      // The earliest nonzero start is kept; a zero stays only until another process replaces it.
      // For start times 0, 100 and 50, the value goes 0, then 100, then 50.
      if (stats.started_at == 0 || (info->start_time != 0 && info->start_time < stats.started_at)) {
        stats.started_at = info->start_time;
      }
    }
  }
  return stats;
}

Result<ServiceProcessStats> service_process_stats(AppState& state) {
  const fs::path& home = state.paths.home;
  std::vector<std::string> images = service_images(ServiceId::Nginx);
  // The table is read once for both servers' programs and then split by image below.
  for (std::string& image : service_images(ServiceId::Mariadb))
    images.push_back(std::move(image));
  // Only the servers' processes are read in full, memory included; of every other process only
  // its program link, a pass runs every few seconds on a desktop full of processes.
  const PathWithin in_home(home);
  const platform::ProcessTable table(
      platform::read_processes_running([&](std::string_view program) {
        // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken as
        // the name.
        const std::string_view name = program.substr(program.rfind('/') + 1);
        return std::any_of(
                   images.begin(), images.end(),
                   [&](const std::string& image) { return image_name_matches(name, image); }) &&
               in_home(fs::path(program));
      }));
  return ServiceProcessStats{process_stats(table, home, service_images(ServiceId::Nginx)),
                             process_stats(table, home, service_images(ServiceId::Mariadb))};
}

Result<ServiceSnapshot> collect_service_status(AppState& state, ProcessStatistics statistics) {
  // nginx must come first, because its status is later taken with front().
  static constexpr ServiceId kServices[] = {ServiceId::Nginx, ServiceId::Mariadb};
  ServiceSnapshot snapshot;
  snapshot.installed = list_installed_components(state.paths.bin);
  std::vector<ServicePortsOf> ports;
  {
    // The database lock is held only while the rows are read and is released before the socket
    // table is asked.
    auto db = TRY(db_lock(state));
    ports = TRY(load_service_ports(*db, kServices));
  }
  // Only the ports this status speaks of: with none of them listened on, no process's
  // descriptors are walked (a pass runs every few seconds on a desktop full of processes).
  std::vector<platform::PortRange> watched;
  // Each watched port is a range of one, so only these ports are looked at.
  for (const ServicePortsOf& service : ports) {
    watched.push_back({service.ports.port, service.ports.port});
    if (service.ports.ssl_port)
      watched.push_back({*service.ports.ssl_port, *service.ports.ssl_port});
  }
  // One reading of the active PHP serves the whole pass, the callers of this status included.
  const InstalledComponent* php = active_php(state, snapshot.installed);
  PortList pool_ports;
  if (php != nullptr) {
    // The index is the pointer's offset in snapshot.installed, which presumes that php points into
    // that very vector.
    snapshot.active_php_index = static_cast<std::size_t>(php - snapshot.installed.data());
    pool_ports = php_pool_ports(state, php->version);
    for (const std::uint16_t port : pool_ports)
      watched.push_back({port, port});
  }
  const ListenerMap listeners = TRY(listening_ports(watched));
  {
    // The process table lock covers only the classification and is released before
    // php_pool_status, which takes the same lock itself for each port.
    auto table = TRY(procs_lock(state));
    snapshot.services =
        service_states(ports, snapshot.installed, listeners, state.paths.home, *table);
  }
  ServiceStatus& nginx = snapshot.services.front();
  // Workers of ours whose master died keep the port, yet nginx does not run: nothing can reload
  // or stop them through it, and a start ends them.
  if (nginx.state == ServiceState::Running && !nginx_master_pid(state, nginx_prefix(state.paths))) {
    nginx.state = nginx.installed ? ServiceState::Stopped : ServiceState::NotInstalled;
  }
  nginx.php_pool = php_pool_status(state, php, pool_ports, listeners);

  const bool any_running =
      std::any_of(snapshot.services.begin(), snapshot.services.end(),
                  [](const ServiceStatus& s) { return s.state == ServiceState::Running; });
  // Statistics are read only when some server runs and the caller asked for them, and only running
  // servers get them.
  if (any_running && statistics == ProcessStatistics::Read) {
    const ServiceProcessStats stats = TRY(service_process_stats(state));
    for (ServiceStatus& status : snapshot.services) {
      if (status.state != ServiceState::Running) continue;
      status.stats = status.id == ServiceId::Nginx ? stats.nginx : stats.mariadb;
    }
  }
  return snapshot;
}

}  // namespace velnar
