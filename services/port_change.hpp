#pragma once
// Changing the port of nginx or MariaDB. The new port is only stored: the next start of the
// service writes it into the server's configuration.

#include <cstdint>

#include "app/error.hpp"
#include "app/service_rows.hpp"

namespace velnar {

struct AppState;

// The checks, in order, then the change:
//  - port 0: InvalidInput "port 1–65535 arasında olmalı";
//  - the service's current port: success, nothing written, no event;
//  - 9800 to 9999, where the PHP pools live: InvalidInput "port {} PHP FastCGI havuzlarına
//    ayrılmış (9800–9999)";
//  - the other service's port, or nginx's HTTPS port (for MariaDB and for nginx itself: nginx
//    cannot serve HTTP and HTTPS on one port): InvalidInput "port {} başka bir Velnar servisi
//    tarafından kullanılıyor";
//  - the service running (one of our processes holds its port): InvalidInput "portu
//    değiştirmeden önce servisi durdurun"; stopped, not installed, conflicting or blocked is fine;
//  - the row is updated and the info event port_changed (source "nginx" or "mariadb", detail the
//    new port) recorded.
// Read, status and database errors are returned as they are. Takes no operation lock; each
// database step takes the database lock on its own.
[[nodiscard]] Status set_service_port_blocking(AppState& state, ServiceId service,
                                               std::uint16_t port);

}  // namespace velnar
