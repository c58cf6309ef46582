#pragma once
// The ports of the system's servers, kept in the two seeded rows of the services table (nginx:
// web and HTTPS port; mariadb: its port). The rows are never inserted or deleted; only their port
// changes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/db.hpp"
#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "app/projects.hpp"
#include "app/state.hpp"

namespace velnar {

// The two service rows ("no all": a row, not a service action's target).
enum class ServiceId { Nginx, Mariadb };
// Also the row's id.
template <>
struct EnumTexts<ServiceId> {
  static constexpr EnumText<ServiceId> values[] = {{"nginx", ServiceId::Nginx},
                                                   {"mariadb", ServiceId::Mariadb}};
};

struct ServicePorts {
  std::uint16_t port = 0;
  std::optional<std::uint16_t> ssl_port;
};

// On a connection the caller has locked. No row, a NULL port or a value that is not a 16-bit
// unsigned integer is Db.
[[nodiscard]] Result<ServicePorts> query_service_ports(Db& db, std::string_view id);

// The row's port, under the database lock for one query.
[[nodiscard]] Result<std::uint16_t> service_port(AppState& state, ServiceId service);
// nginx's HTTPS port; 443 when the row holds none.
[[nodiscard]] Result<std::uint16_t> nginx_https_port(AppState& state);

// The project's address with the current web ports, 80 and 443 when they cannot be read. Takes the
// database lock twice in a row; never fails.
std::string project_site_url(AppState& state, const Project& project);

// On a connection the caller has locked: sets the row's port and refreshes its update time.
// NotFound "servis: {id}" when no row has that id; Db when the statement fails (the column's
// check rejects 0). The checks on the new port belong to the caller.
[[nodiscard]] Status update_service_port(Db& db, std::string_view id, std::uint16_t port);

}  // namespace velnar
