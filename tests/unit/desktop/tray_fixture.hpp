#pragma once
// A built tray on the fake shell over a real state in a temporary home and database.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "app/state.hpp"
#include "desktop/tray.hpp"
#include "platform/app_handle.hpp"
#include "services/status.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

class TrayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::make_unique<TempDir>();
    m_shell = FakeShell::create();
    m_shell->add_window("main");
    std::shared_ptr<AppState> state = open_test_state(m_dir->path());
    state->started_at = "12.03.2025 09:41";
    // The servers' ports are free ones of this test's own: a pass reads who listens on them, and
    // the default 80, 443 and 3306 may be held by any program on the machine (a Velnar started by
    // hand among them).
    set_service_ports(*state, free_port(), free_port(), free_port());
    m_state = state.get();
    app().manage(std::move(state));
  }

  // The shell ends with the test: threads the test started (actions, refreshes) hold handles of
  // their own, so wait until they have let go of it.
  void TearDown() override {
    m_shell->stop();
    std::weak_ptr<FakeShell> weak = m_shell;
    m_shell.reset();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }, std::chrono::seconds(30)))
        << "a thread still holds the shell";
    m_dir.reset();
  }

  // A new shell and state on a new folder, for the next row of a table.
  void restart() {
    TearDown();
    SetUp();
  }

  // Public: rows of a table prepare the fixture through these.
 public:
  platform::AppHandle app() { return m_shell->app(); }
  FakeShell& shell() { return *m_shell; }
  AppState& state() { return *m_state; }
  const Paths& paths() { return m_state->paths; }
  const std::filesystem::path& dir() { return m_dir->path(); }

  void build() { ASSERT_TRUE(build_tray(app(), state())); }
  TrayState& tray() { return app().state<TrayState>(); }
  platform::TrayIcon icon() { return *app().tray_icon_by_id(kTrayIconId); }
  void set_language(const std::string& value) {
    set_setting(state(), settings_key::kUiLanguage, value);
  }

 protected:
  std::unique_ptr<TempDir> m_dir;
  std::shared_ptr<FakeShell> m_shell;
  AppState* m_state = nullptr;
};

// A server's status as the refresh and the bridge read it; installed unless NotInstalled.
ServiceStatus service_status(ServiceId id, ServiceState state, std::optional<std::string> version,
                             std::uint16_t port,
                             std::optional<std::uint16_t> ssl_port = std::nullopt);

// A menu as lines: `id "text"` with " off" for a disabled entry and "[x] "/"[ ] " before a check
// item; submenus as `> "title"` with their entries indented by two blanks; separators "---".
std::string describe_menu(const std::vector<platform::MenuItem>& entries, int depth = 0);

}  // namespace velnar::test
