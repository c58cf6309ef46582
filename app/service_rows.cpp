/*
 * Reads and updates the port columns of the services rows; the AppState wrappers each take the
 * database lock for one query, while the others work on a connection the caller already holds
 * locked.
 */
#include "app/service_rows.hpp"

#include <fmt/format.h>

namespace velnar {

Result<ServicePorts> query_service_ports(Db& db, std::string_view id) {
  // When no row matches, query_row gives none here, and that becomes Db's no-rows error below.
  std::optional<ServicePorts> ports = TRY(db.query_row(
      "SELECT port, ssl_port FROM services WHERE id = ?1",
      [](const Row& row) -> Result<ServicePorts> {
        return ServicePorts{TRY(row.get<std::uint16_t>(0)),
                            TRY(row.get<std::optional<std::uint16_t>>(1))};
      },
      id));
  if (!ports) return fail(Db::no_rows_error());
  return *ports;
}

Result<std::uint16_t> service_port(AppState& state, ServiceId service) {
  auto db = TRY(db_lock(state));
  return TRY(query_service_ports(*db, enum_text(service))).port;
}

Result<std::uint16_t> nginx_https_port(AppState& state) {
  auto db = TRY(db_lock(state));
  return TRY(query_service_ports(*db, enum_text(ServiceId::Nginx))).ssl_port.value_or(443);
}

std::string project_site_url(AppState& state, const Project& project) {
  // Each fallback applies on its own, so one port can be read while the other falls back.
  const std::uint16_t web = service_port(state, ServiceId::Nginx).value_or(80);
  const std::uint16_t https = nginx_https_port(state).value_or(443);
  return project_url(project, web, https);
}

Status update_service_port(Db& db, std::string_view id, std::uint16_t port) {
  const int changed = TRY(db.execute(
      "UPDATE services SET port = ?2, updated_at = datetime('now') WHERE id = ?1", id, port));
  // execute returns the count of changed rows, which is 0 only when no row has the id.
  if (changed == 0) return fail(AppError::not_found(fmt::format("servis: {}", id)));
  return ok();
}

}  // namespace velnar
