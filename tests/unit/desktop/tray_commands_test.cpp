// What the tray's items do, as the fake shell records it: opened paths and addresses, events to
// the pages, window calls and the exit code.
#include "desktop/tray_commands.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "app/events.hpp"
#include "app/paths.hpp"
#include "desktop/autostart.hpp"
#include "desktop/main_window.hpp"
#include "desktop/tray_actions.hpp"
#include "platform/thread.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/unit/desktop/tray_fixture.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

class TrayCommands : public test::TrayFixture {
 protected:
  void SetUp() override {
    TrayFixture::SetUp();
    // Web on 8080, https on 8443, database on 3307; the URLs the rows expect use these ports.
    test::set_service_ports(state(), 8080, 8443, 3307);
    build();
    // An action that starts would report at once through the refused thread: a row that must
    // start nothing shows it as an event.
    platform::refuse_thread_starts(EAGAIN);
  }
  void TearDown() override {
    // Thread starts are allowed again, so later tests in the process can start threads.
    platform::refuse_thread_starts(0);
    TrayFixture::TearDown();
  }

  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& event : shell().events())
      out.push_back(event.window.value_or("*") + " " + event.name + " " + event.payload);
    return out;
  }
};

// One tray id, what to set up before it, and what it must do: opened paths and URLs, events,
// main-window calls and an optional exit code. An empty list means nothing of that kind may
// happen.
struct Row {
  std::string id;
  std::function<void(test::TrayFixture&)> prepare;
  std::vector<std::string> opened;
  std::vector<std::string> events;
  std::vector<std::string> window_calls;
  std::optional<int> exit_code;
};

// The three calls, in this order, that bring the main window forward.
const std::vector<std::string> kShown = {"main:unminimize", "main:show", "main:focus"};

TEST_F(TrayCommands, EachIdDoesItsOneThing) {
  auto none = [](test::TrayFixture&) {};
  auto add_shop = [](test::TrayFixture& f) {
    test::add_project(f.state(), "shop", f.paths().home / "www" / "shop" / "public");
  };
  auto stand_in_php = [](test::TrayFixture& f) {
    test::add_stand_in_runtime(f.paths(), RuntimeKind::Php, "8.4.27");
  };
  // "{home}" stands for the row's own home folder.
  const std::string logs = "{home}/logs";
  // "+1" and "1" open the shop, the only project with id 1. 0, -1 and 2 parse but match no
  // project. "", "1x", "+-1" and one past INT64_MAX do not parse. Bad svc ids would show an
  // action-result event if they started an action, so an empty events list shows none did. lang
  // ids must be exactly "en". A log or folder opens only when it exists as the right kind of file.
  // Different nav, tools, help and open ids share routes. Ids that are not commands, such as
  // "nav:Doctor", do nothing.
  const std::vector<Row> rows = {
      {"project:+1", add_shop, {"http://shop.test:8080/"}, {}, {}, {}},
      {"project:1", add_shop, {"http://shop.test:8080/"}, {}, {}, {}},
      {"project:0", add_shop, {}, {}, {}, {}},
      {"project:-1", add_shop, {}, {}, {}, {}},
      {"project:2", add_shop, {}, {}, {}, {}},
      {"project:", add_shop, {}, {}, {}, {}},
      {"project:1x", add_shop, {}, {}, {}, {}},
      {"project:+-1", add_shop, {}, {}, {}, {}},
      {"project:9223372036854775808", add_shop, {}, {}, {}, {}},
      {"svc:nginx:start:x", none, {}, {}, {}, {}},
      {"svc:NGINX:start", none, {}, {}, {}, {}},
      {"svc:nginx:Start", none, {}, {}, {}, {}},
      {"svc:php:start", none, {}, {}, {}, {}},
      {"lang:EN", none, {}, {}, {}, {}},
      {"lang:", none, {}, {}, {}, {}},
      {"lang:en", none, {}, {R"(* velnar:language "en")"}, {}, {}},
      {"file:php:log", stand_in_php, {}, {}, {}, {}},
      {"file:php:log",
       [](test::TrayFixture& f) {
         test::add_stand_in_runtime(f.paths(), RuntimeKind::Php, "8.4.27");
         test::write_file(f.paths().logs / "php-8.4.27-error.log", "");
       },
       {logs + "/php-8.4.27-error.log"},
       {},
       {},
       {}},
      {"file:php:log",
       [](test::TrayFixture& f) { test::write_file(f.paths().logs / "php--error.log", ""); },
       {},
       {},
       {},
       {}},
      {"file:nginx:x", none, {}, {}, {}, {}},
      {"folder:logs",
       [](test::TrayFixture& f) { fs::create_directories(f.paths().logs); },
       {logs},
       {},
       {},
       {}},
      {"folder:logs",
       [](test::TrayFixture& f) { test::write_file(f.paths().logs, "x"); },
       {},
       {},
       {},
       {}},
      {"folder:site", none, {}, {}, {}, {}},
      {"folder:site",
       [](test::TrayFixture& f) { fs::create_directories(welcome_site_dir(f.paths().home)); },
       {"{home}/www/localhost"},
       {},
       {},
       {}},
      {"localhost", none, {"http://localhost:8080/"}, {}, {}, {}},
      {"phpmyadmin", none, {}, {}, {}, {}},
      {"help:website", none, {"https://velnar.app"}, {}, {}, {}},
      {"nav:doctor", none, {}, {R"(main velnar:navigate "/doktor")"}, kShown, {}},
      {"nav:runtimes", none, {}, {R"(main velnar:navigate "/calisma-zamanlari")"}, kShown, {}},
      {"tools:doctor", none, {}, {R"(main velnar:navigate "/doktor")"}, kShown, {}},
      {"nav:settings", none, {}, {R"(main velnar:navigate "/ayarlar")"}, kShown, {}},
      {"tools:events", none, {}, {R"(main velnar:navigate "/ayarlar")"}, kShown, {}},
      {"help:about", none, {}, {R"(main velnar:navigate "/ayarlar")"}, kShown, {}},
      {"tools:install", none, {}, {R"(main velnar:navigate "/")"}, kShown, {}},
      {"open:left", none, {}, {R"(main velnar:navigate "/")"}, kShown, {}},
      {"open:right", none, {}, {R"(main velnar:navigate "/")"}, kShown, {}},
      {"quit", none, {}, {}, {}, 0},
      {"header", none, {}, {}, {}, {}},
      {"services", none, {}, {}, {}, {}},
      {"php:active", none, {}, {}, {}, {}},
      {"nav:Doctor", none, {}, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    restart();
    row.prepare(*this);
    // The row's own setup runs before the id is handled, so, for example, "project:1" finds the
    // shop.
    on_tray_menu_event(app(), row.id);
    std::vector<std::string> opened = row.opened;
    for (std::string& path : opened) {
      // The 6 characters of "{home}" are replaced with this row's home.
      if (path.starts_with("{home}")) path.replace(0, 6, paths().home.string());
    }
    EXPECT_EQ(shell().opened(), opened);
    EXPECT_EQ(events(), row.events);
    EXPECT_EQ(shell().window_calls(), row.window_calls);
    EXPECT_EQ(shell().exit_code(), row.exit_code);
  }
}

TEST_F(TrayCommands, ChosenFromTheOpenMenu) {
  (void)shell().click_tray_icon(std::string(kTrayIconId), platform::MouseButton::Right);
  // A right click opens the menu that holds nav:doctor, and choosing it navigates the main window.
  ASSERT_TRUE(shell().choose_menu_item(std::string(kTrayIconId), "nav:doctor"));
  EXPECT_EQ(events(), std::vector<std::string>{R"(main velnar:navigate "/doktor")"});
  // Items of the other menu cannot be reached while this one is open.
  EXPECT_FALSE(shell().choose_menu_item(std::string(kTrayIconId), "open:left"));
}

TEST_F(TrayCommands, LanguageItemsMoveTheMarks) {
  (void)shell().click_tray_icon(std::string(kTrayIconId), platform::MouseButton::Right);
  // Choosing lang:en saves the setting and moves the check mark from the Turkish item to the
  // English one.
  ASSERT_TRUE(shell().choose_menu_item(std::string(kTrayIconId), "lang:en"));
  EXPECT_EQ(get_setting(state(), settings_key::kUiLanguage), "en");
  EXPECT_TRUE(tray().lang_en_check.checked());
  EXPECT_FALSE(tray().lang_tr_check.checked());
  // Choosing the checked one again leaves it checked, though the menu flipped it.
  ASSERT_TRUE(shell().choose_menu_item(std::string(kTrayIconId), "lang:en"));
  EXPECT_TRUE(tray().lang_en_check.checked());
  EXPECT_FALSE(tray().lang_tr_check.checked());
}

TEST_F(TrayCommands, AutostartToggles) {
  (void)shell().click_tray_icon(std::string(kTrayIconId), platform::MouseButton::Right);
  const std::string id(kTrayIconId);

  shell().set_autostart_on(true);
  // Autostart was on, so the item turns it off, and the check follows.
  ASSERT_TRUE(shell().choose_menu_item(id, "autostart"));
  EXPECT_FALSE(shell().autostart_on());
  EXPECT_FALSE(tray().autostart_check.checked());

  // An unreadable state counts as off: the item tries to turn it on.
  shell().fail_autostart_query("no session");
  ASSERT_TRUE(shell().choose_menu_item(id, "autostart"));
  EXPECT_TRUE(shell().autostart_on());
  shell().fail_autostart_query(std::nullopt);

  // A refused change leaves the mark at the real state, though the menu flipped it.
  shell().set_autostart_on(true);
  // The check is first brought to the real state, which is on.
  sync_autostart_item(app());
  ASSERT_TRUE(tray().autostart_check.checked());
  shell().fail_autostart_change("read-only folder");
  ASSERT_TRUE(shell().choose_menu_item(id, "autostart"));
  EXPECT_TRUE(shell().autostart_on());
  EXPECT_TRUE(tray().autostart_check.checked());
}

TEST(ParseServiceCommand, TargetColonAction) {
  using P = std::pair<ServiceTarget, ServiceAction>;
  // Only a lower-case target and a lower-case action joined by one colon are accepted. Extra
  // parts, spaces, empty halves and php as a target are refused.
  const std::vector<std::pair<std::string, std::optional<P>>> cases = {
      {"nginx:start", P{ServiceTarget::Nginx, ServiceAction::Start}},
      {"mariadb:restart", P{ServiceTarget::Mariadb, ServiceAction::Restart}},
      {"all:stop", P{ServiceTarget::All, ServiceAction::Stop}},
      {"nginx:start:x", std::nullopt},
      {"NGINX:start", std::nullopt},
      {"mariadb:Restart", std::nullopt},
      {"php:start", std::nullopt},
      {"nginx", std::nullopt},
      {"nginx:", std::nullopt},
      {":start", std::nullopt},
      {" nginx:start", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_service_command(text), expected) << text;
}

TEST(ParseProjectId, SignedDecimalInRange) {
  // One optional sign is allowed, leading zeros are fine, and the full int64 range is accepted.
  // One past INT64_MAX, a lone sign, a double sign, trailing letters and a leading space are
  // refused.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"-3", -3},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++7", std::nullopt},
      {"7a", std::nullopt},
      {" 7", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_project_id(text), expected) << text;
}

class UiLanguage : public test::TrayFixture {};

// Anything other than exactly "en" stores "tr". Each call sends exactly one broadcast language
// event with the chosen code as a JSON string.
TEST_F(UiLanguage, OnlyExactlyEnSelectsEnglish) {
  build();
  for (const auto& [input, chosen] : std::vector<std::pair<std::string, std::string>>{
           {"en", "en"}, {"EN", "tr"}, {"de", "tr"}, {"", "tr"}, {"tr", "tr"}}) {
    SCOPED_TRACE(input);
    shell().clear_events();
    apply_ui_language(app(), input);
    EXPECT_EQ(get_setting(state(), settings_key::kUiLanguage), chosen);
    EXPECT_EQ(tray().lang_en_check.checked(), chosen == "en");
    EXPECT_EQ(tray().lang_tr_check.checked(), chosen == "tr");
    ASSERT_EQ(shell().events().size(), 1u);
    EXPECT_FALSE(shell().events()[0].window);  // every window
    EXPECT_EQ(shell().events()[0].name, "velnar:language");
    EXPECT_EQ(shell().events()[0].payload, "\"" + chosen + "\"");
  }
}

// build() is not called here, so there is no tray; the setting is still saved and the one event
// still sent.
TEST_F(UiLanguage, WorksWithoutATray) {
  apply_ui_language(app(), "en");
  EXPECT_EQ(get_setting(state(), settings_key::kUiLanguage), "en");
  EXPECT_EQ(shell().events().size(), 1u);
}

}  // namespace
}  // namespace velnar
