/*
 * Exercises changing a service's port through set_service_port_blocking on a fresh test state:
 * which ports are refused with which InvalidInput reason, and that an accepted change stores the
 * port and logs one port_changed event. A refused port, or one equal to the current port, leaves
 * both the stored port and the event log as they were.
 */
#include "services/port_change.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/events.hpp"
#include "app/state.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

// Seeded ports: nginx 80 with HTTPS 443, MariaDB 3306. Nothing of ours runs in a fresh home, so
// the running check passes whatever else listens on this machine.
TEST(SetServicePort, Rules) {
  using enum ServiceId;
  struct Case {
    ServiceId service;
    std::uint16_t port;
    std::string error;  // the InvalidInput reason; empty: accepted
  };
  const std::string reserved = "PHP FastCGI havuzlarına ayrılmış (9800–9999)";
  const std::string taken = "başka bir Velnar servisi tarafından kullanılıyor";
  // Port 0 is out of range. 9800–9999 belongs to PHP pools, with both ends refused and 9799 and
  // 10000 allowed. A port that another seeded service or nginx's HTTPS side uses counts as taken.
  const std::vector<Case> cases = {
      {Nginx, 0, "port 1–65535 arasında olmalı"},
      {Mariadb, 0, "port 1–65535 arasında olmalı"},
      {Nginx, 9800, "port 9800 " + reserved},
      {Nginx, 9900, "port 9900 " + reserved},
      {Mariadb, 9999, "port 9999 " + reserved},
      {Nginx, 9799, ""},
      {Mariadb, 10000, ""},
      {Nginx, 3306, "port 3306 " + taken},
      {Mariadb, 80, "port 80 " + taken},
      {Mariadb, 443, "port 443 " + taken},
      // nginx cannot serve HTTP and HTTPS on one port.
      {Nginx, 443, "port 443 " + taken},
      {Nginx, 8080, ""},
  };
  for (const Case& c : cases) {
    const std::string label = fmt::format("{} {}", enum_text(c.service), c.port);
    // Each case opens its own home, so an accepted change never carries into the next case's
    // checks.
    test::TempDir tmp;
    auto state = test::open_test_state(tmp.path());
    const std::uint16_t before = service_port(*state, c.service).value();
    const auto status = set_service_port_blocking(*state, c.service, c.port);
    const auto events = load_recent_events(*state, 10).value();
    if (c.error.empty()) {
      ASSERT_TRUE(status) << label << ": " << status.error().diagnostic();
      EXPECT_EQ(service_port(*state, c.service).value(), c.port) << label;
      ASSERT_EQ(events.size(), 1u) << label;
      EXPECT_EQ(events[0].code, "port_changed");
      EXPECT_EQ(events[0].level, "info");
      EXPECT_EQ(events[0].source, enum_text(c.service));
      // The event's source is the service's text name and its detail is only the new port number.
      EXPECT_EQ(events[0].detail, std::to_string(c.port));
    } else {
      ASSERT_FALSE(status) << label;
      ASSERT_NE(status.error().get<err::InvalidInput>(), nullptr) << status.error().diagnostic();
      EXPECT_EQ(status.error().get<err::InvalidInput>()->reason, c.error) << label;
      EXPECT_EQ(service_port(*state, c.service).value(), before) << label;
      EXPECT_TRUE(events.empty()) << label;
    }
  }
}

TEST(SetServicePort, TheCurrentPortChangesNothing) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  // Asking for MariaDB's seeded 3306 succeeds without writing any event.
  ASSERT_TRUE(set_service_port_blocking(*state, ServiceId::Mariadb, 3306));
  EXPECT_TRUE(load_recent_events(*state, 10).value().empty());

  // Also when the stored port would fail the later checks (a port set before they existed).
  {
    auto db = db_lock(*state).value();
    ASSERT_TRUE(db->execute("UPDATE services SET port = 443 WHERE id = 'nginx'"));
  }
  // 443 is nginx's HTTPS port and would be refused as taken, yet matching the stored port ends the
  // call before that check.
  EXPECT_TRUE(set_service_port_blocking(*state, ServiceId::Nginx, 443));
  EXPECT_TRUE(load_recent_events(*state, 10).value().empty());
}

TEST(SetServicePort, ReadErrorsAreReturned) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  // Poisoning the lock makes the first database access fail, and that error is what the call
  // returns.
  state->db.poison();
  EXPECT_EQ(set_service_port_blocking(*state, ServiceId::Nginx, 8080).error(),
            AppError::internal("veritabanı kilidi kullanılamıyor"));
}

}  // namespace
}  // namespace velnar
