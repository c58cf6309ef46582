#include "services/status.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

const PortOwner kOwn{"nginx", "/h/bin/nginx/1.26.2/nginx", 10, OwnerKind::Velnar};
const PortOwner kForeign{"apache2", "/usr/sbin/apache2", 11, OwnerKind::Other};
const PortOwner kUnseen{std::nullopt, std::nullopt, kUnknownPid, OwnerKind::Other};

TEST(ServiceState, FirstRuleThatApplies) {
  using S = ServiceState;
  struct Case {
    std::vector<PortOwner> owners;
    bool port_free;
    bool installed;
    S state;
    std::string_view name;
  };
  const std::vector<Case> cases = {
      {{}, true, false, S::NotInstalled, "notInstalled"},
      {{}, true, true, S::Stopped, "stopped"},
      {{}, false, true, S::PortBlocked, "portBlocked"},
      {{}, false, false, S::PortBlocked, "portBlocked"},
      // The owner test comes before the installed test.
      {{kForeign}, true, false, S::PortConflict, "portConflict"},
      {{kUnseen}, true, true, S::PortConflict, "portConflict"},
      // One own listener is enough, whoever else listens; a removed runtime still runs.
      {{kForeign, kOwn}, true, true, S::Running, "running"},
      {{kOwn}, true, false, S::Running, "running"},
  };
  for (const Case& c : cases) {
    const ServiceState state = service_state(c.owners, c.port_free, c.installed);
    EXPECT_EQ(state, c.state) << c.name;
    EXPECT_EQ(enum_text(state), c.name);
  }
}

TEST(ServiceStatusJson, KeysInOrderAbsentValuesNull) {
  ServiceStatus nginx;
  nginx.id = ServiceId::Nginx;
  nginx.installed = true;
  nginx.version = "1.26.2";
  nginx.executable = "/h/bin/nginx/1.26.2/nginx";
  nginx.port = 8080;
  nginx.state = ServiceState::Running;
  nginx.owners = {kOwn};
  nginx.ssl_port = 8443;
  nginx.ssl_owners = {kUnseen};
  nginx.php_pool = PhpPoolStatus{"8.3.14", 3, 4};
  nginx.stats = ProcessStats{123456, 6, 1700000000};
  EXPECT_EQ(
      test::dump_json(serialize_service_status(nginx)),
      R"({"id":"nginx","installed":true,"version":"1.26.2","executable":"/h/bin/nginx/1.26.2/nginx",)"
      R"("port":8080,"state":"running","owners":[{"pid":10,"name":"nginx",)"
      R"("exe":"/h/bin/nginx/1.26.2/nginx","kind":"velnar"}],"sslPort":8443,)"
      R"("sslOwners":[{"pid":0,"name":null,"exe":null,"kind":"other"}],)"
      R"("phpPool":{"version":"8.3.14","alive":3,"total":4},)"
      R"("stats":{"memoryBytes":123456,"processes":6,"startedAt":1700000000},"portError":null})");

  ServiceStatus mariadb;
  mariadb.id = ServiceId::Mariadb;
  mariadb.port = 3306;
  EXPECT_EQ(test::dump_json(serialize_service_status(mariadb)),
            R"({"id":"mariadb","installed":false,"version":null,"executable":null,"port":3306,)"
            R"("state":"notInstalled","owners":[],"sslPort":null,"sslOwners":[],"phpPool":null,)"
            R"("stats":null,"portError":null})");
  mariadb.port_error = AppError::port_privileged(306);
  EXPECT_TRUE(
      test::dump_json(serialize_service_status(mariadb))
          .ends_with(R"("portError":{"code":"port_privileged",)"
                     R"("detail":"port 306 için yönetici izni gerekiyor. Ayarlar ekranında 1024 )"
                     R"(veya üstü bir port seçin, izin gerekmez"}})"));
}

// Below 1024 an ordinary user may not bind on Linux. Nobody blocks such a port: its state is the
// one of a free port, and the status says what is missing unless the installed nginx may bind it.
TEST(ServiceStates, APortThatNeedsTheRightIsNotBlockedButSaysSo) {
  platform::ProcessTable table(std::vector<platform::ProcessInfo>{});
  const std::vector<ServicePortsOf> ports = {{ServiceId::Nginx, {80, 443}},
                                             {ServiceId::Mariadb, {306, std::nullopt}}};
  const InstalledComponent nginx{RuntimeKind::Nginx, "1.22.1", "/h/bin/nginx/1.22.1",
                                 "/h/bin/nginx/1.22.1/nginx", true};
  const auto low_needs_right = [](std::uint16_t port) { return port < 1024; };
  const auto refused = [](std::uint16_t) { return false; };
  struct Case {
    std::string what;
    std::vector<InstalledComponent> installed;
    bool nginx_granted;
    ServiceState nginx_state;
    bool nginx_error;
  };
  const std::vector<Case> cases = {
      {"nothing installed", {}, false, ServiceState::NotInstalled, true},
      {"nginx without the grant", {nginx}, false, ServiceState::Stopped, true},
      {"nginx with the grant", {nginx}, true, ServiceState::Stopped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto statuses = service_states(
        ports, c.installed, {}, "/h", table, refused, low_needs_right,
        [&](ServiceId id, const std::filesystem::path& exe) {
          EXPECT_EQ(id, ServiceId::Nginx);
          EXPECT_EQ(exe, nginx.executable);
          return c.nginx_granted;
        });
    EXPECT_EQ(statuses[0].state, c.nginx_state);
    EXPECT_EQ(statuses[0].port_error.has_value(), c.nginx_error);
    if (c.nginx_error) {
      EXPECT_EQ(statuses[0].port_error->message(),
                "port 80 için yönetici izni gerekiyor. Ayarlar ekranında 1024 veya üstü bir port "
                "seçin, izin gerekmez");
    }
    // MariaDB is never granted anything.
    EXPECT_EQ(statuses[1].state, ServiceState::NotInstalled);
    ASSERT_TRUE(statuses[1].port_error);
    EXPECT_EQ(statuses[1].port_error->code(), "port_privileged");
  }
  // A port refused for another reason is still blocked, and says nothing more.
  const auto blocked =
      service_states(ports, {nginx}, {}, "/h", table, refused, refused, nullptr);
  EXPECT_EQ(blocked[0].state, ServiceState::PortBlocked);
  EXPECT_FALSE(blocked[0].port_error);
}

TEST(ProcessStats, OwnServerProcessesSummedPerServer) {
  const auto row = [](int pid, const char* exe, std::uint64_t memory, std::uint64_t start) {
    platform::ProcessInfo info;
    info.pid = pid;
    info.exe = exe;
    info.name = info.exe.filename().string();
    info.memory_bytes = memory;
    info.start_time = start;
    return info;
  };
  platform::ProcessInfo unreadable = row(107, "", 50, 1);
  unreadable.name = "nginx";
  const platform::ProcessTable table({
      row(100, "/h/bin/nginx/1.26.2/nginx", 1000, 500),
      row(101, "/h/bin/nginx/1.26.2/nginx", 2000, 400),
      row(102, "/h/bin/php/8.3.14/php-cgi", 300, 450),
      row(103, "/h/bin/php/8.2.1/php-cgi", 300, 460),  // every PHP version counts with nginx
      row(104, "/usr/sbin/nginx", 9999, 1),            // not ours
      row(105, "/h/bin/mariadb/11.4.5/bin/mariadbd", 5000, 600),
      row(106, "/h/bin/nginx/1.26.2/nginx-helper", 70, 2),
      unreadable,  // never counts as ours
  });
  const auto nginx_images = service_images(ServiceId::Nginx);
  const auto mariadb_images = service_images(ServiceId::Mariadb);
  EXPECT_EQ(process_stats(table, "/h", nginx_images), (ProcessStats{3600, 4, 400}));
  EXPECT_EQ(process_stats(table, "/h", mariadb_images), (ProcessStats{5000, 1, 600}));
  EXPECT_EQ(process_stats(table, "/elsewhere", nginx_images), (ProcessStats{0, 0, 0}));
}

TEST(ServicePorts, NginxHttpsFallsBackToItsDefaultMariadbHasNone) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  static constexpr ServiceId kBoth[] = {ServiceId::Nginx, ServiceId::Mariadb};
  auto db = db_lock(*state).value();
  ASSERT_TRUE(db->execute("UPDATE services SET ssl_port = NULL WHERE id = 'nginx'"));
  ASSERT_TRUE(db->execute("UPDATE services SET ssl_port = 3307 WHERE id = 'mariadb'"));
  const auto ports = load_service_ports(*db, kBoth).value();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].id, ServiceId::Nginx);
  EXPECT_EQ(ports[0].ports.port, 80);
  EXPECT_EQ(ports[0].ports.ssl_port, 443);
  EXPECT_EQ(ports[1].id, ServiceId::Mariadb);
  EXPECT_EQ(ports[1].ports.port, 3306);
  EXPECT_EQ(ports[1].ports.ssl_port, std::nullopt);

  ASSERT_TRUE(db->execute("DELETE FROM services WHERE id = 'mariadb'"));
  EXPECT_EQ(load_service_ports(*db, kBoth).error().code(), "db");
}

}  // namespace
}  // namespace velnar
