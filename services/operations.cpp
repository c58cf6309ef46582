/*
 * Runs service start, stop and restart requests and configuration reloads under the shared
 * operation lock. run_service_action takes the lock, lists the installed components once, orders
 * the servers and hands each to run_one, which calls the nginx or MariaDB start and stop
 * functions. It collects failures instead of stopping at the first one. apply_config reloads nginx
 * under the lock, while apply_config_locked is for callers that already hold a guard. At startup
 * the configuration is applied only when the stored templates stamp differs from the current one.
 */
#include "services/operations.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include "app/events.hpp"
#include "app/settings.hpp"
#include "platform/app_handle.hpp"
#include "services/config_sync.hpp"
#include "services/mariadb.hpp"
#include "services/nginx.hpp"

namespace velnar {

namespace {

// Any server other than Nginx is logged under the MariaDB source.
std::string_view event_source_of(ServiceId server) {
  return server == ServiceId::Nginx ? event_source::kNginx : event_source::kMariadb;
}

bool has_kind(const std::vector<InstalledComponent>& installed, RuntimeKind kind) {
  return std::any_of(installed.begin(), installed.end(),
                     [&](const InstalledComponent& c) { return c.kind == kind; });
}

// Restart starts the server only when the stop succeeded; a failed stop is returned as it is. The
// final ok() is reached only for a value outside the enum.
Status run_one(AppState& state, ServiceId server, ServiceAction action,
               const std::vector<InstalledComponent>& installed) {
  switch (action) {
    case ServiceAction::Start:
      return start_service(state, server, installed);
    case ServiceAction::Stop:
      return stop_service(state, server, installed);
    case ServiceAction::Restart:
      TRY(stop_service(state, server, installed));
      return start_service(state, server, installed);
  }
  return ok();
}

}  // namespace

// Polls with try_lock, sleeping kOperationLockRetry between tries, until kOperationLockWait has
// passed and Busy is returned. A poisoned lock fails at once with an internal error instead of
// waiting.
Result<OperationGuard> acquire_operation_lock(AppState& state) {
  const auto deadline = std::chrono::steady_clock::now() + kOperationLockWait;
  for (;;) {
    auto guard = state.op_lock.try_lock();
    if (guard) return std::move(*guard);
    if (guard.error() == LockError::Poisoned) {
      return fail(AppError::internal(std::string(kOpLockPoisoned)));
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail(AppError::busy());
    std::this_thread::sleep_for(kOperationLockRetry);
  }
}

// Everything that is not Nginx goes to MariaDB, in both start and stop.
Status start_service(AppState& state, ServiceId server,
                     const std::vector<InstalledComponent>& installed) {
  return server == ServiceId::Nginx ? start_nginx(state, installed)
                                    : start_mariadb(state, installed);
}

Status stop_service(AppState& state, ServiceId server,
                    const std::vector<InstalledComponent>& installed) {
  return server == ServiceId::Nginx ? stop_nginx(state, installed) : stop_mariadb(state, installed);
}

// For All, start and restart bring MariaDB up before nginx, and stop takes nginx down before
// MariaDB. The empty list is reached only for a value outside the enum.
std::vector<ServiceId> service_order(ServiceTarget target, ServiceAction action) {
  switch (target) {
    case ServiceTarget::Nginx:
      return {ServiceId::Nginx};
    case ServiceTarget::Mariadb:
      return {ServiceId::Mariadb};
    case ServiceTarget::All:
      if (action == ServiceAction::Stop) return {ServiceId::Nginx, ServiceId::Mariadb};
      return {ServiceId::Mariadb, ServiceId::Nginx};
  }
  return {};
}

Status run_service_action(AppState& state, ServiceTarget target, ServiceAction action) {
  const OperationGuard guard = TRY(acquire_operation_lock(state));
  const std::vector<InstalledComponent> installed = list_installed_components(state.paths.bin);
  const std::vector<ServiceId> servers = service_order(target, action);
  // Leaving out what is not installed must not turn "start everything" into a success that started
  // nothing.
  if (target == ServiceTarget::All && action != ServiceAction::Stop &&
      std::none_of(servers.begin(), servers.end(), [&](ServiceId server) {
        return has_kind(installed, runtime_kind_of(server));
      })) {
    return fail(AppError::not_found("Nginx, MariaDB"));
  }
  // Every server is tried even after another one failed. A single failure is returned unchanged,
  // while two or more become one service failure whose message joins theirs with " | ".
  std::vector<AppError> errors;
  for (const ServiceId server : servers) {
    // Only for All is a server that is not installed skipped silently. A single target runs anyway
    // and reports its own failure.
    if (target == ServiceTarget::All && !has_kind(installed, runtime_kind_of(server))) continue;
    if (auto done = run_one(state, server, action, installed); !done) {
      log_event(state, EventLevel::Error, event_source_of(server), event_code::kServiceFailed,
                done.error().message());
      errors.push_back(std::move(done).error());
    }
  }
  if (errors.empty()) return ok();
  if (errors.size() == 1) return fail(std::move(errors.front()));
  std::string joined;
  for (const AppError& error : errors)
    joined += (joined.empty() ? "" : " | ") + error.message();
  return fail(AppError::service_failed("Velnar", std::move(joined)));
}

Status apply_config(AppState& state, RunningWorkers workers) {
  const OperationGuard guard = TRY(acquire_operation_lock(state));
  return apply_config_locked(state, guard, workers);
}

// The guard is never read; requiring it only makes the caller prove that it holds the lock during
// the reload.
Status apply_config_locked(AppState& state, const OperationGuard& /*held*/,
                           RunningWorkers workers) {
  return reload_nginx(state, list_installed_components(state.paths.bin), workers);
}

// A matching stamp skips the reload entirely. A failed apply is logged as a warning and not
// returned, so the caller goes on.
void sync_config_if_stale(AppState& state) {
  if (get_setting(state, settings_key::kConfigTemplates) == current_templates_stamp()) return;
  if (auto applied = apply_config(state); !applied) {
    log_event(state, EventLevel::Warn, event_source::kNginx, event_code::kConfigSyncFailed,
              applied.error().message());
  }
}

void config_sync_at_startup(const platform::AppHandle& app) {
  // Set-up registers the state before it starts this thread; without it there is nothing to sync.
  if (AppState* state = app.try_state<AppState>()) sync_config_if_stale(*state);
}

}  // namespace velnar
