// Project processes with real children: a stand-in artisan run by the home's PHP (Debian's), and
// a dev server through Debian's npm and Node.
#include "tests/support/processes.hpp"

#include <gtest/gtest.h>

#include "app/events.hpp"
#include "components/php_settings.hpp"
#include "platform/process_table.hpp"
#include "services/php_ini.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/project_processes.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Prints a line every 100 ms until a file "stop" appears in the project, then exits with 3.
constexpr const char* kArtisanStandIn = R"(<?php
echo "start ", implode(' ', array_slice($argv, 1)), "\n";
while (!file_exists(__DIR__ . '/stop')) {
  echo "tick\n";
  usleep(100000);
}
exit(3);
)";

std::size_t count_of(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    ++n;
  return n;
}

class ProjectProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here, before any state is opened, leaves m_state null, which TearDown checks before
    // touching the table.
    if (!fs::exists("/usr/bin/php8.2") || !fs::exists("/usr/bin/php-cgi8.2")) {
      GTEST_SKIP() << "Debian's PHP is not installed";
    }
    // Each test gets its own database, home and data folders under the temporary folder, so
    // entries and events never carry over between tests.
    m_state = test::open_test_state(m_dir.path());
    const InstalledComponent php = test::add_debian_php(paths());
    ASSERT_TRUE(write_php_ini(paths(), php, PhpSettings{}, host_config_target()));
    fs::create_directories(root("app") / "public");
    // The script is named artisan inside the project root, so a Laravel project's queue and
    // schedule kinds run it with the home's PHP; both kinds run the same script and watch the same
    // stop file.
    test::write_file(root("app") / "artisan", kArtisanStandIn);
    m_app = test::add_project(
        state(), {.name = "app", .web_root = root("app") / "public", .kind = "laravel"});
  }
  void TearDown() override {
    // Ends every child the test left running, so no process outlives its test; skipped when SetUp
    // bailed out before opening the state.
    if (m_state) kill_started_processes(state().project_processes);
  }

  AppState& state() { return *m_state; }
  const Paths& paths() { return m_state->paths; }
  fs::path root(const std::string& name) const { return m_dir / "sites" / name; }
  // For example, log("app", "queue") is <logs>/projects/app/queue.log, the file the queue entry
  // appends to.
  fs::path log(const std::string& project, const std::string& kind) {
    return paths().logs / "projects" / project / (kind + ".log");
  }
  std::vector<ProcessInfo> listing() { return list_managed_processes(state().project_processes); }
  // The process id of an entry.
  int pid_of(std::int64_t project, const std::string& kind) {
    // The lock guard is held for both the lookup and the pid read; the answer is 0 when the table
    // has no entry for that project and kind.
    auto table = state().project_processes.lock();
    const auto found = (*table)->find(process_key(project, kind));
    return found == (*table)->end() ? 0 : found->second.child.pid();
  }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  std::int64_t m_app = 0;
};

TEST_F(ProjectProcesses, QueueRunsOnceEndsByItselfAndStartsAgainIntoTheSameLog) {
  ASSERT_TRUE(start_process_blocking(state(), m_app, "queue"));
  // Three ticks at one per 100 ms shows the child really keeps running; on failure the log is
  // printed to show what it wrote.
  EXPECT_TRUE(test::eventually([&] {
    return count_of(test::read_file(log("app", "queue")), "tick") >= 3;
  })) << test::read_file(log("app", "queue"));
  // The script echoes its arguments after "start", so this first line shows exactly what artisan
  // was given for the queue kind.
  EXPECT_TRUE(
      test::read_file(log("app", "queue")).starts_with("start --no-ansi queue:work --tries=1\n"));

  // A second start of a kind that is still running is refused with an invalid_input error and
  // leaves the running entry as it is.
  const auto again = start_process_blocking(state(), m_app, "queue");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), AppError::invalid_input("bu süreç zaten çalışıyor"));
  // Another kind of the same project runs beside it.
  ASSERT_TRUE(start_process_blocking(state(), m_app, "schedule"));

  auto list = listing();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, "queue");
  EXPECT_EQ(list[0].project_id, m_app);
  EXPECT_TRUE(list[0].running);
  EXPECT_EQ(list[0].exit_code, std::nullopt);
  // The listed command names the program as "php", not by the path of the binary that runs it.
  EXPECT_EQ(list[0].command, "php artisan --no-ansi queue:work --tries=1");
  EXPECT_EQ(list[0].log, log("app", "queue"));
  EXPECT_EQ(list[1].kind, "schedule");
  EXPECT_EQ(list[1].command, "php artisan --no-ansi schedule:work");

  // Both end by themselves; they stay listed with their exit code.
  test::write_file(root("app") / "stop", "");
  EXPECT_TRUE(test::eventually([&] {
    const auto now = listing();
    return now.size() == 2 && !now[0].running && !now[1].running;
  }));
  list = listing();
  EXPECT_EQ(list[0].exit_code, 3);
  EXPECT_EQ(list[1].exit_code, 3);

  // A new start replaces the ended entry and appends to the log.
  fs::remove(root("app") / "stop");
  ASSERT_TRUE(start_process_blocking(state(), m_app, "queue"));
  // Two "start " lines in one log show that the second run appended to the file instead of
  // truncating it.
  EXPECT_TRUE(test::eventually(
      [&] { return count_of(test::read_file(log("app", "queue")), "start ") == 2; }));
  list = listing();
  // Still two entries: the ended queue entry was replaced, not joined by a third.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].running);

  // Only the two queue starts carry the detail "app · queue"; the schedule start is counted out by
  // its own detail.
  const auto events = load_recent_events(state(), 10);
  ASSERT_TRUE(events);
  EXPECT_EQ(std::count_if(events->begin(), events->end(),
                          [](const Event& e) {
                            return e.code == "process_started" && e.detail == "app · queue";
                          }),
            2);
}

TEST_F(ProjectProcesses, StopAndTheDrainAtExitEndEveryTree) {
  ASSERT_TRUE(start_process_blocking(state(), m_app, "queue"));
  ASSERT_TRUE(start_process_blocking(state(), m_app, "schedule"));
  const int queue = pid_of(m_app, "queue");
  const int schedule = pid_of(m_app, "schedule");
  ASSERT_TRUE(stop_managed_process(state().project_processes, m_app, "queue"));
  // Checked at once with no waiting: stop_managed_process returns only after the child has been
  // waited for.
  EXPECT_FALSE(test::process_running(queue));  // stopped and waited for
  ASSERT_EQ(listing().size(), 1u);

  // Draining empties the whole table immediately, while the schedule tree's end is only checked
  // eventually.
  kill_started_processes(state().project_processes);
  EXPECT_TRUE(listing().empty());
  EXPECT_TRUE(test::eventually([&] { return !test::process_running(schedule); }));
}

TEST_F(ProjectProcesses, StartFailuresLeaveTheTableAsItWas) {
  // The log's folder cannot be made: a file stands where it should be.
  test::write_file(paths().logs / "projects", "");
  const auto no_log = start_process_blocking(state(), m_app, "queue");
  ASSERT_FALSE(no_log);
  EXPECT_EQ(no_log.error().kind(), AppError::Kind::Io);
  fs::remove(paths().logs / "projects");

  // The fields are program, arguments, working folder and environment; the program path does not
  // exist, and the error names its file name and the arguments followed by the system's reason.
  const ToolCommand missing{(m_dir / "gone").string(), {"x"}, m_dir.path(), {}};
  const auto not_started = start_managed_process(state().project_processes, m_app, "queue", missing,
                                                 log("app", "queue"));
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(),
            AppError::internal("gone x başlatılamadı: No such file or directory"));
  // Neither failure left an entry in the table or recorded a process_started event.
  EXPECT_TRUE(listing().empty());
  const auto events = load_recent_events(state(), 10);
  ASSERT_TRUE(events);
  EXPECT_TRUE(std::none_of(events->begin(), events->end(),
                           [](const Event& e) { return e.code == "process_started"; }));
}

TEST_F(ProjectProcesses, ViteThroughNpmStopsWithItsNodeChild) {
  if (!fs::exists("/usr/bin/npm") || !fs::exists("/usr/bin/node")) {
    GTEST_SKIP() << "Debian's npm is not installed";
  }
  // Keeps npm's update notifier off, so npm prints nothing of its own into the dev log.
  test::ScopedEnv quiet("npm_config_update_notifier", "false");
  fs::create_directories(root("front") / "public");
  // The dev script starts a Node child that prints "dev" every 100 ms, so the managed npm process
  // has a child of its own.
  test::write_file(root("front") / "package.json",
                   R"({"name":"front","private":true,"scripts":{"dev":)"
                   R"("node -e \"setInterval(() => console.log('dev'), 100)\""}})");
  const auto front =
      test::add_project(state(), {.name = "front", .web_root = root("front") / "public"});
  ASSERT_TRUE(start_process_blocking(state(), front, "vite"));
  // Allows 30 s because npm and Node start far more slowly than the PHP script.
  EXPECT_TRUE(test::eventually(
      [&] { return count_of(test::read_file(log("front", "vite")), "dev\n") >= 2; }, 30s))
      << test::read_file(log("front", "vite"));
  const int npm = pid_of(front, "vite");
  std::vector<int> tree;
  // The descendants are read before the stop, since they cannot be found from npm once it has
  // ended; an empty list would mean Node had not been started under npm.
  for (const platform::TreeMember& member : platform::read_descendants(npm))
    tree.push_back(member.pid);
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(listing().at(0).command, "npm run dev");

  ASSERT_TRUE(stop_managed_process(state().project_processes, front, "vite"));
  EXPECT_FALSE(test::process_running(npm));
  // Each former descendant must end as well, showing that the stop ends the whole tree and not
  // only npm.
  for (const int pid : tree)
    EXPECT_TRUE(test::eventually([&] { return !test::process_running(pid); })) << pid;
  EXPECT_TRUE(listing().empty());
}

}  // namespace
}  // namespace velnar
