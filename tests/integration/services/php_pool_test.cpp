/*
 * Tests the PHP worker pool against copies of Debian's php-cgi installed in a temporary home:
 * starting workers on a block of loopback ports, adopting running workers of the same version,
 * reporting start failures and timeouts with text from the error log, ordering the versions in
 * use, and moving the pool off ports that someone else holds. Each test opens its own state in a
 * fresh directory, takes its ports from free_port_block so tests running at the same time do not
 * collide, and ends its php-cgi processes through kill_image when the fixture is destroyed.
 */
#include "services/php_pool.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/paths.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// Every install_php copies this one program, so the installed versions differ only by folder name
// and php.ini.
const fs::path kDebianPhpCgi = "/usr/bin/php-cgi8.2";

// Both cmdline and environ separate their entries with NUL bytes and end with one, so after the
// replacement each entry ends in a newline.
std::string proc_text(int pid, const char* file) {
  std::string text = test::read_file(fs::path("/proc") / std::to_string(pid) / file);
  std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

class PhpPoolTest : public ::testing::Test {
 protected:
  // m_dir is declared before m_state, so the temporary directory already exists when the state is
  // opened inside it.
  PhpPoolTest() : m_state(test::open_test_state(m_dir.path())) {
    fs::create_directories(m_state->paths.logs);
  }
  // This runs before the members are destroyed, so the workers end while the state and the home
  // still exist.
  ~PhpPoolTest() override { kill_image(*m_state, "php-cgi"); }

  AppState& state() { return *m_state; }

  // A copy of Debian's php-cgi installed as bin/php/<version>/php-cgi, with its php.ini.
  InstalledComponent install_php(const std::string& version, const std::string& extra_ini = "") {
    // copy_program returns the copy under its original name, which is then renamed to php-cgi, the
    // name the pool looks for.
    const fs::path dir = m_state->paths.bin / "php" / version;
    const fs::path exe = test::copy_program(kDebianPhpCgi, dir);
    fs::rename(exe, dir / "php-cgi");
    // The error log set here is the file whose text the failure messages quote after "Günlük:";
    // extra_ini is appended after it.
    test::write_file(php_ini_path(m_state->paths.etc, version),
                     fmt::format("log_errors = On\nerror_log = \"{}\"\n{}",
                                 php_error_log(m_state->paths.logs, version).string(), extra_ini));
    return {RuntimeKind::Php, version, dir, dir / "php-cgi", true};
  }

  // Our processes listening on the ports, by pid.
  std::vector<std::uint32_t> listener_pids(std::span<const std::uint16_t> ports) {
    std::vector<std::uint32_t> pids;
    for (const std::uint16_t port : ports) {
      const auto owners = port_owners(state(), port);
      // A failed lookup is recorded as a test failure, but the loop goes on with the remaining
      // ports.
      EXPECT_TRUE(owners);
      if (!owners) continue;
      for (const PortOwner& owner : *owners) {
        // Only processes of this home count; foreign listeners are left out.
        if (owner.kind == OwnerKind::Velnar) pids.push_back(owner.pid);
      }
    }
    return pids;
  }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
};

// Turns a free block of kPoolSize consecutive ports into the pool's port list.
PortList free_pool() {
  return pool_ports(test::free_port_block(kPoolSize));
}

TEST_F(PhpPoolTest, FourOwnWorkersOnLoopbackAndASecondCallStartsNothing) {
  const InstalledComponent php = install_php("8.2.36");
  const PortList ports = free_pool();
  ASSERT_TRUE(spawn_php_workers(state(), php, ports));

  const auto pids = listener_pids(ports);
  ASSERT_EQ(pids.size(), 4u);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto owners = port_owners(state(), ports[i]).value();
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0].exe, php.executable);
    EXPECT_TRUE(php_worker_listens(state(), php, ports[i]));
    const std::string cmdline = proc_text(int(owners[0].pid), "cmdline");
    EXPECT_EQ(cmdline,
              fmt::format("{}\n-b\n127.0.0.1:{}\n-c\n{}\n", php.executable.string(), ports[i],
                          to_forward_slashes(php_ini_path(state().paths.etc, php.version))));
    // Debian's conf.d stays out; workers never retire after a number of requests.
    const std::string environ = proc_text(int(owners[0].pid), "environ");
    // The leading newline matches only a whole entry, so an empty PHP_INI_SCAN_DIR is told apart
    // from one that has a value.
    EXPECT_NE(environ.find("\nPHP_INI_SCAN_DIR=\n"), std::string::npos);
    EXPECT_NE(environ.find("\nPHP_FCGI_MAX_REQUESTS=0\n"), std::string::npos);
  }

  // A second call finds a worker of this version on every port and adopts it: the pids stay the
  // same and no fifth php-cgi appears.
  ASSERT_TRUE(spawn_php_workers(state(), php, ports));
  EXPECT_EQ(listener_pids(ports), pids);
  platform::ProcessTable table;
  table.refresh();
  EXPECT_EQ(own_processes_named(table, state().paths.home, "php-cgi").size(), 4u);
}

TEST_F(PhpPoolTest, AnotherVersionsWorkerIsNotAdopted) {
  const InstalledComponent old_php = install_php("8.2.35");
  const InstalledComponent php = install_php("8.2.36");
  const PortList ports = free_pool();
  const std::uint16_t first[] = {ports[0]};
  ASSERT_TRUE(spawn_php_workers(state(), old_php, first));
  // The old worker holds the port for the app, but it does not count as a worker of the newer
  // version.
  EXPECT_TRUE(port_held_by_app(state(), ports[0]));
  EXPECT_FALSE(php_worker_listens(state(), php, ports[0]));

  // A worker of the right version is started for that port too, and cannot listen there.
  const auto status = spawn_php_workers(state(), php, ports);
  // The newer version's worker fails to bind the taken port and exits, so the call reports the
  // exit rather than adopting the old worker.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().get<err::ServiceFailed>()->service, "PHP 8.2.36");
  EXPECT_TRUE(status.error().get<err::ServiceFailed>()->detail.starts_with(
      "süreç beklenmedik şekilde kapandı (çıkış kodu "))
      << status.error().message();
}

TEST_F(PhpPoolTest, StartFailures) {
  // A php.ini that makes PHP give up at start: its preload script is missing.
  const passwd* user = ::getpwuid(::geteuid());
  // Falls back to root when the current user has no passwd entry.
  const InstalledComponent broken = install_php(
      "8.2.36", fmt::format("zend_extension = opcache\nopcache.enable = 1\n"
                            "opcache.preload_user = {}\nopcache.preload = \"{}\"\n",
                            user ? user->pw_name : "root", (m_dir / "missing.php").string()));
  const auto status = spawn_php_workers(state(), broken, free_pool());
  ASSERT_FALSE(status);
  const auto* failed = status.error().get<err::ServiceFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->service, "PHP 8.2.36");
  // An exit code of 255 comes with the error log's text after "Günlük:", which is where the
  // missing preload file is named.
  EXPECT_TRUE(
      failed->detail.starts_with("süreç beklenmedik şekilde kapandı (çıkış kodu 255). Günlük: "))
      << failed->detail;
  EXPECT_NE(failed->detail.find("Failed opening required"), std::string::npos) << failed->detail;

  // Without its php.ini nothing starts.
  const InstalledComponent no_ini = install_php("8.3.1");
  // The php.ini is checked before anything is started, so no port gains a listener.
  fs::remove(php_ini_path(state().paths.etc, "8.3.1"));
  const PortList ports = free_pool();
  const auto missing = spawn_php_workers(state(), no_ini, ports);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "bulunamadı: " + php_ini_path(state().paths.etc, "8.3.1").string());
  EXPECT_TRUE(listener_pids(ports).empty());

  // A program that cannot start at all.
  fs::remove(no_ini.executable);
  // An empty php.ini lets the check pass, so the failure comes from the launch itself and carries
  // the system's error text.
  test::write_file(php_ini_path(state().paths.etc, "8.3.1"), "");
  EXPECT_EQ(spawn_php_workers(state(), no_ini, ports).error().message(),
            "php-cgi: başlatılamadı: No such file or directory");
}

TEST_F(PhpPoolTest, WorkerThatNeverListensTimesOut) {
  InstalledComponent php = install_php("8.2.36");
  const fs::path log = php_error_log(state().paths.logs, php.version);
  // The script writes to the log and sleeps for 12 seconds, which is longer than the 8-second
  // wait, so the timeout fires first and quotes the log.
  test::write_file(
      php.executable,
      fmt::format("#!/bin/sh\necho 'still loading' >> '{}'\nexec sleep 12\n", log.string()));
  fs::permissions(php.executable, fs::perms::owner_all);
  const PortList ports = free_pool();
  const std::uint16_t first[] = {ports[0]};
  const auto status = spawn_php_workers(state(), php, first);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "PHP 8.2.36: 8 saniye içinde hazır olmadı. Günlük: still loading");
}

TEST_F(PhpPoolTest, VersionsInUseActiveFirstThenProjectsOnce) {
  const auto project = [](std::string name, std::optional<std::string> php) {
    Project p;
    p.name = std::move(name);
    p.php_version = std::move(php);
    return p;
  };
  const std::vector<Project> projects = {project("a", "8.2.36"), project("b", "8.3.1"),
                                         project("c", std::nullopt), project("d", "7.4.33"),
                                         project("e", "8.2.36")};
  // With nothing installed, no version is returned, even though projects name versions.
  EXPECT_TRUE(php_versions_in_use({}, nullptr, projects).empty());

  install_php("8.2.36");
  install_php("8.3.1");
  const auto installed = list_installed_components(state().paths.bin);
  const auto versions = [&] {
    std::vector<std::string> out;
    for (const InstalledComponent* php :
         php_versions_in_use(installed, active_php(state(), installed), projects)) {
      out.push_back(php->version);
    }
    return out;
  };
  // The newest is active without a setting.
  EXPECT_EQ(versions(), (std::vector<std::string>{"8.3.1", "8.2.36"}));
  set_setting(state(), settings_key::kPhpActive, "8.2.36");
  EXPECT_EQ(versions(), (std::vector<std::string>{"8.2.36", "8.3.1"}));
}

TEST_F(PhpPoolTest, ForeignListenerMovesThePool) {
  const InstalledComponent php = install_php("8.2.36");
  const std::string& version = php.version;
  // Our stored base and the one the pool must move to: the first two clear candidates, held
  // with those below them, so that the pools of the tests running beside cannot come or go there.
  const std::vector<std::uint16_t> candidates = test::hold_first_pool_candidates(2);
  ASSERT_EQ(candidates.size(), 2u) << "no two clear pool candidates on this machine";
  const std::uint16_t stored = candidates[0];
  const std::uint16_t expected = candidates[1];
  set_setting(state(), php_pool_key(version), std::to_string(stored));
  ASSERT_EQ(php_pool_ports(state(), version), pool_ports(stored));
  // While the stored block is clear, relocating leaves the pool where it is.
  ASSERT_EQ(relocate_php_pool(state(), php, {}).value(), pool_ports(stored));

  test::ListenerProcess foreign(test::helper_program("velnar-test-listener"),
                                std::uint16_t(stored + 1));
  // A port of 0 means the listener could not bind stored+1.
  ASSERT_NE(foreign.port(), 0);

  // One port held by a foreign program is enough to move the whole pool to the next clear
  // candidate, store its new base and log a warning event.
  const auto moved = relocate_php_pool(state(), php, {});
  ASSERT_TRUE(moved) << moved.error().diagnostic();
  EXPECT_EQ(*moved, pool_ports(expected));
  EXPECT_EQ(get_setting(state(), php_pool_key(version)), std::to_string(expected));
  const auto events = load_recent_events(state(), 5).value();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].code, "php_pool_moved");
  EXPECT_EQ(events[0].level, "warn");
  EXPECT_EQ(events[0].source, "php");
  EXPECT_EQ(events[0].detail, pool_moved_detail(version, expected));

  // The moved pool stays where it is.
  EXPECT_EQ(relocate_php_pool(state(), php, {}).value(), pool_ports(expected));
  // No move, so no new event is logged.
  EXPECT_EQ(load_recent_events(state(), 5).value().size(), events.size());
}

// A pool keeps ports on which its own version's workers listen (they are adopted) and leaves
// ports that a worker of another version holds, as it would a foreign program's.
TEST_F(PhpPoolTest, WorkersOfItsOwnVersionKeepThePoolAnotherVersionsMoveIt) {
  const InstalledComponent php82 = install_php("8.2.36");
  const InstalledComponent php81 = install_php("8.1.30");
  // The block is searched for only between ports 9800 and 9999.
  const PortList ports = pool_ports(test::free_port_block(kPoolSize, 9800, 9999));
  set_setting(state(), php_pool_key(php82.version), std::to_string(ports[0]));

  ASSERT_TRUE(spawn_php_workers(state(), php82, ports));
  EXPECT_EQ(relocate_php_pool(state(), php82, {}).value(), ports);

  kill_image(state(), "php-cgi");
  // Only ports[1] gets a worker, and that worker belongs to 8.1, so for the 8.2 pool it counts as
  // a foreign holder.
  ASSERT_TRUE(spawn_php_workers(state(), php81, std::span<const std::uint16_t>(&ports[1], 1)));
  const auto moved = relocate_php_pool(state(), php82, {});
  ASSERT_TRUE(moved) << moved.error().diagnostic();
  EXPECT_NE(*moved, ports);
  EXPECT_EQ(std::find(moved->begin(), moved->end(), ports[1]), moved->end());
  // The stored setting is the first port of the new pool.
  EXPECT_EQ(get_setting(state(), php_pool_key(php82.version)), std::to_string((*moved)[0]));
}

}  // namespace
}  // namespace velnar
