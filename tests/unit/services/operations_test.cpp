/*
 * Checks the service rules as free functions: nginx command lines, whether old worker pids are
 * gone, and the order in which servers start and stop. It then drives the operation lock, the
 * service_action command and the config sync against a real AppState. The Operations fixture opens
 * that state in its own temp directory with free ports, and reads events back newest first. Lock
 * contention is made certain by holding the lock on another thread before the main thread asks for
 * it. Recorded events are the observable side effect most cases assert on.
 */
#include "services/operations.hpp"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/events.hpp"
#include "app/service_rows.hpp"
#include "app/settings.hpp"
#include "services/config_sync.hpp"
#include "services/nginx.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using platform::Target;

TEST(ServiceRules, NginxCommandLines) {
  // On Windows the backslashes become forward slashes and the prefix gains a trailing slash. Extra
  // args such as -s reload follow the fixed -p and -c pair.
  EXPECT_EQ(nginx_args("C:\\Velnar\\etc\\nginx", {"-s", "reload"}, Target::Windows),
            (std::vector<std::string>{"-p", "C:/Velnar/etc/nginx/", "-c", "conf/nginx.conf", "-s",
                                      "reload"}));
  // This Linux prefix already ends in a slash and is kept as is. With no extra args the line also
  // gets -e logs/error.log, which the Windows call above does not carry.
  EXPECT_EQ(nginx_args("/home/dev/Velnar/etc/nginx/", {}, Target::Linux),
            (std::vector<std::string>{"-p", "/home/dev/Velnar/etc/nginx/", "-c", "conf/nginx.conf",
                                      "-e", "logs/error.log"}));
}

TEST(ServiceRules, OldWorkersGone) {
  struct Case {
    std::vector<std::uint32_t> old_pids, current;
    bool gone;
  };
  // Workers count as gone when no old pid appears in the current list. An empty old list is gone
  // trivially, while one survivor (pid 6 in the fourth case) is enough to fail.
  for (const Case& c : std::vector<Case>{{{}, {}, true},
                                         {{}, {7}, true},
                                         {{5, 6}, {7, 8}, true},
                                         {{5, 6}, {6, 7}, false},
                                         {{5}, {5}, false}}) {
    EXPECT_EQ(old_pids_gone(c.old_pids, c.current), c.gone)
        << testing::PrintToString(c.old_pids) << " / " << testing::PrintToString(c.current);
  }
}

TEST(ServiceRules, ServersComeUpInDependencyOrder) {
  using enum ServiceTarget;
  const std::vector<ServiceId> db_then_web = {ServiceId::Mariadb, ServiceId::Nginx};
  // Start and restart bring MariaDB up before nginx, and stop runs in reverse so nginx goes first.
  // A single target yields just that server.
  EXPECT_EQ(service_order(All, ServiceAction::Start), db_then_web);
  EXPECT_EQ(service_order(All, ServiceAction::Restart), db_then_web);
  EXPECT_EQ(service_order(All, ServiceAction::Stop),
            (std::vector<ServiceId>{ServiceId::Nginx, ServiceId::Mariadb}));
  EXPECT_EQ(service_order(Nginx, ServiceAction::Stop), std::vector<ServiceId>{ServiceId::Nginx});
  EXPECT_EQ(service_order(Mariadb, ServiceAction::Start),
            std::vector<ServiceId>{ServiceId::Mariadb});
}

class Operations : public ::testing::Test {
 protected:
  // The three service ports are set to free ones so that a server already running on this machine
  // cannot decide the outcome.
  Operations() : m_state(test::open_test_state(m_dir.path())) {
    test::set_service_ports(state(), test::free_port(), test::free_port(), test::free_port());
  }
  AppState& state() { return *m_state; }

  // Index 0 is the newest event, as the later restart case relies on. At most 100 are loaded, and
  // value() throws if loading fails.
  std::vector<Event> events() { return load_recent_events(state(), 100).value(); }

  // Holds the operation lock on another thread for `hold`.
  std::future<void> hold_lock(std::chrono::milliseconds hold) {
    // The promise is fulfilled only once the guard is held, so hold_lock returns only after the
    // other thread really owns the lock.
    std::promise<void> taken;
    auto ready = taken.get_future();
    auto done = std::async(std::launch::async, [this, hold, taken = std::move(taken)]() mutable {
      auto guard = acquire_operation_lock(state());
      ASSERT_TRUE(guard);
      taken.set_value();
      std::this_thread::sleep_for(hold);
    });
    ready.wait();
    // The caller waits on this future, so the holder thread has released the lock and finished
    // before the test goes on or ends.
    return done;
  }

  // m_dir must stay declared before m_state: members are built in declaration order, and the state
  // is opened inside this directory.
  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
};

TEST_F(Operations, LockIsTakenAtOnceWaitsForAShortHolderAndRefusesAPoisonedOne) {
  { ASSERT_TRUE(acquire_operation_lock(state())); }
  // The 400 ms hold has to stay shorter than the time acquire_operation_lock keeps retrying, or
  // the next acquire fails instead of waiting it out.
  auto holder = hold_lock(std::chrono::milliseconds(400));
  EXPECT_TRUE(acquire_operation_lock(state()));  // retried until the holder let go
  holder.wait();

  // Once poisoned, the lock is refused at once with an internal error rather than retried.
  state().op_lock.poison();
  const auto poisoned = acquire_operation_lock(state());
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message(), "iç hata: işlem kilidi kullanılamıyor");
}

TEST_F(Operations, ServiceActionWhileTheLockStaysHeldIsBusyAndLogsNothing) {
  auto shell = test::FakeShell::create();
  shell->add_window("main");
  // serve_commands needs shared ownership, so the fixture's state is handed over to a shared_ptr.
  // From here on state() can no longer be used.
  std::shared_ptr<AppState> shared(std::move(m_state));
  test::serve_commands(*shell, shared);
  m_state.reset();

  std::promise<void> taken;
  // Holding for 6 seconds has to outlast the command's own retrying, so the call below gives up
  // with the busy code.
  auto holder = std::async(std::launch::async, [&] {
    auto guard = acquire_operation_lock(*shared);
    taken.set_value();
    std::this_thread::sleep_for(std::chrono::seconds(6));
  });
  taken.get_future().wait();
  const auto call = shell->invoke("service_action", R"({"target":"all","action":"start"})");
  ASSERT_TRUE(call->wait());
  ASSERT_FALSE(call->reply()->ok);
  EXPECT_EQ(call->reply()->json, R"({"code":"busy","detail":"başka bir işlem sürüyor"})");
  // A busy refusal leaves no event behind.
  EXPECT_TRUE(load_recent_events(*shared, 10).value().empty());
  holder.wait();

  // Free again. With nothing installed, starting "all" would start nothing: that is no success.
  // Stopping "all" is one (there is nothing of ours to stop).
  for (const char* action : {"start", "restart"}) {
    const auto after = shell->invoke(
        "service_action", std::string(R"({"target":"all","action":")") + action + R"("})");
    ASSERT_TRUE(after->wait());
    EXPECT_FALSE(after->reply()->ok) << action;
    EXPECT_EQ(after->reply()->json,
              R"({"code":"not_found","detail":"bulunamadı: Nginx, MariaDB"})")
        << action;
  }
  const auto stop = shell->invoke("service_action", R"({"target":"all","action":"stop"})");
  ASSERT_TRUE(stop->wait());
  // Stopping "all" with nothing installed succeeds, and the reply body is JSON null.
  EXPECT_EQ(stop->reply()->json, "null");

  const auto wrong = shell->invoke("service_action", R"({"target":"all","action":"Start"})");
  ASSERT_TRUE(wrong->wait());
  // Action names are matched case-sensitively. An unknown one is rejected while the arguments are
  // parsed, and that reply is a plain JSON string, not the code/detail object.
  EXPECT_EQ(wrong->reply()->json,
            "\"invalid args `action` for command `service_action`: unknown variant `Start`, "
            "expected one of `start`, `stop`, `restart`\"");
  shell->stop();
}

TEST_F(Operations, FailuresAreRecordedPerServerAndJoined) {
  // A single target is not skipped when its server is missing.
  auto result = run_service_action(state(), ServiceTarget::Nginx, ServiceAction::Start);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Nginx kurulu değil");
  // Exactly one record exists: the failed start of that single target, filed under its own source.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].source, "nginx");
  EXPECT_EQ(events()[0].code, "service_failed");
  EXPECT_EQ(events()[0].level, "error");
  EXPECT_EQ(events()[0].detail, "Nginx kurulu değil");

  // Stopping a missing nginx still succeeds (there may be strays to kill).
  EXPECT_TRUE(run_service_action(state(), ServiceTarget::Nginx, ServiceAction::Stop));
  // The stop is recorded too, as the newest event.
  EXPECT_EQ(events()[0].code, "service_stopped");

  // Both servers installed, both stops failing: one error naming both, two records.
  test::add_stand_in_runtime(state().paths, RuntimeKind::Nginx, "1.26.2");
  test::add_stand_in_runtime(state().paths, RuntimeKind::Mariadb, "10.11.9");
  ASSERT_TRUE((*db_lock(state()))->execute("DELETE FROM services"));
  result = run_service_action(state(), ServiceTarget::All, ServiceAction::Restart);
  ASSERT_FALSE(result);
  const auto* failed = result.error().get<err::ServiceFailed>();
  ASSERT_NE(failed, nullptr);
  // The joined error is reported under the app's name. Its detail is each server's detail, in run
  // order, separated by " | ".
  EXPECT_EQ(failed->service, "Velnar");
  // Index 1 is the older record, the MariaDB one, because restart handles MariaDB first.
  const std::string one = events()[1].detail.value_or("");
  const std::string two = events()[0].detail.value_or("");
  EXPECT_EQ(failed->detail, one + " | " + two);
  EXPECT_EQ(events()[1].source, "mariadb");  // restart: MariaDB first
  EXPECT_EQ(events()[0].source, "nginx");
}

TEST_F(Operations, StartUpSyncRunsOnlyForAnotherStamp) {
  const auto stamp = [&] { return get_setting(state(), settings_key::kConfigTemplates); };
  const fs::path nginx_conf = state().paths.etc / "nginx" / "conf" / "nginx.conf";

  // Nothing installed: the apply succeeds without writing, the stamp stays absent.
  sync_config_if_stale(state());
  EXPECT_EQ(stamp(), std::nullopt);
  EXPECT_FALSE(fs::exists(state().paths.etc));

  test::add_stand_in_web_stack(state().paths);
  test::put_pool_on_free_ports(state(), "8.3.14");
  // A stored stamp equal to current_templates_stamp() skips the sync entirely.
  set_setting(state(), settings_key::kConfigTemplates, current_templates_stamp());
  sync_config_if_stale(state());
  EXPECT_FALSE(fs::exists(nginx_conf));  // the same stamp: nothing is read or written

  // An older stamp makes the sync regenerate the config files and then store the new stamp.
  set_setting(state(), settings_key::kConfigTemplates, "0.1.9+1");
  sync_config_if_stale(state());
  EXPECT_TRUE(fs::is_regular_file(nginx_conf));
  EXPECT_EQ(stamp(), "0.2.0+2");
  EXPECT_TRUE(events().empty());  // nginx does not run: written for its next start, no reload

  // A failing regeneration is recorded and leaves the stamp.
  set_setting(state(), settings_key::kConfigTemplates, "0.1.9+1");
  test::add_project(state(), "shop", m_dir / "shop", true);
  // A regular file sitting where the etc/ssl folder belongs makes the regeneration fail, and the
  // recorded detail names that path.
  test::write_file(state().paths.etc / "ssl", "not a folder");
  sync_config_if_stale(state());
  // The old stamp stays, so the next sync still sees it as stale and tries again.
  EXPECT_EQ(stamp(), "0.1.9+1");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].code, "config_sync_failed");
  EXPECT_EQ(events()[0].level, "warn");
  EXPECT_EQ(events()[0].source, "nginx");
  EXPECT_NE(events()[0].detail.value_or("").find("ssl"), std::string::npos) << *events()[0].detail;
}

}  // namespace
}  // namespace velnar
