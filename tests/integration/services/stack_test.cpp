// The real web stack under supervision: copies of Debian's nginx, php-cgi and mariadbd in a
// temporary home, driven through velnar-invoke (a fresh core for every run, as after a restart of
// the program) and, for what has no command yet, through a core in this process on the same home.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/events.hpp"
#include "app/service_rows.hpp"
#include "app/settings.hpp"
#include "platform/tcp_listeners.hpp"
#include "services/config_sync.hpp"
#include "services/mariadb.hpp"
#include "services/nginx.hpp"
#include "services/operations.hpp"
#include "services/ports.hpp"
#include "services/processes.hpp"
#include "services/tls.hpp"
#include "services/watchdog.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/file_snapshot.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListener = "velnar-test-listener";

class RealStack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::debian_servers_present()) GTEST_SKIP() << "Debian's servers are not installed";
    m_state = test::open_test_state(m_dir.path());
    m_nginx = test::add_debian_nginx(paths());
    m_php = test::add_debian_php(paths());
    test::add_debian_mariadb(paths());
    m_http = test::free_port();
    m_https = test::free_port();
    m_db = test::free_port();
    test::set_service_ports(state(), m_http, m_https, m_db);
  }

  // Whatever a test started, even when it failed half-way.
  void TearDown() override {
    if (!m_state) return;
    for (const char* image : {"nginx", "php-cgi", "mariadbd", kListener})
      kill_image(state(), image);
  }

  AppState& state() { return *m_state; }
  const Paths& paths() { return m_state->paths; }

  // A block of the pool range reserved for this test: tests running at once never place their
  // pools on each other's ports.
  void place_pool() { test::put_pool_on_free_ports(state(), test::kPhpVersion); }
  // The configuration's files. nginx's own pid file, logs and buffers under etc change while it
  // runs, so they are left out.
  test::FileSnapshot configuration_files() {
    test::FileSnapshot files = test::snapshot_files(paths().etc);
    std::erase_if(files, [&](const auto& entry) {
      return entry.first.starts_with((nginx_prefix(paths()) / "logs").string()) ||
             entry.first.starts_with((nginx_prefix(paths()) / "temp").string());
    });
    return files;
  }
  // The pool's ports as the last configuration placed them.
  PortList pool() { return php_pool_ports(state(), test::kPhpVersion); }

  test::InvokeOutput invoke(const std::string& command, const std::string& args) {
    return test::run_velnar_invoke(m_dir / "home", m_dir / "appdata", {{command, args}});
  }
  // One service action through a fresh core; fails the test when it does not reply.
  test::InvokeLine action(const std::string& target, const std::string& what) {
    const auto out =
        invoke("service_action", R"({"target":")" + target + R"(","action":")" + what + R"("})");
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    const auto replies = out.replies();
    if (replies.size() != 1) {
      ADD_FAILURE() << "no reply: " << out.stderr_text;
      return {};
    }
    return replies[0];
  }

  // get_overview through a fresh core: the services as [nginx, mariadb].
  nlohmann::json overview_services() {
    const auto out = invoke("get_overview", "{}");
    const auto replies = out.replies();
    if (replies.size() != 1 || !replies[0].ok) {
      ADD_FAILURE() << "get_overview: " << (replies.empty() ? out.stderr_text : replies[0].json);
      return nlohmann::json::array({nlohmann::json::object(), nlohmann::json::object()});
    }
    return test::parse_json(replies[0].json)["services"];
  }

  // The events after `after` (an event id), oldest first, as "source code detail".
  std::vector<std::string> events_since(std::int64_t after = 0) {
    std::vector<std::string> lines;
    const auto all = load_recent_events(state(), 200);
    if (!all) return {"<unreadable>"};
    for (auto it = all->rbegin(); it != all->rend(); ++it) {
      if (it->id > after)
        lines.push_back(it->source + " " + it->code + " " + it->detail.value_or(""));
    }
    return lines;
  }
  std::int64_t last_event_id() {
    const auto all = load_recent_events(state(), 1);
    return all && !all->empty() ? all->front().id : 0;
  }

  std::size_t own_processes(std::string_view image) {
    platform::ProcessTable table;
    table.refresh();
    return own_processes_named(table, paths().home, image).size();
  }
  std::optional<std::uint32_t> own_listener(std::uint16_t port) {
    const auto owners = port_owners(state(), port);
    if (!owners) return std::nullopt;
    for (const PortOwner& owner : *owners) {
      if (owner.kind == OwnerKind::Velnar) return owner.pid;
    }
    return std::nullopt;
  }

  test::RunResult get(const std::string& host, const std::string& url,
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--max-time", "20", "-H",
                                     "Host: " + host};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return test::run(argv);
  }
  std::string web_url(const std::string& path = "/") {
    return "http://127.0.0.1:" + std::to_string(m_http) + path;
  }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  InstalledComponent m_nginx, m_php;
  std::uint16_t m_http = 0, m_https = 0, m_db = 0;
};

TEST_F(RealStack, StartAllServesTheWelcomePageFromPhpWithMariadbThenANewCoreAdoptsAndStops) {
  place_pool();
  const auto started = action("all", "start");
  ASSERT_TRUE(started.ok) << started.json;
  const std::string version = test::kMariadbVersion;
  EXPECT_EQ(events_since(), (std::vector<std::string>{
                                "mariadb db_initialized " + mariadb_data_dir(paths()).string(),
                                "mariadb service_started " + version,
                                "nginx service_started 1.22.1 \u00B7 PHP 8.2.30"}));

  // MariaDB takes root's password login over TCP.
  const auto sql = test::run({"/usr/bin/mariadb", "-h127.0.0.1", "-P" + std::to_string(m_db),
                              "-uroot", "-N", "-e", "select 1; select version()"});
  ASSERT_EQ(sql.code, 0) << sql.output;
  ASSERT_TRUE(sql.output.starts_with("1\n")) << sql.output;
  const std::string server_version = sql.output.substr(2, sql.output.find("-MariaDB") - 2);

  const auto page = get("localhost", web_url(), {"-H", "Accept-Language: en"});
  ASSERT_EQ(page.code, 0) << page.output;
  EXPECT_EQ(page.output.find("<?php"), std::string::npos);     // run by PHP, not sent as text
  EXPECT_NE(page.output.find("<dd>8.2."), std::string::npos);  // PHP_VERSION
  EXPECT_NE(page.output.find(server_version), std::string::npos) << server_version;
  EXPECT_EQ(page.output.find("The database cannot be reached"), std::string::npos);

  // Every pool port and the web port are held by our own processes.
  EXPECT_TRUE(own_listener(m_http));
  for (std::uint16_t port : pool())
    EXPECT_TRUE(own_listener(port)) << port;
  EXPECT_EQ(own_processes("php-cgi"), 4u);

  const nlohmann::json services = overview_services();
  for (const nlohmann::json& service : services) {
    EXPECT_EQ(service["state"], "running") << test::dump_json(service);
    ASSERT_FALSE(service["owners"].empty()) << test::dump_json(service);
    for (const nlohmann::json& owner : service["owners"])
      EXPECT_EQ(owner["kind"], "velnar") << test::dump_json(owner);
    EXPECT_GT(service["stats"]["memoryBytes"].get<std::uint64_t>(), 0u) << test::dump_json(service);
    EXPECT_GT(service["stats"]["startedAt"].get<std::uint64_t>(), 0u) << test::dump_json(service);
  }
  EXPECT_EQ(services[0]["phpPool"],
            (nlohmann::json{{"version", test::kPhpVersion}, {"alive", 4}, {"total", 4}}));
  // nginx's master and worker with the four PHP workers; MariaDB's one server.
  EXPECT_EQ(services[0]["stats"]["processes"], 6);
  EXPECT_EQ(services[1]["stats"]["processes"], 1);

  // A new core finds the servers through their ports: nginx is reloaded, MariaDB left alone.
  const std::int64_t mark = last_event_id();
  const auto again = action("all", "start");
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(events_since(mark), (std::vector<std::string>{"nginx nginx_reloaded "}));
  EXPECT_EQ(own_processes("php-cgi"), 4u);

  const auto stopped = action("all", "stop");
  ASSERT_TRUE(stopped.ok) << stopped.json;
  EXPECT_EQ(events_since(mark).back(), "mariadb service_stopped ");
  for (const char* image : {"nginx", "php-cgi", "mariadbd"})
    EXPECT_EQ(own_processes(image), 0u) << image;
  EXPECT_FALSE(fs::exists(nginx_pid_file(nginx_prefix(paths()))));
  EXPECT_FALSE(port_held_by_app(state(), m_http));
  EXPECT_FALSE(port_held_by_app(state(), m_db));
}

TEST_F(RealStack, HttpsProjectIsServedWithTheLocalAuthority) {
  place_pool();
  const fs::path root = m_dir / "sites" / "shop";
  test::write_file(root / "index.php", "<?php echo 'shop-ok ' . PHP_SAPI;\n");
  test::add_project(state(), "shop", root, true);
  const auto started = action("nginx", "start");
  ASSERT_TRUE(started.ok) << started.json;

  const std::string https = std::to_string(m_https);
  const auto secure = test::run(
      {"/usr/bin/curl", "-sS", "--max-time", "20", "--cacert", ca_cert_path(paths().etc).string(),
       "--resolve", "shop.test:" + https + ":127.0.0.1", "https://shop.test:" + https + "/"});
  EXPECT_EQ(secure.code, 0) << secure.output;
  EXPECT_EQ(secure.output, "shop-ok cgi-fcgi");
}

TEST_F(RealStack, AStartServesOnTheWebPortItReadThoughTheRowChangesMeanwhile) {
  place_pool();
  const auto installed = list_installed_components(paths().bin);
  const auto inputs = read_config_inputs(state(), installed);
  ASSERT_TRUE(inputs);
  // A port change can land while a start runs: it does not wait for the operation lock, and the
  // web server is not running yet to refuse it.
  const std::uint16_t changed = test::free_port();
  test::set_service_ports(state(), changed, m_https, m_db);

  // nginx.conf and the wait for nginx to listen both go by the port that was read.
  const Status started = start_nginx_with(state(), installed, *inputs);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_TRUE(own_listener(m_http));
  EXPECT_FALSE(own_listener(changed));
}

TEST_F(RealStack, ABusyHttpsPortStopsTheStartAndAReloadNginxCannotApplyFails) {
  place_pool();
  test::add_project(state(), "shop", m_dir / "sites" / "shop", true);
  test::ListenerProcess foreign(test::helper_program(kListener), m_https);
  ASSERT_EQ(foreign.port(), m_https);
  const auto refused = action("nginx", "start");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error_code(), "port_in_use");
  EXPECT_EQ(refused.error_detail(), "port " + std::to_string(m_https) + " kullanımda: " +
                                        kListener + " (PID " + std::to_string(foreign.pid()) + ")");
  EXPECT_EQ(own_processes("nginx"), 0u);
  EXPECT_EQ(own_processes("php-cgi"), 0u);
  // The overview names the program on the HTTPS port; the state follows the web port alone,
  // where a program that is not ours is a port conflict.
  const auto owner = [&](const test::ListenerProcess& p) {
    return nlohmann::json{{"pid", p.pid()},
                          {"name", kListener},
                          {"exe", test::helper_program(kListener).string()},
                          {"kind", "other"}};
  };
  nlohmann::json nginx = overview_services()[0];
  EXPECT_EQ(nginx["state"], "stopped");
  EXPECT_EQ(nginx["sslOwners"], nlohmann::json::array({owner(foreign)})) << test::dump_json(nginx);
  {
    test::ListenerProcess on_web(test::helper_program(kListener), m_http);
    nginx = overview_services()[0];
    EXPECT_EQ(nginx["state"], "portConflict");
    EXPECT_EQ(nginx["owners"], nlohmann::json::array({owner(on_web)})) << test::dump_json(nginx);
  }

  // Running without HTTPS, nginx cannot take the busy port on a reload either.
  ASSERT_TRUE((*db_lock(state()))->execute("UPDATE projects SET https_enabled = 0"));
  ASSERT_TRUE(action("nginx", "start").ok);
  ASSERT_TRUE((*db_lock(state()))->execute("UPDATE projects SET https_enabled = 1"));
  const std::int64_t mark = last_event_id();
  auto reload = apply_config(state());
  ASSERT_FALSE(reload);
  EXPECT_EQ(reload.error().kind(), AppError::Kind::PortInUse) << reload.error().message();

  // A program of ours on the port passes the check, but nginx cannot listen there: it keeps its
  // old configuration and says so in its error log.
  foreign.stop();
  test::ListenerProcess ours(
      test::copy_program(test::helper_program(kListener), paths().home / "tools"), m_https);
  ASSERT_EQ(ours.port(), m_https);
  reload = apply_config(state());
  ASSERT_FALSE(reload);
  EXPECT_EQ(reload.error().kind(), AppError::Kind::ServiceFailed);
  EXPECT_NE(reload.error().message().find("Address already in use"), std::string::npos)
      << reload.error().message();
  for (const std::string& line : events_since(mark))
    EXPECT_EQ(line.find("nginx_reloaded"), std::string::npos) << line;
  EXPECT_TRUE(own_listener(m_http));  // still serving with what it had
}

TEST_F(RealStack, WatchdogRestartsAKilledWorkerAndRecordsARepeatedFailureOnce) {
  place_pool();
  WatchdogMemory memory;
  // Our nginx does not run (nothing, or a program that is not ours, on its port): nothing starts.
  EXPECT_EQ(watchdog_pass(state(), memory), WatchdogOutcome::Idle);
  {
    test::ListenerProcess foreign(test::helper_program(kListener), m_http);
    EXPECT_EQ(watchdog_pass(state(), memory), WatchdogOutcome::Idle);
  }
  ASSERT_TRUE(action("nginx", "start").ok);
  const std::int64_t mark = last_event_id();
  const std::uint64_t looks = platform::listener_looks();
  EXPECT_EQ(watchdog_pass(state(), memory), WatchdogOutcome::Checked);
  EXPECT_TRUE(events_since(mark).empty());  // a complete pool: nothing to do
  EXPECT_EQ(platform::listener_looks() - looks, 1u);  // one look serves the whole pass

  const std::uint16_t port = pool()[2];
  const auto victim = own_listener(port);
  ASSERT_TRUE(victim);
  ::kill(static_cast<pid_t>(*victim), SIGKILL);
  ASSERT_TRUE(test::eventually([&] { return !own_listener(port); }));
  EXPECT_EQ(watchdog_pass(state(), memory), WatchdogOutcome::Checked);
  const auto replaced = own_listener(port);
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *victim);
  EXPECT_EQ(events_since(mark),
            (std::vector<std::string>{"php php_worker_restarted PHP 8.2.30 \u00B7 1"}));

  // While another program holds the port, every pass fails the same way: recorded once.
  ::kill(static_cast<pid_t>(*replaced), SIGKILL);
  ASSERT_TRUE(test::eventually([&] { return !own_listener(port); }));
  const std::int64_t failing = last_event_id();
  {
    test::ListenerProcess foreign(test::helper_program(kListener), port);
    ASSERT_EQ(foreign.port(), port);
    for (int pass = 0; pass < 3; ++pass)
      EXPECT_EQ(watchdog_pass(state(), memory), WatchdogOutcome::Checked);
    const auto lines = events_since(failing);
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("php service_failed PHP 8.2.30: ")) << lines[0];
  }
  EXPECT_EQ(watchdog_pass(state(), memory), WatchdogOutcome::Checked);
  EXPECT_TRUE(own_listener(port));
  EXPECT_EQ(events_since(failing).back(), "php php_worker_restarted PHP 8.2.30 \u00B7 1");
}

TEST_F(RealStack, ARegenerationWithNothingChangedLooksOnceWritesNothingAndReloads) {
  place_pool();
  test::add_project(state(), "shop", m_dir / "sites" / "shop" / "public", true);
  test::add_project(state(), "blog", m_dir / "sites" / "blog" / "public");
  ASSERT_TRUE(action("nginx", "start").ok);
  const test::FileSnapshot before = configuration_files();
  const std::int64_t mark = last_event_id();
  const std::uint64_t looks = platform::listener_looks();
  ASSERT_TRUE(apply_config(state()));
  EXPECT_EQ(platform::listener_looks() - looks, 1u);
  EXPECT_EQ(configuration_files(), before);
  EXPECT_EQ(events_since(mark), (std::vector<std::string>{"nginx nginx_reloaded "}));
}

// Another account on the machine may enter the folders the user opened to it, the home and the
// projects, but none that Velnar keeps for itself: a session file there is a login to replay. The
// servers, run by the same account, still use them.
TEST_F(RealStack, WhatVelnarKeepsForItselfIsClosedToOtherAccountsAndStillServes) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  place_pool();
  const auto mode = [](const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
  };
  const fs::path tmp = paths().home / "tmp";
  const fs::path sessions = tmp / "sessions";
  fs::create_directories(sessions);
  for (const fs::path& open_to_all : {tmp, sessions})
    fs::permissions(open_to_all, fs::perms::all);
  fs::permissions(m_dir.path(), fs::perms(0755));
  fs::permissions(paths().home, fs::perms(0755));
  const fs::path root = m_dir / "sites" / "login";
  test::write_file(root / "index.php",
                   "<?php session_start(); $_SESSION['user'] = 'admin'; echo session_id();\n");
  test::add_project(state(), "login", root);
  ASSERT_TRUE(action("nginx", "start").ok);

  const auto page = get("login.test", web_url());
  ASSERT_EQ(page.code, 0) << page.output;
  ASSERT_FALSE(page.output.empty());
  const fs::path session = sessions / ("sess_" + page.output);
  EXPECT_NE(test::read_file(session).find("admin"), std::string::npos);

  EXPECT_EQ(mode(paths().home), 0755u);  // the user's own choice
  EXPECT_EQ(mode(root), 0755u);          // a project is served and shared as the user left it
  for (const fs::path& folder : {tmp, sessions, paths().app_data, paths().logs, paths().etc})
    EXPECT_EQ(mode(folder), 0700u) << folder;
  EXPECT_EQ(mode(paths().db_file), 0600u);

  const auto as_nobody = [](const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return test::run(full).code;
  };
  EXPECT_EQ(as_nobody({"/bin/ls", paths().home.string()}), 0);
  EXPECT_EQ(as_nobody({"/bin/cat", (root / "index.php").string()}), 0);
  for (const fs::path& folder : {sessions, paths().app_data, paths().logs, paths().etc})
    EXPECT_NE(as_nobody({"/bin/ls", folder.string()}), 0) << folder;
  EXPECT_NE(as_nobody({"/bin/cat", session.string()}), 0);
  EXPECT_NE(as_nobody({"/bin/cat", paths().db_file.string()}), 0);
}

// Runs SQL on the test's MariaDB as root; the rows come one a line.
test::RunResult sql(std::uint16_t port, const std::string& statements) {
  return test::run({"/usr/bin/mariadb", "-h127.0.0.1", "-P" + std::to_string(port), "-uroot", "-N",
                    "-e", statements});
}

TEST_F(RealStack, MariadbStopsCleanlyAndKeepsEveryRow) {
  const auto installed = list_installed_components(paths().bin);
  ASSERT_TRUE(start_mariadb(state(), installed));
  // Enough rows that InnoDB still has pages to write when the port closes.
  const auto filled =
      sql(m_db,
          "CREATE DATABASE kept; CREATE TABLE kept.t (id INT PRIMARY KEY, v VARCHAR(100)); "
          "SET max_recursive_iterations = 20000; INSERT INTO kept.t SELECT i, REPEAT('x', 100) "
          "FROM (WITH RECURSIVE n(i) AS "
          "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) SELECT i FROM n) AS s");
  ASSERT_EQ(filled.code, 0) << filled.output;

  const fs::path log = paths().logs / "mariadb-error.log";
  const std::size_t offset = test::read_file(log).size();
  const std::int64_t mark = last_event_id();
  ASSERT_TRUE(stop_mariadb(state(), installed));
  EXPECT_EQ(events_since(mark), (std::vector<std::string>{"mariadb service_stopped "}));
  EXPECT_EQ(own_processes("mariadbd"), 0u);

  ASSERT_TRUE(start_mariadb(state(), installed));
  const std::string written = test::read_file(log).substr(offset);
  EXPECT_NE(written.find("Shutdown complete"), std::string::npos) << written;
  EXPECT_EQ(written.find("crash recovery"), std::string::npos) << written;
  const auto count = sql(m_db, "SELECT COUNT(*) FROM kept.t");
  EXPECT_EQ(count.output, "20000\n");
}

TEST_F(RealStack, AMariadbThatIgnoresTheShutdownIsKilledAtTheDeadline) {
  const auto installed = list_installed_components(paths().bin);
  ASSERT_TRUE(start_mariadb(state(), installed));
  const auto server = own_listener(m_db);
  ASSERT_TRUE(server);
  ::kill(static_cast<pid_t>(*server), SIGSTOP);

  const std::int64_t mark = last_event_id();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_mariadb(state(), installed));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_EQ(events_since(mark),
            (std::vector<std::string>{"mariadb service_killed ", "mariadb service_stopped "}));
  EXPECT_EQ(own_processes("mariadbd"), 0u);
  EXPECT_FALSE(port_held_by_app(state(), m_db));
}

TEST_F(RealStack, AStopThatCannotFreeMariadbsPortFails) {
  // A program of ours that is not MariaDB's server holds the port: the admin program cannot stop
  // it and the kill does not reach it.
  test::ListenerProcess ours(
      test::copy_program(test::helper_program(kListener), paths().home / "tools"), m_db);
  ASSERT_EQ(ours.port(), m_db);
  const std::int64_t mark = last_event_id();
  const auto stopped = stop_mariadb(state(), list_installed_components(paths().bin));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "MariaDB: port " + std::to_string(m_db) + " hâlâ Velnar süreci tarafından tutuluyor");
  EXPECT_EQ(events_since(mark), (std::vector<std::string>{"mariadb service_killed "}));
}

// nginx runs only while its master lives. Workers of a master killed from outside keep the web
// port (and answer on it), but nothing can reload or stop them through it: they are a stopped
// nginx, which a start and the watchdog end.
TEST_F(RealStack, WorkersOfAKilledMasterAreAStoppedNginxThatAStartReplaces) {
  place_pool();
  ASSERT_TRUE(action("nginx", "start").ok);
  const auto master_of = [&]() -> std::optional<std::uint32_t> {
    return nginx_master_pid(state(), nginx_prefix(paths()));
  };
  const auto nginx_pids_now = [&] {
    platform::ProcessTable table;
    table.refresh();
    std::vector<int> pids;
    for (const auto& process : own_processes_named(table, paths().home, "nginx"))
      pids.push_back(process.pid);
    return pids;
  };
  const auto kill_master = [&] {
    const auto master = master_of();
    EXPECT_TRUE(master);
    if (!master) return std::vector<int>{};
    // A start is done once nginx listens and its pid file names it; the master forks its worker
    // only after that, and a master killed before would leave no worker behind.
    EXPECT_TRUE(
        test::eventually([&] { return !nginx_workers(state(), nginx_prefix(paths())).empty(); }));
    ::kill(static_cast<pid_t>(*master), SIGKILL);
    EXPECT_TRUE(test::eventually([&] { return !master_of(); }));
    const std::vector<int> orphans = nginx_pids_now();
    EXPECT_FALSE(orphans.empty());
    // The orphans still hold the web port.
    EXPECT_TRUE(port_held_by_app(state(), m_http));
    return orphans;
  };

  const std::vector<int> orphans = kill_master();
  for (int poll = 0; poll < 3; ++poll) {
    const nlohmann::json nginx = overview_services()[0];
    EXPECT_EQ(nginx["state"], "stopped") << test::dump_json(nginx);
    EXPECT_EQ(nginx["stats"], nullptr);
    ASSERT_FALSE(nginx["owners"].empty());
    EXPECT_EQ(nginx["owners"][0]["kind"], "velnar");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  // A start ends them and serves again with a master of its own.
  const std::int64_t mark = last_event_id();
  const auto started = action("nginx", "start");
  ASSERT_TRUE(started.ok) << started.json;
  for (const int pid : orphans)
    EXPECT_FALSE(test::process_running(pid)) << pid;
  ASSERT_TRUE(master_of());
  EXPECT_EQ(overview_services()[0]["state"], "running");
  const auto page = get("localhost", web_url());
  EXPECT_EQ(page.code, 0) << page.output;
  EXPECT_NE(page.output.find("<dd>8.2."), std::string::npos) << page.output;
  const auto events = events_since(mark);
  ASSERT_EQ(events.size(), 2u) << testing::PrintToString(events);
  EXPECT_EQ(events[0], "nginx service_killed ");
  EXPECT_TRUE(events[1].starts_with("nginx service_started ")) << events[1];

  // The watchdog ends them too, and starts no PHP worker for an nginx that does not run.
  const std::vector<int> again = kill_master();
  const std::int64_t before_pass = last_event_id();
  WatchdogMemory memory;
  EXPECT_EQ(watchdog_pass(state(), memory), WatchdogOutcome::Idle);
  for (const int pid : again)
    EXPECT_FALSE(test::process_running(pid)) << pid;
  EXPECT_FALSE(port_held_by_app(state(), m_http));
  EXPECT_EQ(events_since(before_pass), (std::vector<std::string>{"nginx service_killed "}));
}

// A worker of another PHP version on the pool's ports (left from before a move, say) would make
// every start of a worker there fail: the pool moves, as it would for a foreign program.
TEST_F(RealStack, AStaleWorkerOfAnotherVersionMovesThePool) {
  // Where the pool moves to: the first clear candidate, held so that no test running beside
  // places its own pool there before the move starts workers on it.
  const std::vector<std::uint16_t> landing = test::hold_first_pool_candidates(1);
  ASSERT_EQ(landing.size(), 1u) << "no clear pool candidate on this machine";
  place_pool();
  const PortList placed = pool();
  const InstalledComponent other = test::add_debian_php(paths(), "8.1.30");
  set_setting(state(), settings_key::kPhpActive, test::kPhpVersion);
  test::write_file(php_ini_path(paths().etc, other.version), "");
  ASSERT_TRUE(spawn_php_workers(state(), other, std::span<const std::uint16_t>(placed.data(), 1)));
  ASSERT_TRUE(own_listener(placed[0]));

  const auto started = action("nginx", "start");
  ASSERT_TRUE(started.ok) << started.json;
  const PortList moved = pool();
  EXPECT_NE(moved, placed);
  EXPECT_EQ(moved, pool_ports(landing[0]));
  const auto events = events_since();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "php php_pool_moved " + pool_moved_detail(test::kPhpVersion, moved[0])),
            events.end())
      << testing::PrintToString(events);
  const auto page = get("localhost", web_url());
  EXPECT_EQ(page.code, 0) << page.output;
  EXPECT_NE(page.output.find("<dd>8.2."), std::string::npos) << page.output;
  EXPECT_EQ(overview_services()[0]["phpPool"]["alive"], 4);
}

// A project whose name or domain the configuration writer refuses is left out of the
// configuration: nginx starts and serves the project beside it. Settings that cannot be stored
// change nothing.
TEST_F(RealStack, RefusedProjectsAreLeftOutAndABusyDatabaseChangesNothing) {
  place_pool();
  const fs::path root = m_dir / "sites" / "blog";
  test::write_file(root / "index.php", "<?php echo 'blog-ok';\n");
  test::add_project(state(), "blog", root);
  const fs::path sites = nginx_prefix(paths()) / "conf" / "sites";
  const auto nginx_test = [&] {
    return test::run({m_nginx.executable.string(), "-t", "-p", nginx_prefix(paths()).string() + "/",
                      "-c", "conf/nginx.conf", "-e", "logs/error.log"});
  };
  const std::int64_t mark = last_event_id();

  struct Bad {
    std::string name, domain;
  };
  const std::vector<Bad> refused = {
      {"evil", "~.|.test"}, {"evil", "*.test"}, {"evil", ".test"}, {".hidden", ".hidden.test"}};
  for (const Bad& bad : refused) {
    SCOPED_TRACE(bad.name + " " + bad.domain);
    test::add_project(state(), bad.name, m_dir / "evil" / "public", true);
    {
      auto db = db_lock(state());
      ASSERT_TRUE(db);
      ASSERT_TRUE(
          (*db)->execute("UPDATE projects SET domain = ?1 WHERE name = ?2", bad.domain, bad.name));
    }
    const auto started = action("nginx", "start");
    ASSERT_TRUE(started.ok) << started.json;
    EXPECT_EQ(get("blog.test", web_url()).output, "blog-ok");
    EXPECT_FALSE(fs::exists(sites / (bad.name + ".conf")));
    EXPECT_EQ(nginx_test().code, 0) << nginx_test().output;
    ASSERT_TRUE(action("nginx", "stop").ok);
    auto db = db_lock(state());
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->execute("DELETE FROM projects WHERE name = ?1", bad.name));
  }
  // Each start recorded the site it left out, and none failed.
  const auto events = events_since(mark);
  EXPECT_EQ(
      std::ranges::count_if(
          events, [](const std::string& line) { return line.starts_with("nginx site_left_out "); }),
      static_cast<std::ptrdiff_t>(refused.size()))
      << testing::PrintToString(events);
  EXPECT_TRUE(std::ranges::none_of(events, [](const std::string& line) {
    return line.starts_with("nginx service_failed ");
  })) << testing::PrintToString(events);
  const auto files = configuration_files();

  // A database another connection keeps busy past the timeout: the commands answer db, and
  // nothing is regenerated.
  auto side = test::open_side_connection(paths().db_file);
  ASSERT_TRUE(side.execute("BEGIN EXCLUSIVE"));
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"set_active_php", R"({"version":"8.2.30"})"},
           {"set_php_settings", R"({"settings":{"memoryLimit":"256M"}})"}}) {
    const auto out = invoke(command, args);
    ASSERT_EQ(out.replies().size(), 1u) << out.stderr_text;
    EXPECT_EQ(out.replies()[0].error_code(), "db") << command << out.replies()[0].json;
  }
  ASSERT_TRUE(side.execute("ROLLBACK"));
  EXPECT_EQ(configuration_files(), files);
  EXPECT_EQ(get_setting(state(), settings_key::kPhpActive), std::nullopt);
  EXPECT_EQ(get_setting(state(), settings_key::kPhpSettings), std::nullopt);
}

// The home reached through a link, as VELNAR_HOME or ~ may be: the kernel names the servers by
// their real paths, and they are still ours, on a start and on the kill after a failed one.
class RealStackThroughLink : public RealStack {
 protected:
  void SetUp() override {
    fs::create_directory(m_dir / "real-home");
    fs::create_directory_symlink("real-home", m_dir / "home");
    RealStack::SetUp();
  }
};

TEST_F(RealStackThroughLink, ServersStartAndAFailedStartLeavesNoWorkerBehind) {
  place_pool();
  const auto started = action("nginx", "start");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_TRUE(own_listener(m_http));
  EXPECT_EQ(own_processes("php-cgi"), 4u);
  EXPECT_EQ(overview_services()[0]["state"], "running");
  ASSERT_TRUE(action("nginx", "stop").ok);
  EXPECT_EQ(own_processes("nginx"), 0u);
  EXPECT_EQ(own_processes("php-cgi"), 0u);

  // nginx cannot read its configuration after the workers were started: the failure's kill ends
  // them.
  test::write_file(m_nginx.dir / "conf" / "mime.types", "not a block\n");
  const auto failed = action("nginx", "start");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.error_code(), "service_failed") << failed.json;
  EXPECT_EQ(own_processes("nginx"), 0u);
  EXPECT_EQ(own_processes("php-cgi"), 0u);
  for (std::uint16_t port : pool())
    EXPECT_TRUE(test::port_bindable(port)) << port;
}

// Linux names are case-sensitive: an nginx in a folder whose name is the home's in other letters
// belongs to someone else. A start does not take it for ours, a stop leaves it running.
TEST_F(RealStack, AnNginxInAFolderNamedLikeHomeInOtherLettersIsNeitherAdoptedNorStopped) {
  place_pool();
  const fs::path other = m_dir / "HOME";
  const fs::path nginx = test::copy_program(m_nginx.executable, other / "bin" / "nginx" / "1.22.1");
  test::write_file(other / "nginx.conf",
                   "worker_processes 1;\n"
                   "pid nginx.pid;\n"
                   "events {}\n"
                   "http {\n"
                   "  access_log off;\n"
                   "  client_body_temp_path temp/body;\n"
                   "  proxy_temp_path temp/proxy;\n"
                   "  fastcgi_temp_path temp/fastcgi;\n"
                   "  uwsgi_temp_path temp/uwsgi;\n"
                   "  scgi_temp_path temp/scgi;\n"
                   "  server { listen 127.0.0.1:" +
                       std::to_string(m_http) +
                       "; return 200 \"other\\n\"; }\n"
                       "}\n");
  fs::create_directories(other / "temp");
  test::Server foreign({nginx.string(), "-p", other.string() + "/", "-c", "nginx.conf", "-e",
                        "error.log", "-g", "daemon off;"},
                       {});
  ASSERT_TRUE(test::wait_listening(m_http, foreign));
  const auto foreign_pids = [&] {
    platform::ProcessTable table;
    table.refresh();
    std::vector<int> pids;
    for (const auto& process : table.processes()) {
      if (process.exe == nginx) pids.push_back(process.pid);
    }
    return pids;
  };
  // Master and worker: the master listens before it forks the worker.
  ASSERT_TRUE(test::eventually([&] { return foreign_pids().size() == 2; }))
      << foreign_pids().size();
  const std::vector<int> before = foreign_pids();

  // On our web port it is another program in the way, not our nginx to reload.
  const auto refused = action("nginx", "start");
  ASSERT_FALSE(refused.ok) << refused.json;
  EXPECT_EQ(refused.error_code(), "port_in_use") << refused.json;
  EXPECT_EQ(overview_services()[0]["owners"][0]["kind"], "other");
  EXPECT_EQ(foreign_pids(), before);

  // Our nginx on another port: a stop ends ours alone.
  m_http = test::free_port();
  test::set_service_ports(state(), m_http, m_https, m_db);
  ASSERT_TRUE(action("nginx", "start").ok);
  EXPECT_TRUE(own_listener(m_http));
  ASSERT_TRUE(action("nginx", "stop").ok);
  EXPECT_FALSE(own_listener(m_http));
  EXPECT_EQ(own_processes("nginx"), 0u);
  EXPECT_EQ(foreign_pids(), before);
  EXPECT_TRUE(foreign.running());
}

}  // namespace
}  // namespace velnar
