/*
 * Validates a requested nginx or MariaDB port and stores it in the service's row, then records an
 * event. The checks that read only stored ports come before the costlier status collection, and
 * any read, status or database error returns at once through TRY.
 */
#include "services/port_change.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "app/events.hpp"
#include "app/state.hpp"
#include "services/php_pool.hpp"
#include "services/status.hpp"

namespace velnar {

namespace {

AppError port_taken(std::uint16_t port) {
  return AppError::invalid_input(
      fmt::format("port {} başka bir Velnar servisi tarafından kullanılıyor", port));
}

}  // namespace

Status set_service_port_blocking(AppState& state, ServiceId service, std::uint16_t port) {
  if (port == 0) return fail(AppError::invalid_input("port 1–65535 arasında olmalı"));
  if (TRY(service_port(state, service)) == port) return ok();
  if (port >= kPoolBaseMin && port <= kPoolBaseMax) {
    return fail(AppError::invalid_input(fmt::format(
        "port {} PHP FastCGI havuzlarına ayrılmış ({}–{})", port, kPoolBaseMin, kPoolBaseMax)));
  }
  // With only two services here, nginx is compared against MariaDB and any other service against
  // nginx.
  const ServiceId other = service == ServiceId::Nginx ? ServiceId::Mariadb : ServiceId::Nginx;
  if (TRY(service_port(state, other)) == port) return fail(port_taken(port));
  if (TRY(nginx_https_port(state)) == port) return fail(port_taken(port));

  const ServiceSnapshot snapshot = TRY(collect_service_status(state));
  const bool running = std::any_of(
      snapshot.services.begin(), snapshot.services.end(), [&](const ServiceStatus& status) {
        return status.id == service && status.state == ServiceState::Running;
      });
  if (running) {
    return fail(AppError::invalid_input("portu değiştirmeden önce servisi durdurun"));
  }

  {
    // The enclosing block ends the database lock before log_event runs, so the event is logged
    // after the lock is given up.
    auto db = TRY(db_lock(state));
    TRY(update_service_port(*db, enum_text(service), port));
  }
  log_event(state, EventLevel::Info, enum_text(service), event_code::kPortChanged,
            std::to_string(port));
  return ok();
}

}  // namespace velnar
