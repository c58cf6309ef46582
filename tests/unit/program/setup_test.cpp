// The setup step on the fake shell, a temporary home and a real database: what it records,
// registers, starts and shows, and how it fails.
#include "program/setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "app/events.hpp"
#include "app/schema.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "commands/component_commands.hpp"
#include "desktop/tray.hpp"
#include "desktop/updater.hpp"
#include "platform/thread.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/apt_fixture.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/project_processes.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The system names of this process's background threads of the setup step (the worker pool's
// threads are not among them).
std::multiset<std::string> program_threads() {
  std::multiset<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;
    if (name == "velnar-tray" || name == "velnar-watchdog" || name == "velnar-config-s" ||
        name == "velnar-updater") {
      names.insert(name);
    }
  }
  return names;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Threads of an earlier test end once its shell's loop has ended.
    ASSERT_TRUE(
        test::eventually([] { return program_threads().empty(); }, std::chrono::seconds(30)));
    m_shell->add_window("main");
  }
  void TearDown() override {
    m_shell->stop();
    std::weak_ptr<test::FakeShell> weak = m_shell;
    m_shell.reset();
    EXPECT_TRUE(test::eventually([&] { return weak.expired(); }, std::chrono::seconds(30)))
        << "a background thread still holds the shell";
  }

  // A new shell on a new folder, for the next row of a table.
  void restart() {
    TearDown();
    m_shell = test::FakeShell::create();
    m_dir = std::make_unique<test::TempDir>();
    m_paths = test::temp_paths(m_dir->path());
    SetUp();
  }

  SetupResult setup(const Args& args = {"velnar"}) { return setup_app(app(), m_paths, args); }
  std::vector<std::string> navigations() {
    std::vector<std::string> routes;
    for (const test::FakeEvent& event : m_shell->events()) {
      if (event.name == "velnar:navigate") {
        routes.push_back(test::parse_json(event.payload).get<std::string>());
      }
    }
    return routes;
  }

  // The package index the setup step asks in the background answers at once (with nothing).
  test::TempDir m_apt_dir;
  test::AptStandIn m_apt{m_apt_dir / "apt"};
  test::ScopedEnv m_path{"PATH", m_apt.path_value()};
  std::unique_ptr<test::TempDir> m_dir = std::make_unique<test::TempDir>();
  Paths m_paths = test::temp_paths(m_dir->path());
  std::shared_ptr<test::FakeShell> m_shell = test::FakeShell::create();
  platform::AppHandle app() { return m_shell->app(); }
};

TEST_F(SetupTest, RecordsOneStartAfterThePruneAndBuildsTheRunningSystem) {
  {
    auto db = open_database(m_paths);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
        "INSERT INTO events (level, source, code, detail) SELECT 'info', 'test', 'earlier', i "
        "FROM n"));
  }
  // As the program registers it before the setup step (the update thread needs it).
  ASSERT_TRUE(app().manage_new<UpdateState>());
  ASSERT_TRUE(setup());

  AppState* state = app().try_state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_NE(app().try_state<TrayState>(), nullptr);
  EXPECT_TRUE(app().tray_icon_by_id(kTrayIconId));
  {
    auto db = db_lock(*state);
    ASSERT_TRUE(db);
    // The newest 5000 earlier events stay, the oldest went; then exactly one start.
    EXPECT_EQ((*db)->query_one<std::int64_t>(
                  "SELECT count(*) FROM events WHERE code = 'earlier' AND id >= 2"),
              5000);
    EXPECT_EQ((*db)->query_one<std::int64_t>("SELECT count(*) FROM events WHERE id = 1"), 0);
    const auto starts = query_recent_events(**db, 6000).value();
    std::vector<Event> started;
    std::copy_if(starts.begin(), starts.end(), std::back_inserter(started),
                 [](const Event& e) { return e.code == "app_started"; });
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].id, 5002);
    EXPECT_EQ(started[0].level, "info");
    EXPECT_EQ(started[0].source, "app");
    EXPECT_EQ(started[0].detail, "v0.2.0");
  }

  // The loops run under their names. A thread names itself once it runs, which on a busy machine
  // can come a while after the step has returned; the one-pass configuration sync may be over
  // already.
  std::multiset<std::string> threads;
  EXPECT_TRUE(test::eventually(
      [&] {
        threads = program_threads();
        return threads.contains("velnar-tray") && threads.contains("velnar-watchdog") &&
               threads.contains("velnar-updater");
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(threads.count("velnar-tray"), 1u);
  EXPECT_EQ(threads.count("velnar-watchdog"), 1u);
  EXPECT_LE(threads.count("velnar-config-s"), 1u);
  EXPECT_EQ(threads.count("velnar-updater"), 1u);
  EXPECT_LE(threads.size(), 4u);

  // Shown, in the order every path that shows the window uses.
  EXPECT_EQ(m_shell->window_calls(), (Args{"main:unminimize", "main:show", "main:focus"}));
  EXPECT_TRUE(navigations().empty());

  // The loops stop once the event loop has ended.
  m_shell->stop();
  EXPECT_TRUE(test::eventually([] { return program_threads().empty(); }, std::chrono::seconds(30)));
}

TEST_F(SetupTest, ThePackageIndexIsAskedOnceInTheBackground) {
  ASSERT_TRUE(setup({"velnar", "--hidden"}));
  AppState& state = app().state<AppState>();
  EXPECT_TRUE(test::eventually(
      [&] {
        auto kept = state.package_index.lock();
        return kept && (*kept)->stamp.has_value();
      },
      std::chrono::seconds(60)));
  // Kept for the next start as well.
  EXPECT_TRUE(test::eventually([&] { return fs::exists(m_paths.app_data / kPackageIndexFile); },
                               std::chrono::seconds(60)));
  const auto calls = m_apt.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].starts_with("apt-cache policy ")) << calls[0];
}

TEST_F(SetupTest, HiddenShowsNothingAndAnExternalActionIsCarriedOut) {
  struct Case {
    Args args;
    bool shown;
    std::vector<std::string> routes;
  };
  const std::vector<Case> cases = {
      {{"velnar", "--hidden"}, false, {}},
      {{"velnar", "--pelmo-action", "doctor"}, true, {"/doktor"}},
      {{"velnar", "--pelmo-action", "projects", "--hidden"}, true, {"/projeler"}},
      {{"velnar", "--hidden", "--pelmo-action"}, false, {}},
      {{"velnar", "--pelmo-action", "doctor", "--pelmo-action", "projects"}, true, {"/doktor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    restart();
    ASSERT_TRUE(setup(c.args));
    const Args calls = m_shell->window_calls();
    EXPECT_EQ(!calls.empty(), c.shown);
    EXPECT_EQ(m_shell->window_state("main")->visible, c.shown);
    EXPECT_EQ(navigations(), c.routes);
  }
}

TEST_F(SetupTest, TheHomeItMakesIsTheOwnersAloneAndOneThatExistsKeepsItsMode) {
  const auto mode = [](const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
  };
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists);
    restart();
    if (exists) {
      fs::create_directories(m_paths.home);
      fs::permissions(m_paths.home, fs::perms(0755));
    }
    ASSERT_TRUE(setup({"velnar", "--hidden"}));
    EXPECT_EQ(mode(m_paths.home), exists ? 0755u : 0700u);
  }
}

TEST_F(SetupTest, ADatabaseWithoutItsEventsTableEndsTheStartBeforeAnythingIsBuilt) {
  {
    auto db = open_database(m_paths);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DROP TABLE events"));
  }
  auto result = setup();
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().app_error);
  EXPECT_EQ(result.error().app_error->code(), "db");
  EXPECT_EQ(result.error().message, result.error().app_error->message());
  EXPECT_EQ(app().try_state<AppState>(), nullptr);
  EXPECT_EQ(app().try_state<TrayState>(), nullptr);
  EXPECT_FALSE(app().tray_icon_by_id(kTrayIconId));
  EXPECT_TRUE(program_threads().empty());
  EXPECT_TRUE(m_shell->window_calls().empty());
}

// Copies of a real database of the program, damaged as disks and other programs damage files:
// each is set aside with its log under its own name and kept byte for byte, the program starts on
// a fresh database, and the log and the start screen's notice say where the copy lies.
TEST_F(SetupTest, ADamagedDatabaseIsSetAsideWholeAndTheStartGoesOnWithAFreshOne) {
  std::string sound;
  {
    const test::TempDir source;
    const Paths paths = test::temp_paths(source.path());
    {
      auto db = open_database(paths);
      ASSERT_TRUE(db);
      ASSERT_TRUE(
          db->exec("INSERT INTO projects (name, kind, root_path, web_root, domain) "
                   "VALUES ('shop', 'php', '/srv/shop', '/srv/shop', 'shop.test');"
                   "INSERT INTO settings (key, value) VALUES ('ui.language', 'en');"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                   "INSERT INTO events (level, source, code, detail) "
                   "SELECT 'info', 'test', 'earlier', printf('%0200d', i) FROM n"));
    }
    sound = test::read_file(paths.db_file);
  }
  ASSERT_GT(sound.size(), 16u * 4096u);
  std::string random(sound.size(), '\0');
  std::uint32_t seed = 12345;
  for (char& c : random) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> wal;
  };
  const std::vector<Case> cases = {
      {"truncated to half", sound.substr(0, sound.size() / 2), std::nullopt},
      {"truncated inside the header", sound.substr(0, 60), std::nullopt},
      {"zeroed", std::string(sound.size(), '\0'), std::nullopt},
      {"random", random, std::string(5000, 'w')},
      {"emptied, its log left", "", std::string(5000, 'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    test::write_file(m_paths.db_file, c.bytes);
    if (c.wal) test::write_file(fs::path(m_paths.db_file.string() + "-wal"), *c.wal);
    const auto ready = setup();
    ASSERT_TRUE(ready) << ready.error().message;

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(m_paths.app_data)) {
      if (entry.path().filename().string().starts_with("velnar.sqlite.damaged-")) {
        aside.push_back(entry.path());
      }
    }
    // The copy, and beside it its log and index as far as they were there (SQLite makes both
    // when it opens a file that says it has a log).
    std::ranges::sort(aside);
    ASSERT_FALSE(aside.empty());
    const fs::path copy = aside[0];
    EXPECT_EQ(test::read_file(copy), c.bytes);
    for (std::size_t i = 1; i < aside.size(); ++i) {
      EXPECT_TRUE(aside[i] == copy.string() + "-wal" || aside[i] == copy.string() + "-shm")
          << aside[i];
    }
    if (c.wal) {
      ASSERT_TRUE(fs::exists(copy.string() + "-wal"));
      EXPECT_EQ(test::read_file(copy.string() + "-wal"), *c.wal);
    }
    // velnar.sqlite.damaged-YYYYMMDD-HHMMSS
    EXPECT_EQ(copy.filename().string().size(), std::string("velnar.sqlite.damaged-").size() + 15);

    AppState* state = app().try_state<AppState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(get_setting(*state, settings_key::kNoticeAppDatabaseDamaged), copy.string());
    EXPECT_EQ(get_setting(*state, settings_key::kUiLanguage), std::nullopt);
    const auto events = load_recent_events(*state, 10).value();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, "app_database_damaged");
    EXPECT_EQ(events[0].level, "warn");
    EXPECT_EQ(events[0].detail, copy.string());
    EXPECT_EQ(events[1].code, "app_started");
    EXPECT_TRUE(app().tray_icon_by_id(kTrayIconId));
  }
}

TEST_F(SetupTest, AFolderThatCannotHoldTheDatabaseIsAnIoError) {
  fs::create_directories(m_paths.app_data.parent_path());
  std::ofstream(m_paths.app_data) << "a file where the data folder belongs";
  auto result = setup();
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().app_error);
  EXPECT_EQ(result.error().app_error->code(), "io");
  EXPECT_EQ(app().try_state<AppState>(), nullptr);
}

TEST_F(SetupTest, ATrayOrThreadTheSystemRefusesEndsTheStartWithItsOwnText) {
  m_shell->fail_tray_icon("no notification area");
  auto tray = setup();
  ASSERT_FALSE(tray);
  EXPECT_FALSE(tray.error().app_error);
  EXPECT_EQ(tray.error().message, "no notification area");
  EXPECT_TRUE(program_threads().empty());

  restart();
  platform::refuse_thread_starts(EAGAIN);
  auto thread = setup();
  platform::refuse_thread_starts(0);
  ASSERT_FALSE(thread);
  EXPECT_FALSE(thread.error().app_error);
  EXPECT_EQ(thread.error().message, std::system_category().message(EAGAIN));
  // AppState was registered before the tray; the window was never shown.
  EXPECT_NE(app().try_state<AppState>(), nullptr);
  EXPECT_TRUE(m_shell->window_calls().empty());
}

TEST_F(SetupTest, AtTheEndOfTheLoopTheProjectProcessesEndWithTheProgram) {
  // Before the setup step nothing is registered: nothing to do, nothing fails.
  end_started_processes(app());

  ASSERT_TRUE(setup({"velnar", "--hidden"}));
  AppState& state = app().state<AppState>();
  ASSERT_TRUE(start_managed_process(state.project_processes, 7, "queue",
                                    {"/bin/sleep", {"60"}, m_dir->path(), {}},
                                    m_dir->path() / "queue.log"));
  int pid = 0;
  {
    auto table = state.project_processes.lock();
    ASSERT_TRUE(table);
    pid = (*table)->at(process_key(7, "queue")).child.pid();
  }
  ASSERT_TRUE(test::process_running(pid));

  m_shell->stop();
  end_started_processes(app());
  EXPECT_TRUE(list_managed_processes(state.project_processes).empty());
  EXPECT_TRUE(test::eventually([&] { return !test::process_running(pid); }));
}

}  // namespace
}  // namespace velnar
