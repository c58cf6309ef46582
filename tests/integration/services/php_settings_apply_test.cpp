// New PHP settings on Debian's nginx and php-cgi in a temporary home: every php-cgi of ours ends,
// also while the web server is stopped (workers an nginx left behind would be adopted with the old
// php.ini by the next start); with it running they are replaced by workers that read the new
// php.ini, and the operation lock stays held from the kill until the new workers run.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/paths.hpp"
#include "services/operations.hpp"
#include "services/php_pool.hpp"
#include "services/processes.hpp"
#include "services/runtime_changes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/served.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListener = "velnar-test-listener";

// Counts how often another thread took the operation lock: every change from free to held that a
// thread spinning on the lock sees. Its own holds last a moment and are not counted. It is
// watching once made: a thread not yet scheduled when the operation ran would have seen nothing.
class LockWatch {
 public:
  explicit LockWatch(AppState& state)
      : m_thread([this, &state] {
          bool held = false;
          while (!m_stop.load()) {
            const auto guard = state.op_lock.try_lock();
            const bool now_held = !guard && guard.error() == LockError::WouldBlock;
            if (now_held && !held) m_holds.fetch_add(1);
            held = now_held;
            m_watching.store(true);
          }
        }) {
    while (!m_watching.load())
      std::this_thread::yield();
  }
  ~LockWatch() { stop(); }
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

  int stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    return m_holds.load();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_watching{false};
  std::atomic<int> m_holds{0};
  std::jthread m_thread;
};

class PhpSettingsApply : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::debian_servers_present()) GTEST_SKIP() << "Debian's servers are not installed";
    m_state = test::open_test_state(m_dir.path());
    test::add_debian_nginx(paths());
    m_php = test::add_debian_php(paths());
    m_http = test::free_port();
    test::set_service_ports(state(), m_http, test::free_port(), test::free_port());
    test::put_pool_on_free_ports(state(), test::kPhpVersion);
    test::write_file(phpmyadmin_dir(paths().home) / "index.php",
                     "<?php echo ini_get('memory_limit');\n");
  }

  void TearDown() override {
    if (!m_state) return;
    for (const char* image : {"nginx", "php-cgi"})
      kill_image(state(), image);
  }

  AppState& state() { return *m_state; }
  const Paths& paths() { return m_state->paths; }

  std::string memory_limit_served() {
    const auto page = test::local_page(m_http, "/phpmyadmin/");
    EXPECT_EQ(page.code, 0) << page.output;
    return page.output;
  }
  std::set<std::uint32_t> workers() { return test::pool_workers(state(), m_php); }
  static PhpSettings with_memory(const char* limit) {
    PhpSettings settings;
    settings.memory_limit = limit;
    return settings;
  }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  InstalledComponent m_php;
  std::uint16_t m_http = 0;
};

TEST_F(PhpSettingsApply, WorkersAreReplacedUnderOneHoldOfTheLock) {
  // The web server is stopped, but an nginx that died left its pool running: those workers end
  // too, and the files change.
  ASSERT_TRUE(set_php_settings_blocking(state(), with_memory("250M")));
  ASSERT_TRUE(spawn_php_workers(state(), m_php, php_pool_ports(state(), test::kPhpVersion)));
  const std::set<std::uint32_t> left = workers();
  ASSERT_EQ(left.size(), 4u);
  ASSERT_TRUE(set_php_settings_blocking(state(), with_memory("300M")));
  for (const std::uint32_t pid : left)
    EXPECT_FALSE(test::process_running(static_cast<int>(pid))) << pid;
  EXPECT_TRUE(workers().empty());
  EXPECT_NE(
      test::read_file(php_ini_path(paths().etc, test::kPhpVersion)).find("memory_limit = 300M\n"),
      std::string::npos);

  // A php-cgi of ours that is no worker of a pool, say of another version.
  const fs::path stray_program = paths().bin / "php" / "7.4.33" / "php-cgi";
  fs::create_directories(stray_program.parent_path());
  fs::rename(test::copy_program(test::helper_program(kListener), stray_program.parent_path()),
             stray_program);
  test::ListenerProcess stray(stray_program, test::free_port());
  ASSERT_NE(stray.port(), 0);

  ASSERT_TRUE(run_service_action(state(), ServiceTarget::Nginx, ServiceAction::Start));
  ASSERT_EQ(memory_limit_served(), "300M");
  // Each round has its chance to catch a moment in which the lock is free while the old workers
  // are gone; with one continuous hold there is none.
  for (const char* limit : {"200M", "64M", "1G"}) {
    const std::set<std::uint32_t> before = workers();
    ASSERT_EQ(before.size(), 4u);
    LockWatch watch(state());
    const Status applied = set_php_settings_blocking(state(), with_memory(limit));
    EXPECT_EQ(watch.stop(), 1) << limit;
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(memory_limit_served(), limit);
    const std::set<std::uint32_t> after = workers();
    EXPECT_EQ(after.size(), 4u);
    for (const std::uint32_t pid : after)
      EXPECT_FALSE(before.contains(pid)) << limit << " " << pid;
  }
  // Every php-cgi of ours ended, not only the pool's.
  EXPECT_TRUE(test::eventually([&] { return !test::process_running(stray.pid()); }));
}

}  // namespace
}  // namespace velnar
