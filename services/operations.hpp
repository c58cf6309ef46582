#pragma once
// Long operations that change the running servers or the installed components never overlap: one
// operation lock admits one at a time, and a caller that cannot have it within five seconds gives
// up with Busy instead of queueing. The service actions (start, stop and restart of nginx, MariaDB
// or both), the configuration apply after a change, and the configuration sync at start-up all
// run under it.

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/error.hpp"
#include "app/service_rows.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "services/nginx.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

enum class ServiceTarget : std::uint8_t { Nginx, Mariadb, All };
enum class ServiceAction : std::uint8_t { Start, Stop, Restart };
template <>
struct EnumTexts<ServiceTarget> {
  static constexpr EnumText<ServiceTarget> values[] = {{"nginx", ServiceTarget::Nginx},
                                                       {"mariadb", ServiceTarget::Mariadb},
                                                       {"all", ServiceTarget::All}};
};
template <>
struct EnumTexts<ServiceAction> {
  static constexpr EnumText<ServiceAction> values[] = {{"start", ServiceAction::Start},
                                                       {"stop", ServiceAction::Stop},
                                                       {"restart", ServiceAction::Restart}};
};

inline constexpr std::chrono::seconds kOperationLockWait{5};
inline constexpr std::chrono::milliseconds kOperationLockRetry{100};

using OperationGuard = MutexGuard<void>;

// The lock, tried at once and then every 100 ms for up to 5 s: Busy ("başka bir işlem sürüyor")
// when it stays held; Internal "işlem kilidi kullanılamıyor" when a holder failed while holding it.
[[nodiscard]] Result<OperationGuard> acquire_operation_lock(AppState& state);

// One server's start or stop (the caller holds the operation lock).
[[nodiscard]] Status start_service(AppState& state, ServiceId server,
                                   const std::vector<InstalledComponent>& installed);
[[nodiscard]] Status stop_service(AppState& state, ServiceId server,
                                  const std::vector<InstalledComponent>& installed);

// The servers an action handles, in order: MariaDB is up before nginx serves pages and goes down
// after it.
std::vector<ServiceId> service_order(ServiceTarget target, ServiceAction action);

// Runs an action under the operation lock. Every failing server is recorded (service_failed) and
// the others still run; one failure is returned as it is, several as ServiceFailed "Velnar" with
// their texts joined by " | ". With target all, a server that is not installed is left out; a start
// or restart of all with no server installed at all is NotFound "Nginx, MariaDB".
[[nodiscard]] Status run_service_action(AppState& state, ServiceTarget target,
                                        ServiceAction action);

// Brings the web server in line with a change: under the operation lock, regenerates the
// configuration and reloads nginx when it runs (reload_nginx, with `workers`).
[[nodiscard]] Status apply_config(AppState& state, RunningWorkers workers = RunningWorkers::Keep);
// The same for a caller that already holds the operation lock and must keep it across its own
// steps and the regeneration (the lock is not re-entrant).
[[nodiscard]] Status apply_config_locked(AppState& state, const OperationGuard& held,
                                         RunningWorkers workers = RunningWorkers::Keep);

// The start-up sync: when the stored templates stamp differs from this build's, apply_config;
// its failure is recorded as config_sync_failed. Touches nothing when the stamp matches.
void sync_config_if_stale(AppState& state);
// The body of the thread velnar-config-sync; ends at once when AppState is not registered.
void config_sync_at_startup(const platform::AppHandle& app);

}  // namespace velnar
