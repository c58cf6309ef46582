// The desktop commands through the production table, on the fake shell and a real database:
// application information and the known folders, the openers and their allow-list, the folder
// picker, start at login and the interface language.
#include "commands/desktop_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/settings.hpp"
#include "app/version.hpp"
#include "desktop/tray.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/stack_home.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The base fixture supplies state(), paths(), m_tmp, m_shell and call(); every test here also gets
// a "main" window, and the shell is stopped after each test.
class DesktopCommandsTest : public test::CommandTest {
 protected:
  void SetUp() override { m_shell->add_window("main"); }
  void TearDown() override { m_shell->stop(); }

  // The reply's value, or its error object, as JSON.
  Json answer(const std::string& command, const Json& args = Json::object()) {
    // The arguments are serialized, sent through call() and the reply text is parsed again, so a
    // success value and an error object are compared in the same way as ordered JSON.
    return test::parse_ordered_json(call(command, test::dump_json(args)).json);
  }
  static Json error(std::string_view code, std::string_view detail) {
    // Keys are built in the order code, then detail, the order in which the replies write them.
    return Json{{"code", code}, {"detail", detail}};
  }
  // Reads up to 100 events from the database and keeps only their codes, newest first as the
  // autostart test relies on; a failed read is flagged and gives an empty list.
  std::vector<std::string> event_codes() {
    std::vector<std::string> codes;
    const auto events = load_recent_events(state(), 100);
    EXPECT_TRUE(events);
    for (const Event& event : events.value_or(std::vector<Event>{}))
      codes.push_back(event.code);
    return codes;
  }

  // Taken from the shell once per fixture; used to build the tray and to reach its TrayState.
  platform::AppHandle m_app = m_shell->app();
};

TEST_F(DesktopCommandsTest, AppInfoTellsTheVersionSchemaAndFoldersAsTheyAre) {
  // A fresh installation: the database exists, home does not.
  const Json fresh = answer("get_app_info");
  // schemaVersion is fixed at 2 here, so a schema change has to update this expectation too.
  EXPECT_EQ(fresh, (Json{{"version", app_version()},
                         {"schemaVersion", 2},
                         {"paths",
                          {{"home", path_text(paths().home)},
                           {"bin", path_text(paths().bin)},
                           {"etc", path_text(paths().etc)},
                           {"logs", path_text(paths().logs)},
                           {"data", path_text(paths().data)},
                           {"appData", path_text(paths().app_data)},
                           {"dbFile", path_text(paths().db_file)}}},
                         {"homeExists", false},
                         {"logsExists", false},
                         {"trayHost", true}}));
  // The key order is part of the reply.
  EXPECT_EQ(call("get_app_info", "{}").json.find(R"({"version":)"), 0u);

  fs::create_directories(paths().home);
  // A plain file at the logs path must not count as the log folder: the existence flags need a
  // directory, while homeExists already turns true.
  std::ofstream(paths().logs) << "a file, not the log folder";
  const Json with_home = answer("get_app_info");
  EXPECT_EQ(with_home["homeExists"], true);
  EXPECT_EQ(with_home["logsExists"], false);
  fs::remove(paths().logs);
  fs::create_directories(paths().logs);
  EXPECT_EQ(answer("get_app_info")["logsExists"], true);
  // Without a tray host closing the window quits: the interface says so.
  m_shell->set_tray_host_present(false);
  EXPECT_EQ(answer("get_app_info")["trayHost"], false);

  // Once the database lock is poisoned, get_app_info fails as a whole with an internal error
  // instead of answering with part of the data.
  state().db.poison();
  EXPECT_EQ(answer("get_app_info"), error("internal", "iç hata: veritabanı kilidi kullanılamıyor"));
}

TEST_F(DesktopCommandsTest, KnownFoldersOpenOnlyWhenTheyAreFolders) {
  // A missing home folder is answered not_found with the path in the detail, and the check after
  // shows the command creates nothing.
  EXPECT_EQ(answer("open_known_dir", {{"which", "home"}}),
            error("not_found", "bulunamadı: " + path_text(paths().home)));
  EXPECT_FALSE(fs::exists(paths().home)) << "nothing is created";
  // The folder name must match exactly: a case change, another spelling, empty text and a trailing
  // space are all invalid input, with the name echoed in the detail.
  for (const char* which : {"Logs", "appdata", "", "home "}) {
    EXPECT_EQ(answer("open_known_dir", {{"which", which}}),
              error("invalid_input", std::string("geçersiz istek: bilinmeyen dizin: ") + which));
  }
  EXPECT_TRUE(m_shell->opened().empty());

  // The application-data folder holds the database, so it exists from the start.
  EXPECT_TRUE(answer("open_known_dir", {{"which", "appData"}}).is_null());
  EXPECT_EQ(m_shell->opened(), std::vector<std::string>{paths().db_file.parent_path().string()});

  fs::create_directories(paths().logs);
  m_shell->fail_opener("no file manager");
  EXPECT_EQ(answer("open_known_dir", {{"which", "logs"}}),
            error("internal", "iç hata: no file manager"));
}

TEST_F(DesktopCommandsTest, LocalhostOpensWithTheWebServersPortAndNeverFails) {
  // The first of the three ports, 8080, is the one the address below is expected to use.
  test::set_service_ports(state(), 8080, 8443, 3307);
  EXPECT_TRUE(answer("open_localhost").is_null());
  // An unreadable port counts as 80; a failing opener is dropped.
  state().db.poison();
  EXPECT_TRUE(answer("open_localhost").is_null());
  // The failing opener is still answered with null and records nothing, so only two addresses were
  // opened.
  m_shell->fail_opener("no browser");
  EXPECT_TRUE(answer("open_localhost").is_null());
  EXPECT_EQ(m_shell->opened(),
            (std::vector<std::string>{"http://localhost:8080/", "http://localhost/"}));
}

TEST_F(DesktopCommandsTest, OutsideAddressesMustBeOnTheAllowList) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // Each case checks one edge of the allow-list: upper case, a leading space, plain http, a longer
  // host, a host with an extra suffix and an empty string are refused, and the second allowed
  // address is accepted only exactly, without a query.
  const std::vector<Case> cases = {
      {"https://velnar.app", true},
      {"https://velnar.app/", true},
      {"https://velnar.app/docs/kurulum?x=1", true},
      {"https://aka.ms/vs/17/release/vc_redist.x64.exe", true},
      {"HTTPS://VELNAR.APP", false},
      {" https://velnar.app", false},
      {"https://velnar.app.evil.example", false},
      {"https://velnar.appx/", false},
      {"http://velnar.app", false},
      {"https://aka.ms/vs/17/release/vc_redist.x64.exe?x", false},
      {"", false},
  };
  std::vector<std::string> expected_opened;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Json reply = answer("open_url", {{"url", c.url}});
    if (c.allowed) {
      EXPECT_TRUE(reply.is_null());
      expected_opened.push_back(c.url);
    } else {
      EXPECT_EQ(reply, error("invalid_input", "geçersiz istek: izin verilmeyen adres"));
    }
  }
  // Only allowed addresses reach the opener, in the order they were asked for.
  EXPECT_EQ(m_shell->opened(), expected_opened);

  m_shell->fail_opener("no browser");
  EXPECT_EQ(answer("open_url", {{"url", "https://velnar.app"}}),
            error("internal", "iç hata: no browser"));
  // With the extra flag set, the same opener failure is answered as not_found naming the address,
  // instead of internal.
  m_shell->fail_opener("xdg-open ended with exit code 3", true);
  EXPECT_EQ(answer("open_url", {{"url", "https://velnar.app"}}),
            error("not_found", "bulunamadı: bu adresi açacak bir tarayıcı: https://velnar.app"));
}

TEST_F(DesktopCommandsTest, PickFolderAnswersTheChoiceOrNull) {
  const fs::path chosen = m_tmp.path() / "projeler" / "blog";
  m_shell->answer_dialogs(chosen);
  EXPECT_EQ(answer("pick_folder"), chosen.string());
  m_shell->answer_dialogs(std::nullopt);
  EXPECT_TRUE(answer("pick_folder").is_null());
  // A folder name that is no UTF-8 text cannot reach the interface: no choice.
  m_shell->answer_dialogs(m_tmp.path() / "caf\xe9");
  EXPECT_TRUE(answer("pick_folder").is_null());
  // One dialog per call; the first is checked to be a folder picker with no filters.
  ASSERT_EQ(m_shell->dialogs().size(), 3u);
  EXPECT_TRUE(m_shell->dialogs()[0].folder);
  EXPECT_TRUE(m_shell->dialogs()[0].filters.empty());
}

TEST_F(DesktopCommandsTest, AutostartAnswersTheStateReadBackAndRecordsIt) {
  // The tray has to exist so that its autostart check mark can be watched.
  ASSERT_TRUE(build_tray(m_app, state()));
  const platform::MenuItem mark = m_app.state<TrayState>().autostart_check;
  // The mark is checked only after a pump, so its update runs as queued work on the shell.
  auto pump = [&] { m_shell->pump(); };

  EXPECT_EQ(answer("get_autostart"), false);
  EXPECT_EQ(answer("set_autostart", {{"enabled", true}}), true);
  pump();
  EXPECT_TRUE(mark.checked());
  EXPECT_EQ(event_codes(), std::vector<std::string>{"autostart_enabled"});
  EXPECT_EQ(answer("get_autostart"), true);

  // A refused change: no event, and the mark shows the state that stayed.
  m_shell->fail_autostart_change("the entry cannot be written");
  EXPECT_EQ(
      answer("set_autostart", {{"enabled", false}}),
      error("internal", "iç hata: açılışta başlatma ayarlanamadı: the entry cannot be written"));
  EXPECT_TRUE(mark.checked());
  EXPECT_EQ(event_codes().size(), 1u);
  m_shell->fail_autostart_change(std::nullopt);

  // Accepted but without effect: the answer and the event follow what is read back.
  m_shell->ignore_autostart_changes(true);
  EXPECT_EQ(answer("set_autostart", {{"enabled", false}}), true);
  EXPECT_EQ(event_codes(), (std::vector<std::string>{"autostart_enabled", "autostart_enabled"}));
  m_shell->ignore_autostart_changes(false);
  EXPECT_EQ(answer("set_autostart", {{"enabled", false}}), false);
  // front() is the newest event, the disable just made.
  EXPECT_EQ(event_codes().front(), "autostart_disabled");
  EXPECT_FALSE(mark.checked());

  // A failing state query answers get_autostart with an internal error that names the query
  // failure.
  m_shell->fail_autostart_query("no session");
  EXPECT_EQ(answer("get_autostart"),
            error("internal", "iç hata: açılışta başlatma durumu okunamadı: no session"));
}

TEST_F(DesktopCommandsTest, UiLanguageIsTrOrEnAndReadAsStored) {
  EXPECT_EQ(answer("get_ui_language"), "tr");
  struct Case {
    std::string requested;
    std::string stored;
  };
  // The cases run in order, each from the value the last one stored: only lowercase "en" is kept,
  // while "EN", empty text and "de" store "tr". Every set emits exactly one velnar:language event
  // carrying the stored value.
  for (const Case& c :
       {Case{"en", "en"}, Case{"EN", "tr"}, Case{"en", "en"}, Case{"", "tr"}, Case{"de", "tr"}}) {
    m_shell->clear_events();
    EXPECT_TRUE(answer("set_ui_language", {{"language", c.requested}}).is_null()) << c.requested;
    EXPECT_EQ(answer("get_ui_language"), c.stored) << c.requested;
    ASSERT_EQ(m_shell->events().size(), 1u);
    EXPECT_EQ(m_shell->events()[0].name, "velnar:language");
    EXPECT_EQ(m_shell->events()[0].payload, test::dump_json(Json(c.stored)));
  }
  // Another program's value is answered as it stands.
  set_setting(state(), settings_key::kUiLanguage, "de-DE");
  EXPECT_EQ(answer("get_ui_language"), "de-DE");
  // Unreadable counts as absent.
  state().db.poison();
  EXPECT_EQ(answer("get_ui_language"), "tr");
  EXPECT_TRUE(answer("set_ui_language", {{"language", "en"}}).is_null());
}

}  // namespace
}  // namespace velnar
