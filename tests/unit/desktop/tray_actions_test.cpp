// Service actions from the tray: their thread, the busy tooltip, the result sent to the pages, and
// the program's end after "stop services and quit".
#include "desktop/tray_actions.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "desktop/tray_commands.hpp"
#include "platform/thread.hpp"
#include "services/operations.hpp"
#include "tests/unit/desktop/tray_fixture.hpp"

namespace velnar {
namespace {

class TrayActions : public test::TrayFixture {
 protected:
  void SetUp() override {
    TrayFixture::SetUp();
    build();
  }

  // The payloads of velnar:action-result, once `count` of them arrived.
  std::vector<std::string> results(std::size_t count = 1) {
    std::vector<std::string> out;
    shell().pump_until([&] {
      out.clear();
      for (const auto& event : shell().events()) {
        if (event.name == kActionResultEvent) out.push_back(event.payload);
      }
      return out.size() >= count;
    });
    return out;
  }
};

TEST_F(TrayActions, StopAllWithNothingInstalledSucceeds) {
  on_tray_menu_event(app(), "svc:all:stop");
  EXPECT_EQ(results(), std::vector<std::string>{R"({"action":"stop","ok":true,"target":"all"})"});
  for (const auto& event : shell().events())
    EXPECT_FALSE(event.window) << "the result goes to every window";
  // The refresh after the action replaced the busy tooltip with the status.
  EXPECT_EQ(icon().tooltip(),
            "Velnar\nNginx: Kurulu değil\nPHP: Kurulu değil\nMariaDB: Kurulu değil");
  EXPECT_TRUE(shell().window_calls().empty());
}

TEST_F(TrayActions, BusyWhileAnotherOperationRuns) {
  auto held = state().op_lock.lock();
  ASSERT_TRUE(held);
  on_tray_menu_event(app(), "svc:nginx:start");
  EXPECT_TRUE(shell().pump_until([&] { return icon().tooltip() == "Velnar · işlem sürüyor…"; }));
  EXPECT_EQ(
      results(),
      std::vector<std::string>{
          R"({"action":"start","error":{"code":"busy","detail":"başka bir işlem sürüyor"},"ok":false,"target":"nginx"})"});
  // The window comes forward on the control centre, where the failure shows.
  ASSERT_TRUE(shell().pump_until([&] { return shell().window_calls().size() >= 3; }));
  EXPECT_EQ(shell().window_calls(),
            (std::vector<std::string>{"main:unminimize", "main:show", "main:focus"}));
  ASSERT_TRUE(shell().pump_until([&] { return shell().events().size() >= 2; }));
  EXPECT_EQ(shell().events()[1].window, "main");
  EXPECT_EQ(shell().events()[1].name, "velnar:navigate");
  EXPECT_EQ(shell().events()[1].payload, "\"/\"");
}

TEST_F(TrayActions, EnglishBusyTooltip) {
  set_language("en");
  auto lock = state().op_lock.lock();
  ASSERT_TRUE(lock);
  std::optional<OperationGuard> held(std::move(*lock));
  start_tray_action(app(), ServiceTarget::All, ServiceAction::Restart, false);
  EXPECT_TRUE(shell().pump_until([&] { return icon().tooltip() == "Velnar · working…"; }));
  held.reset();  // the action goes on, and finds no server installed
  EXPECT_EQ(
      results(),
      std::vector<std::string>{
          R"({"action":"restart","error":{"code":"not_found","detail":"bulunamadı: Nginx, MariaDB"},"ok":false,"target":"all"})"});
}

TEST_F(TrayActions, StopAndQuitEndsTheProgramAndSendsNothing) {
  on_tray_menu_event(app(), "stop-and-quit");
  ASSERT_TRUE(shell().pump_until([&] { return shell().exit_code().has_value(); }));
  EXPECT_EQ(shell().exit_code(), 0);
  EXPECT_TRUE(shell().events().empty());
}

TEST_F(TrayActions, ARefusedThreadReportsAndRunsNothing) {
  platform::refuse_thread_starts(EAGAIN);
  start_tray_action(app(), ServiceTarget::All, ServiceAction::Stop, /*quit=*/true);
  platform::refuse_thread_starts(0);
  const std::string text = std::system_category().message(EAGAIN);
  EXPECT_EQ(results(), std::vector<std::string>{
                           R"({"action":"stop","error":{"code":"internal","detail":"iç hata: )" +
                           text + R"("},"ok":false,"target":"all"})"});
  EXPECT_FALSE(shell().exit_code()) << "the program stays";
  EXPECT_EQ(icon().tooltip(), "Velnar");
}

}  // namespace
}  // namespace velnar
