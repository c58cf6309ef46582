// The tray driving the real web stack: Debian's nginx and php-cgi copied into a temporary home on
// free ports, the tray built on the fake shell, its nginx items chosen as a user would.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_actions.hpp"
#include "desktop/tray_refresh.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary home holding Debian's nginx and php-cgi, listening on free ports,
// with the tray built over the fake shell and a "main" window. SetUp skips the test when those
// servers are missing from the machine.
class TrayOnRealStack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::debian_servers_present()) GTEST_SKIP() << "Debian's servers are not installed";
    m_shell = test::FakeShell::create();
    m_shell->add_window("main");
    std::shared_ptr<AppState> state = test::open_test_state(m_dir.path());
    // The raw pointer stays valid because the AppState is owned by the app after manage(). It
    // lives as long as the shell.
    m_state = state.get();
    m_shell->app().manage(std::move(state));
    test::add_debian_nginx(m_state->paths);
    test::add_debian_php(m_state->paths);
    m_http = test::free_port();
    // Only the HTTP port is kept, so tests can check whether nginx accepts connections on it.
    test::set_service_ports(*m_state, m_http, test::free_port(), test::free_port());
    test::put_pool_on_free_ports(*m_state, test::kPhpVersion);
    // ASSERT inside SetUp ends SetUp early; the test body still runs, but its failure is already
    // recorded.
    ASSERT_TRUE(build_tray(m_shell->app(), *m_state));
  }

  void TearDown() override {
    // After GTEST_SKIP in SetUp, m_shell is null and no processes were started.
    if (!m_shell) return;
    // Ends any nginx and php-cgi started under this state before the shell stops.
    for (const char* image : {"nginx", "php-cgi"})
      kill_image(*m_state, image);
    m_shell->stop();
    // After the reset, the weak pointer must expire within 30 s. Any other owner still holding the
    // shell fails the expectation.
    std::weak_ptr<test::FakeShell> weak = m_shell;
    m_shell.reset();
    EXPECT_TRUE(test::eventually([&] { return weak.expired(); }, std::chrono::seconds(30)));
  }

  TrayState& tray() { return m_shell->app().state<TrayState>(); }

  // Chooses the item from the left menu, as a click and a choice would, and waits for its result.
  void choose(const std::string& id) {
    // A left click first opens the menu the way a user would. Events are then cleared, so the wait
    // below only sees events caused by the choice.
    const std::string icon(kTrayIconId);
    (void)m_shell->click_tray_icon(icon, platform::MouseButton::Left);
    m_shell->clear_events();
    // choose_menu_item fails for a disabled item; that is what the message reports.
    ASSERT_TRUE(m_shell->choose_menu_item(icon, id)) << id << " is not enabled";
    ASSERT_TRUE(m_shell->pump_until([&] {
      const auto events = m_shell->events();
      return std::any_of(events.begin(), events.end(),
                         [](const auto& e) { return e.name == kActionResultEvent; });
    }));
    // Success is read from the payload of the first recorded event, which must contain "ok":true.
    EXPECT_EQ(m_shell->events()[0].payload.find(R"("ok":true)") != std::string::npos, true)
        << m_shell->events()[0].payload;
  }

  std::string bridge_state() {
    // Reads the first service's state from editor-bridge.json in app data. The bridge file must
    // follow start and stop.
    const auto text = test::read_file(m_state->paths.app_data / "editor-bridge.json");
    return nlohmann::json::parse(text)["services"][0]["state"];
  }

  std::size_t own_nginx() {
    platform::ProcessTable table;
    table.refresh();
    // A fresh process table lists only nginx processes whose home is this test's temporary home,
    // so other nginx instances on the machine are not counted.
    return own_processes_named(table, m_state->paths.home, "nginx").size();
  }

  test::TempDir m_dir;
  std::shared_ptr<test::FakeShell> m_shell;
  AppState* m_state = nullptr;
  std::uint16_t m_http = 0;
};

TEST_F(TrayOnRealStack, StartAndStopNginxFromTheTray) {
  // Refreshing first makes the labels show the stopped state before any item is chosen.
  refresh_tray_state(m_shell->app());
  EXPECT_EQ(tray().nginx_menu.submenu.text(), fmt::format("Nginx {}: Durdu", test::kNginxVersion));
  EXPECT_EQ(bridge_state(), "stopped");

  choose("svc:nginx:start");
  // After the start, the HTTP port accepts connections. The PHP line shows four of four FastCGI
  // processes, and Start is disabled while nginx runs.
  EXPECT_TRUE(test::accepts(m_http));
  EXPECT_EQ(tray().nginx_menu.submenu.text(),
            fmt::format("Nginx {}: Çalışıyor", test::kNginxVersion));
  EXPECT_EQ(tray().php_submenu.text(),
            fmt::format("PHP {}: 4/4 FastCGI süreci", test::kPhpVersion));
  EXPECT_EQ(bridge_state(), "running");
  EXPECT_TRUE(tray().localhost_item.enabled());
  EXPECT_FALSE(tray().nginx_menu.start_item.enabled());

  choose("svc:nginx:stop");
  // After the stop, the port refuses connections, localhost is disabled, and no nginx of this home
  // is left running.
  EXPECT_FALSE(test::accepts(m_http));
  EXPECT_EQ(tray().nginx_menu.submenu.text(), fmt::format("Nginx {}: Durdu", test::kNginxVersion));
  EXPECT_EQ(bridge_state(), "stopped");
  EXPECT_FALSE(tray().localhost_item.enabled());
  EXPECT_EQ(own_nginx(), 0u);
}

}  // namespace
}  // namespace velnar
