// The launch mode, external actions, second launches and the main window's close, on the fake
// shell.
#include "program/external_actions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "program/entry.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

using Args = std::vector<std::string>;

// Every path that brings up the main window makes these calls, in this order.
const Args kShown = {"main:unminimize", "main:show", "main:focus"};

// Only the second argument picks a helper, and it must match the option exactly. The first
// argument is taken as the program path, so the option on its own stays Desktop. Later arguments
// do not matter, while case and a trailing space do.
TEST(LaunchMode, OnlyAnExactHelperOptionFirstSelectsAHelper) {
  struct Case {
    Args args;
    LaunchMode mode;
  };
  const std::vector<Case> cases = {
      {{"velnar"}, LaunchMode::Desktop},
      {{}, LaunchMode::Desktop},
      {{"velnar", "--velnar-hosts-helper"}, LaunchMode::HostsHelper},
      {{"velnar", "--velnar-hosts-helper", "/tmp/request.json", "extra"}, LaunchMode::HostsHelper},
      {{"velnar", "--hidden", "--velnar-hosts-helper", "/tmp/request.json"}, LaunchMode::Desktop},
      {{"velnar", "--Velnar-hosts-helper", "/tmp/request.json"}, LaunchMode::Desktop},
      {{"velnar", "--velnar-hosts-helper "}, LaunchMode::Desktop},
      {{"--velnar-hosts-helper"}, LaunchMode::Desktop},
      {{"velnar", "--velnar-port-grant", "/home/u/.velnar", "/home/u/.velnar/bin/nginx/1.22.1/nginx"},
       LaunchMode::PortGrant},
      {{"velnar", "--hidden", "--velnar-port-grant"}, LaunchMode::Desktop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launch_mode(c.args), c.mode) << ::testing::PrintToString(c.args);
  }
}

class ExternalActionsTest : public ::testing::Test {
 protected:
  void SetUp() override { m_shell->add_window("main"); }
  // The test drops its own reference to the shell, then waits for the weak pointer to expire. A
  // thread started by an action that still holds the shell fails the test after 30 s.
  void TearDown() override {
    m_shell->stop();
    std::weak_ptr<test::FakeShell> weak = m_shell;
    m_shell.reset();
    ASSERT_TRUE(test::eventually([&] { return weak.expired(); }, std::chrono::seconds(30)))
        << "an action's thread still holds the shell";
  }

  // The window calls and the routes sent to the main window since the last look.
  struct Seen {
    Args window_calls;
    Args routes;
  };
  Seen seen() {
    // Window calls pile up across rows, unlike events, which forget() clears.
    Seen out{m_shell->window_calls(), {}};
    for (const test::FakeEvent& event : m_shell->events()) {
      if (event.name != "velnar:navigate") continue;
      EXPECT_EQ(event.window, std::optional<std::string>("main"));
      // Each navigate payload is a JSON string holding the route.
      out.routes.push_back(test::parse_json(event.payload).get<std::string>());
    }
    return out;
  }
  void forget() {
    m_shell->clear_events();
    // Window calls accumulate: later looks start after these.
    m_calls_seen = m_shell->window_calls().size();
  }
  Seen seen_since() {
    Seen all = seen();
    // This drops the calls made before the last forget(), and it relies on the call list only ever
    // growing.
    all.window_calls.erase(all.window_calls.begin(),
                           all.window_calls.begin() + static_cast<std::ptrdiff_t>(m_calls_seen));
    return all;
  }

  std::shared_ptr<test::FakeShell> m_shell = test::FakeShell::create();
  platform::AppHandle app() { return m_shell->app(); }
  std::size_t m_calls_seen = 0;
};

TEST_F(ExternalActionsTest, ActionsOpenTheirScreenOrOnlyShowTheWindow) {
  struct Case {
    std::string action;
    std::optional<std::string> route;  // none: the window is only shown
  };
  // Ids with leading zeros or a plus sign are normalised, as 007 becomes 7, and ids up to the
  // largest int64 value are accepted. One past that, zero, negatives, empty values, non-digits and
  // spaces give no route. Names are case-sensitive, and malformed service actions only show the
  // window.
  const std::vector<Case> cases = {
      {"doctor", "/doktor"},
      {"projects", "/projeler"},
      {"project:12", "/projeler/12"},
      {"project:007", "/projeler/7"},
      {"project:+7", "/projeler/7"},
      {"project:9223372036854775807", "/projeler/9223372036854775807"},
      {"project:9223372036854775808", std::nullopt},
      {"project:0", std::nullopt},
      {"project:-3", std::nullopt},
      {"project:", std::nullopt},
      {"project:+", std::nullopt},
      {"project:7a", std::nullopt},
      {"project: 7", std::nullopt},
      {"Doctor", std::nullopt},
      {" projects", std::nullopt},
      {"", std::nullopt},
      {"services:mariadb:Restart", std::nullopt},
      {"services:php:start", std::nullopt},
      {"services:nginx:start:now", std::nullopt},
      {"services:", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Clearing before each row means only this action's calls and routes are compared.
    forget();
    route_external_action(app(), c.action);
    const Seen now = seen_since();
    // Navigation brings the window up first, in the order unminimise, show, focus.
    EXPECT_EQ(now.window_calls, kShown);
    EXPECT_EQ(now.routes, c.route ? Args{*c.route} : Args{});
  }
}

TEST_F(ExternalActionsTest, AServiceActionRunsOnItsOwnThreadWithoutTheWindow) {
  test::TempDir dir;
  // Service actions need an AppState, which is opened on an empty temporary home.
  app().manage(std::shared_ptr<AppState>(test::open_test_state(dir.path())));
  route_external_action(app(), "services:all:stop");
  // The action reports on another thread, so the shell's loop is pumped until a result event
  // arrives.
  ASSERT_TRUE(m_shell->pump_until([&] {
    for (const test::FakeEvent& event : m_shell->events()) {
      if (event.name == "velnar:action-result") return true;
    }
    return false;
  }));
  const auto events = m_shell->events();
  // pump_until returned true only once such an event existed, so find_if is expected to find it.
  const auto result = std::find_if(events.begin(), events.end(), [](const test::FakeEvent& e) {
    return e.name == "velnar:action-result";
  });
  // Nothing is installed in the empty home, so stopping everything succeeds.
  EXPECT_EQ(test::parse_json(result->payload),
            test::parse_json(R"({"action":"stop","ok":true,"target":"all"})"));
  // A service action never touches the window.
  EXPECT_TRUE(m_shell->window_calls().empty());
}

TEST_F(ExternalActionsTest, ASecondLaunchUsesTheValueAfterTheFirstOption) {
  struct Case {
    Args args;
    std::optional<std::string> route;
  };
  // Only the value right after the first --pelmo-action counts. A missing value, a value that is
  // itself the option, and the "=" form give no route, yet the window is still shown.
  const std::vector<Case> cases = {
      {{"velnar"}, std::nullopt},
      {{"velnar", "--pelmo-action", "projects"}, "/projeler"},
      {{"velnar", "--pelmo-action", "doctor", "--pelmo-action", "projects"}, "/doktor"},
      {{"velnar", "--hidden", "--pelmo-action"}, std::nullopt},
      {{"velnar", "--pelmo-action", "--pelmo-action", "doctor"}, std::nullopt},
      {{"velnar", "--pelmo-action=doctor"}, std::nullopt},
      // The program path is an argument like the others.
      {{"--pelmo-action", "projects"}, "/projeler"},
  };
  m_shell->set_second_instance_handler(on_second_instance);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    forget();
    m_shell->deliver_second_instance(c.args, "/somewhere/else");
    const Seen now = seen_since();
    EXPECT_EQ(now.window_calls, kShown);
    EXPECT_EQ(now.routes, c.route ? Args{*c.route} : Args{});
  }
}

TEST_F(ExternalActionsTest, ClosingTheMainWindowHidesItOnlyWhenATrayShowsTheProgram) {
  m_shell->set_window_event_handler(on_main_window_event);
  m_shell->add_window("about", true);
  ASSERT_TRUE(app().window("main")->show());

  // false means the close was refused: the main window is hidden and no exit code is set.
  EXPECT_FALSE(m_shell->request_close("main"));
  EXPECT_EQ(m_shell->window_state("main")->visible, false);
  EXPECT_EQ(m_shell->exit_code(), std::nullopt);
  // Other windows close as usual.
  EXPECT_TRUE(m_shell->request_close("about"));

  // Without a tray host nothing could bring the window back: closing it ends the program.
  m_shell->set_tray_host_present(false);
  ASSERT_TRUE(app().window("main")->show());
  forget();
  // The close is still refused, but exit code 0 is set and the window is not hidden.
  EXPECT_FALSE(m_shell->request_close("main"));
  EXPECT_EQ(m_shell->exit_code(), 0);
  EXPECT_TRUE(seen_since().window_calls.empty());
}

}  // namespace
}  // namespace velnar
