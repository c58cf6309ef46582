// The status and the overview on real processes: copies of the test listener laid out in a
// temporary home where the runtime scan finds them play nginx, the PHP workers and MariaDB; the
// listener run from the build folder plays a foreign program.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "app/events.hpp"
#include "app/service_rows.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "services/nginx.hpp"
#include "services/php_pool.hpp"
#include "services/port_change.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kListener = "velnar-test-listener";

class StatusTest : public ::testing::Test {
 protected:
  StatusTest() : m_state(test::open_test_state(m_dir.path())) {
    m_nginx = install("nginx/1.26.2", "nginx");
    m_php = install("php/8.2.36", "php-cgi");
    m_old_php = install("php/8.1.31", "php-cgi");
    m_mariadbd = install("mariadb/11.4.5/bin", "mariadbd");

    std::set<std::uint16_t> ports;
    while (ports.size() < 3)
      ports.insert(test::free_port());
    auto it = ports.begin();
    m_http = *it++;
    m_https = *it++;
    m_db_port = *it;
    auto db = db_lock(state()).value();
    EXPECT_TRUE(db->execute("UPDATE services SET port = ?1, ssl_port = ?2 WHERE id = 'nginx'",
                            m_http, m_https));
    EXPECT_TRUE(update_service_port(*db, "mariadb", m_db_port));
    // The active PHP (the newest) gets its pool on a free block of the pools' range.
    m_pool = pool_ports(test::free_port_block(kPoolSize, kPoolBaseMin, kPoolBaseMax - 3));
    EXPECT_TRUE(upsert_setting(*db, php_pool_key("8.2.36"), std::to_string(m_pool[0])));
  }

  AppState& state() { return *m_state; }

  // The listener copied to bin/<folder>/<name>.
  fs::path install(const fs::path& folder, const std::string& name) {
    const fs::path dir = state().paths.bin / folder;
    const fs::path copy = test::copy_program(test::helper_program(kListener), dir);
    fs::rename(copy, dir / name);
    return dir / name;
  }

  std::unique_ptr<test::ListenerProcess> run(const fs::path& program, std::uint16_t port) {
    auto process = std::make_unique<test::ListenerProcess>(program, port);
    EXPECT_NE(process->port(), 0) << program;
    return process;
  }

  // Our nginx: a master on the port whose pid file names it (without one it would be the workers of
  // a dead master, a stopped nginx).
  std::unique_ptr<test::ListenerProcess> run_nginx(std::uint16_t port) {
    auto master = run(m_nginx, port);
    test::write_file(nginx_pid_file(nginx_prefix(state().paths)),
                     std::to_string(master->pid()) + "\n");
    return master;
  }

  // get_overview through the real dispatcher, as the interface calls it.
  Json overview() {
    const auto out = test::run_velnar_invoke(state().paths.home, state().paths.app_data,
                                             {{"get_overview", "{}"}});
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    const auto replies = out.replies();
    EXPECT_EQ(replies.size(), 1u);
    if (replies.size() != 1) return Json();
    EXPECT_TRUE(replies[0].ok) << replies[0].json;
    return test::parse_json(replies[0].json);
  }

  static Json owner(const test::ListenerProcess& process, const std::string& name,
                    const fs::path& exe, const std::string& kind) {
    return {{"pid", process.pid()}, {"name", name}, {"exe", exe.string()}, {"kind", kind}};
  }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  fs::path m_nginx, m_php, m_old_php, m_mariadbd;
  std::uint16_t m_http = 0, m_https = 0, m_db_port = 0;
  PortList m_pool;
};

TEST_F(StatusTest, RunningServersWithOwnersPoolAndStatistics) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  auto nginx = run_nginx(m_http);
  auto nginx_worker = run(m_nginx, 0);  // a second nginx process, as a worker would be
  std::vector<std::unique_ptr<test::ListenerProcess>> workers;
  for (const std::uint16_t port : m_pool)
    workers.push_back(run(m_php, port));
  auto mariadb = run(m_mariadbd, m_db_port);

  const Json value = overview();
  ASSERT_EQ(value["services"].size(), 2u);
  const Json& web = value["services"][0];
  EXPECT_EQ(web["id"], "nginx");
  EXPECT_EQ(web["installed"], true);
  EXPECT_EQ(web["version"], "1.26.2");
  EXPECT_EQ(web["port"], m_http);
  EXPECT_EQ(web["state"], "running");
  EXPECT_EQ(web["owners"], Json::array({owner(*nginx, "nginx", m_nginx, "velnar")}));
  EXPECT_EQ(web["sslPort"], m_https);
  EXPECT_EQ(web["sslOwners"], Json::array());
  EXPECT_EQ(web["phpPool"], (Json{{"version", "8.2.36"}, {"alive", 4}, {"total", 4}}));
  // Both nginx processes and every PHP worker.
  EXPECT_EQ(web["stats"]["processes"], 6);
  EXPECT_GT(web["stats"]["memoryBytes"].get<std::uint64_t>(), 0u);
  EXPECT_GE(web["stats"]["startedAt"].get<std::int64_t>(), since - 2);

  const Json& db = value["services"][1];
  EXPECT_EQ(db["id"], "mariadb");
  EXPECT_EQ(db["state"], "running");
  EXPECT_EQ(db["owners"], Json::array({owner(*mariadb, "mariadbd", m_mariadbd, "velnar")}));
  EXPECT_EQ(db["sslPort"], nullptr);
  EXPECT_EQ(db["phpPool"], nullptr);
  EXPECT_EQ(db["stats"]["processes"], 1);
  EXPECT_GT(db["stats"]["memoryBytes"].get<std::uint64_t>(), 0u);

  ASSERT_EQ(value["php"].size(), 2u);
  EXPECT_EQ(value["php"][0]["version"], "8.2.36");
  EXPECT_EQ(value["php"][1]["version"], "8.1.31");
  EXPECT_EQ(value["homeExists"], true);

  // Stopped again: the statistics go with the state.
  mariadb->stop();
  nginx->stop();
  const Json after = overview();
  EXPECT_EQ(after["services"][0]["state"], "stopped");
  EXPECT_EQ(after["services"][0]["stats"], nullptr);
  EXPECT_EQ(after["services"][0]["phpPool"]["alive"], 4);  // the workers live on
  EXPECT_EQ(after["services"][1]["state"], "stopped");
  EXPECT_EQ(after["services"][1]["stats"], nullptr);
}

TEST_F(StatusTest, ForeignListenersAreConflictsNamingTheirOwner) {
  const fs::path foreign_program = test::helper_program(kListener);
  {
    auto foreign = run(foreign_program, m_http);
    const Json web = overview()["services"][0];
    EXPECT_EQ(web["state"], "portConflict");
    EXPECT_EQ(web["owners"], Json::array({owner(*foreign, kListener, foreign_program, "other")}));
    EXPECT_EQ(web["stats"], nullptr);
  }

  // Ours on the web port, a foreign program on the HTTPS port: running, the other one listed.
  auto nginx = run_nginx(m_http);
  auto foreign_https = run(foreign_program, m_https);
  // A worker of another PHP version on one of the pool's ports does not count for the pool.
  auto stale = run(m_old_php, m_pool[0]);
  std::vector<std::unique_ptr<test::ListenerProcess>> workers;
  for (std::size_t i = 1; i < m_pool.size(); ++i)
    workers.push_back(run(m_php, m_pool[i]));

  const Json value = overview();
  const Json& web = value["services"][0];
  EXPECT_EQ(web["state"], "running");
  EXPECT_EQ(web["sslOwners"],
            Json::array({owner(*foreign_https, kListener, foreign_program, "other")}));
  EXPECT_EQ(web["phpPool"], (Json{{"version", "8.2.36"}, {"alive", 3}, {"total", 4}}));
  EXPECT_EQ(web["stats"]["processes"], 5);  // the stale worker is still one of ours
  EXPECT_EQ(value["services"][1]["state"], "stopped");
  EXPECT_EQ(value["services"][1]["stats"], nullptr);
}

TEST_F(StatusTest, PortChangeWaitsUntilTheServiceIsStopped) {
  std::uint16_t new_port = test::free_port();
  while (new_port == m_http || new_port == m_https || new_port == m_db_port)
    new_port = test::free_port();

  auto nginx = run_nginx(m_http);
  const auto refused = set_service_port_blocking(state(), ServiceId::Nginx, new_port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::invalid_input("portu değiştirmeden önce servisi durdurun"));
  EXPECT_EQ(service_port(state(), ServiceId::Nginx).value(), m_http);
  // Only the service's own state matters.
  ASSERT_TRUE(set_service_port_blocking(state(), ServiceId::Mariadb, new_port));
  ASSERT_TRUE(set_service_port_blocking(state(), ServiceId::Mariadb, m_db_port));

  nginx->stop();
  ASSERT_TRUE(set_service_port_blocking(state(), ServiceId::Nginx, new_port));
  EXPECT_EQ(service_port(state(), ServiceId::Nginx).value(), new_port);
  const auto events = load_recent_events(state(), 1).value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, "port_changed");
  EXPECT_EQ(events[0].source, "nginx");
  EXPECT_EQ(events[0].detail, std::to_string(new_port));
}

}  // namespace
}  // namespace velnar
