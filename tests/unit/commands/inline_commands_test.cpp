/*
 * Runs the inline commands (recent events, notice dismissal, the update auto-check switch and the
 * service port) through the production dispatcher on a real database. Each test reads the JSON
 * reply text and then checks the settings or files the command left behind. The fixture's
 * add_events fills the event table. The port test builds a tray and an editor bridge file on the
 * fake shell, so one command's effect on both can be watched. A last test invokes with no managed
 * state at all and shows that the missing state comes back as a reply rather than a crash.
 */
#include "commands/inline_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "app/settings.hpp"
#include "commands/dispatcher.hpp"
#include "desktop/editor_bridge.hpp"
#include "desktop/tray.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The production table on a real database, as the interface reaches it. Inline commands answer
// before the dispatcher returns.
class InlineCommandsTest : public test::CommandTest {
 protected:
  // Inserts ids 1..count with details "1", "2", and so on, except the last and newest row, whose
  // detail is NULL. With 520 rows the newest reads null and the one before it reads "519".
  void add_events(int count) {
    auto db = db_lock(state());
    ASSERT_TRUE(db);
    for (int i = 1; i <= count; ++i) {
      const std::string detail = std::to_string(i);
      ASSERT_TRUE(
          insert_event(**db, EventLevel::Info, "app", "app_started",
                       i == count ? std::nullopt : std::optional<std::string_view>(detail)));
    }
  }
};

TEST_F(InlineCommandsTest, RecentEventsAreNewestFirstWithinTheLimits) {
  // With no events stored the reply is an empty array, not an error.
  EXPECT_EQ(call_inline("recent_events", "{}").json, "[]");
  add_events(520);

  struct Case {
    const char* args;
    std::size_t count;
  };
  // The limit defaults to 50 whether it is absent, null or the arguments are an empty array. 10000
  // is capped at 500, which is why 520 rows are inserted, and a limit of 0 gives an empty list.
  for (const Case& c :
       {Case{"{}", 50}, Case{R"({"limit":null})", 50}, Case{"[]", 50},
        Case{R"({"limit":10000})", 500}, Case{R"({"limit":3})", 3}, Case{R"({"limit":0})", 0}}) {
    auto reply = call_inline("recent_events", c.args);
    ASSERT_TRUE(reply.ok) << c.args << ": " << reply.json;
    const Json events = test::parse_ordered_json(reply.json);
    ASSERT_EQ(events.size(), c.count) << c.args;
    // Ids must fall strictly from one entry to the next, so the newest event comes first.
    for (std::size_t i = 1; i < events.size(); ++i) {
      EXPECT_GT(events[i - 1]["id"].get<std::int64_t>(), events[i]["id"].get<std::int64_t>());
    }
  }

  const Json newest = test::parse_ordered_json(call_inline("recent_events", R"({"limit":2})").json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : newest[0].items())
    keys.push_back(key);
  // Keys are compared as an ordered list, so the field order of the serialized event is part of
  // what is checked.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "createdAt", "level", "source", "code", "detail"}));
  EXPECT_TRUE(newest[0]["detail"].is_null());  // stored as NULL
  EXPECT_EQ(newest[1]["detail"], "519");
  EXPECT_EQ(newest[1]["level"], "info");
}

TEST_F(InlineCommandsTest, DismissNoticeKnowsTheBackgroundAndDamagedDatabaseNotices) {
  EXPECT_EQ(call_inline("dismiss_notice", R"({"id":"background"})").json, "null");
  // A second dismissal of the same notice answers null again instead of failing.
  EXPECT_EQ(call_inline("dismiss_notice", R"({"id":"background"})").json, "null");
  EXPECT_EQ(setting(settings_key::kNoticeBackgroundDismissed), "1");
  set_setting(state(), settings_key::kNoticeAppDatabaseDamaged, "/d/velnar.sqlite.damaged-1");
  EXPECT_EQ(call_inline("dismiss_notice", R"({"id":"appDatabaseDamaged"})").json, "null");
  // Dismissing the damaged-database notice empties the stored path rather than removing the key.
  EXPECT_EQ(setting(settings_key::kNoticeAppDatabaseDamaged), "");

  auto db = test::open_side_connection(state().paths.db_file);
  // With the settings table emptied, the final nullopt check shows that the refused ids below
  // wrote nothing.
  ASSERT_TRUE(db.execute("DELETE FROM settings"));
  // Ids match exactly, so a capitalised form, another notice's name and the empty string are all
  // unknown.
  for (const char* id : {"Background", "update", ""}) {
    auto reply = call_inline("dismiss_notice", test::dump_json(Json{{"id", id}}));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json,
              test::dump_json(
                  Json({{"code", "invalid_input"},
                        {"detail", std::string("geçersiz istek: bilinmeyen bildirim: ") + id}})));
  }
  EXPECT_EQ(setting(settings_key::kNoticeBackgroundDismissed), std::nullopt);
}

TEST_F(InlineCommandsTest, AutoCheckIsStoredAndNeverFails) {
  EXPECT_EQ(call_inline("set_update_auto_check", R"({"enabled":false})").json, "null");
  EXPECT_EQ(setting(settings_key::kUpdateAutoCheck), "0");
  EXPECT_EQ(call_inline("set_update_auto_check", R"({"enabled":true})").json, "null");
  EXPECT_EQ(setting(settings_key::kUpdateAutoCheck), "1");

  // With the database lock out of use the write is dropped, but the command still succeeds;
  // the commands that report their failures answer Internal.
  state().db.poison();
  // The write is dropped without an error: the earlier "1" is still stored.
  EXPECT_EQ(call_inline("set_update_auto_check", R"({"enabled":false})").json, "null");
  EXPECT_EQ(setting(settings_key::kUpdateAutoCheck), "1");
  const std::string poisoned =
      R"({"code":"internal","detail":"iç hata: veritabanı kilidi kullanılamıyor"})";
  EXPECT_EQ(call_inline("dismiss_notice", R"({"id":"background"})").json, poisoned);
  EXPECT_EQ(call_inline("recent_events", "{}").json, poisoned);
}

// The tray and the editor bridge show a new port at once; a refused change runs no pass, so what
// changed meanwhile (here a project added behind the tray's back) stays unseen until the next one.
TEST_F(InlineCommandsTest, APortChangeRefreshesTheTrayARefusedOneDoesNot) {
  m_shell->add_window("main");
  // Gives all three services free ports before the tray is built from them.
  test::set_service_ports(state(), test::free_port(), test::free_port(), test::free_port());
  ASSERT_TRUE(build_tray(m_shell->app(), state()));
  // The project is added after build_tray, so the tray menu does not list it until a refresh pass
  // runs.
  test::add_project(state(), "shop", paths().home / "www" / "shop" / "public");
  // The tray's state lives in the app and is read again after each call through the lambda below.
  const TrayState& tray = m_shell->app().state<TrayState>();
  const fs::path bridge = paths().app_data / kEditorBridgeFile;
  const auto projects_menu = [&] {
    std::vector<std::string> texts;
    for (const auto& entry : tray.projects_submenu.entries())
      texts.push_back(entry.text());
    return texts;
  };

  const std::uint16_t port = test::free_port();
  EXPECT_EQ(
      call_inline("set_service_port", fmt::format(R"({{"id":"nginx","port":{}}})", port)).json,
      "null");
  const std::vector<std::string> shown = projects_menu();
  ASSERT_FALSE(shown.empty());
  // The first menu entry now carries the new nginx port in its address, and the project added
  // behind the tray's back is listed.
  EXPECT_EQ(shown[0], fmt::format("shop  —  http://shop.test:{}/", port));
  ASSERT_TRUE(fs::exists(bridge));
  // The bridge file has been rewritten, and its first service holds the new port.
  EXPECT_EQ(test::parse_json(test::read_file(bridge))["services"][0]["port"], port);

  test::add_project(state(), "blog", paths().home / "www" / "blog" / "public");
  const std::string bridge_text = test::read_file(bridge);
  const int changes = m_shell->tray_changes();
  // Three refused changes: port 9900 for nginx, port 0 for mariadb, and for mariadb the port that
  // nginx now holds.
  for (const std::string& args :
       std::vector<std::string>{R"({"id":"nginx","port":9900})", R"({"id":"mariadb","port":0})",
                                fmt::format(R"({{"id":"mariadb","port":{}}})", port)}) {
    const auto refused = call_inline("set_service_port", args);
    EXPECT_FALSE(refused.ok) << args << ": " << refused.json;
  }
  // The tray-change counter, the menu (still without "blog") and the bridge file's bytes must all
  // be unchanged.
  EXPECT_EQ(m_shell->tray_changes(), changes);
  EXPECT_EQ(projects_menu(), shown);
  EXPECT_EQ(test::read_file(bridge), bridge_text);
}

TEST(InlineCommandsStateTest, CommandsAnswerWithoutAnyState) {
  auto shell = test::FakeShell::create();
  // Only the bare invoke handler is installed and no state is ever managed, so the reply is the
  // framework's message as a JSON string.
  shell->set_invoke_handler(invoke_handler);
  auto declared = shell->invoke("recent_events", "{}");
  EXPECT_EQ(declared->reply()->json,
            test::dump_json(Json(
                "state not managed for field `state` on command `recent_events`. You must call "
                "`.manage()` before using this command")));
  // A body that only writes a setting gets the state the same way: the fault is reported, not a
  // crash of the window's thread.
  auto auto_check = shell->invoke("set_update_auto_check", R"({"enabled":true})");
  EXPECT_EQ(auto_check->reply()->json,
            test::dump_json(Json("state not managed for field `state` on command "
                                 "`set_update_auto_check`. You must call `.manage()` before using "
                                 "this command")));
}

}  // namespace
}  // namespace velnar
