// The refresh: what a pass computes from the servers' states (a pure snapshot), and how it applies
// it to the tray (only what changed, the Projects submenu only when its projects changed), also
// with passes running at once on several threads.
#include "desktop/tray_refresh.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/db.hpp"
#include "desktop/tray_labels.hpp"
#include "desktop/tray_pictures.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/unit/desktop/tray_fixture.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

using test::service_status;

// A runtime entry whose paths are built from the version alone; supported defaults to true, and
// the old-PHP case passes false.
InstalledComponent runtime(RuntimeKind kind, const std::string& version, bool supported = true) {
  return {kind, version, "/h/bin/" + version, "/h/bin/" + version + "/x", supported};
}

// The twenty flags as a text of 0 and 1, in snapshot order; the tables group them as localhost,
// nginx's five, MariaDB's five, PHP's two, the three for all services, the three folders and
// phpMyAdmin.
std::string flags(const TraySnapshot& snap) {
  // One character per flag in snap.enabled; in the nothing-installed case this reads 0 00011 00011
  // 11 000 111 0.
  std::string out;
  for (bool on : snap.enabled)
    out += on ? '1' : '0';
  return out;
}

// All ten path facts true, so every file and folder flag in the table below is on and only the
// servers' states decide the rest.
TrayPathFacts every_path_present() {
  return {true, true, true, true, true, true, true, true, true, true};
}

// titles holds the Nginx, PHP and MariaDB submenu titles and then the active-PHP item text; flags
// is the 20-character text flags() prints.
struct SnapshotCase {
  std::string name;
  std::vector<ServiceStatus> statuses;
  std::vector<InstalledComponent> installed;
  std::array<std::string, 4> titles;
  std::string flags;
  TrayHealth health;
};

TEST(TraySnapshot, FromStatusesRuntimesAndFiles) {
  const TrayLabels& en = tray_labels(true);
  // The pool is {version, alive, total}: three alive of four becomes "3/4 FastCGI processes" in
  // the PHP title while nginx runs.
  auto nginx_with_pool = [](ServiceState state, std::uint64_t alive) {
    ServiceStatus s = service_status(ServiceId::Nginx, state, "1.30.6", 80);
    s.php_pool = PhpPoolStatus{"8.4.27", alive, 4};
    return s;
  };
  const auto php = runtime(RuntimeKind::Php, "8.4.27");
  // Across the rows, each server's group reads 10011 when stopped, 01111 when running and 00011
  // when not installed or its port is taken or blocked. The all-services trio is 100 when
  // something is installed but nothing runs, 011 when every installed server runs, 111 when one
  // runs and another does not, and 000 when nothing is installed. Localhost and phpMyAdmin are on
  // only while nginx runs. A taken or blocked port gives Problem; rows where at least one server
  // is installed and all installed ones run are Healthy, the others Partial.
  const std::vector<SnapshotCase> cases = {
      {"nginx's port taken by another program",
       {service_status(ServiceId::Nginx, ServiceState::PortConflict, "1.30.6", 8080),
        service_status(ServiceId::Mariadb, ServiceState::Stopped, "11.4.2", 3306)},
       {},
       {"Nginx 1.30.6: Port 8080 in use", "PHP: Not installed", "MariaDB 11.4.2: Stopped",
        "PHP not installed"},
       "0"
       "00011"
       "10011"
       "11"
       "100"
       "111"
       "0",
       TrayHealth::Problem},
      {"a blocked port is a problem too",
       {service_status(ServiceId::Nginx, ServiceState::Running, "1.30.6", 80),
        service_status(ServiceId::Mariadb, ServiceState::PortBlocked, "11.4.2", 3306)},
       {},
       {"Nginx 1.30.6: Running", "PHP: Not installed", "MariaDB 11.4.2: Port 3306 blocked",
        "PHP not installed"},
       "1"
       "01111"
       "00011"
       "11"
       "111"
       "111"
       "1",
       TrayHealth::Problem},
      {"pool of four with three alive, nginx running",
       {nginx_with_pool(ServiceState::Running, 3),
        service_status(ServiceId::Mariadb, ServiceState::Running, "11.4.2", 3306)},
       {php},
       {"Nginx 1.30.6: Running", "PHP 8.4.27: 3/4 FastCGI processes", "MariaDB 11.4.2: Running",
        "Active version: 8.4.27"},
       "1"
       "01111"
       "01111"
       "11"
       "011"
       "111"
       "1",
       TrayHealth::Healthy},
      {"the same pool with nginx stopped",
       {nginx_with_pool(ServiceState::Stopped, 0),
        service_status(ServiceId::Mariadb, ServiceState::Running, "11.4.2", 3306)},
       {php},
       {"Nginx 1.30.6: Stopped", "PHP 8.4.27", "MariaDB 11.4.2: Running", "Active version: 8.4.27"},
       "0"
       "10011"
       "01111"
       "11"
       "111"
       "111"
       "0",
       TrayHealth::Partial},
      {"nothing installed",
       {service_status(ServiceId::Nginx, ServiceState::NotInstalled, std::nullopt, 80),
        service_status(ServiceId::Mariadb, ServiceState::NotInstalled, std::nullopt, 3306)},
       {},
       {"Nginx: Not installed", "PHP: Not installed", "MariaDB: Not installed",
        "PHP not installed"},
       "0"
       "00011"
       "00011"
       "11"
       "000"
       "111"
       "0",
       TrayHealth::Partial},
      {"only an old PHP installed",
       {service_status(ServiceId::Nginx, ServiceState::NotInstalled, std::nullopt, 80),
        service_status(ServiceId::Mariadb, ServiceState::NotInstalled, std::nullopt, 3306)},
       {runtime(RuntimeKind::Php, "7.4.33", false)},
       {"Nginx: Not installed", "PHP: no supported version", "MariaDB: Not installed",
        "PHP not installed"},
       "0"
       "00011"
       "00011"
       "11"
       "000"
       "111"
       "0",
       TrayHealth::Partial},
      {"only nginx installed, and running",
       {service_status(ServiceId::Nginx, ServiceState::Running, "1.30.6", 80),
        service_status(ServiceId::Mariadb, ServiceState::NotInstalled, std::nullopt, 3306)},
       {},
       {"Nginx 1.30.6: Running", "PHP: Not installed", "MariaDB: Not installed",
        "PHP not installed"},
       "1"
       "01111"
       "00011"
       "11"
       "011"
       "111"
       "1",
       TrayHealth::Healthy},
  };
  for (const SnapshotCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same English labels and full path facts for every row, so rows differ only in statuses
    // and installed runtimes.
    const auto snap = tray_snapshot(en, c.statuses, c.installed, every_path_present());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->titles, c.titles);
    EXPECT_EQ(flags(*snap), c.flags);
    EXPECT_EQ(snap->health, c.health);
    // The tooltip is Velnar plus the first three titles on their own lines; the active-PHP text is
    // left out.
    EXPECT_EQ(snap->tooltip, "Velnar\n" + c.titles[0] + "\n" + c.titles[1] + "\n" + c.titles[2]);
  }
}

TEST(TraySnapshot, FilesAndFoldersDecideTheirItems) {
  const std::vector<ServiceStatus> statuses = {
      service_status(ServiceId::Nginx, ServiceState::Running, "1.30.6", 80),
      service_status(ServiceId::Mariadb, ServiceState::Running, "11.4.2", 3306)};
  TrayPathFacts facts;
  facts.php_log = true;
  facts.logs_dir = true;
  const auto snap = tray_snapshot(tray_labels(false), statuses, {}, facts);
  ASSERT_TRUE(snap);
  // With Turkish labels and only php_log and logs_dir set: localhost on; nginx and MariaDB 01100,
  // since both run but no config or log fact is set; PHP 01 from php_log; folders 001 from
  // logs_dir; phpMyAdmin 0 although nginx runs.
  EXPECT_EQ(flags(*snap),
            "1"
            "01100"
            "01100"
            "01"
            "011"
            "001"
            "0");
  EXPECT_EQ(snap->titles[0], "Nginx 1.30.6: Çalışıyor");
  // A record missing: nothing to show.
  EXPECT_FALSE(tray_snapshot(tray_labels(false), std::span(statuses).first(1), {}, facts));
}

TEST(TraySnapshot, PathFactsFollowTheActivePhp) {
  test::TempDir dir;
  const Paths paths = test::temp_paths(dir.path());
  const auto php = runtime(RuntimeKind::Php, "8.4.27");
  test::write_file(paths.logs / "php-8.4.27-error.log", "");
  test::write_file(paths.home / "apps" / "phpmyadmin", "a file, not the folder");
  fs::create_directories(welcome_site_dir(paths.home));
  // The PHP log counts only under the active version's name in logs, and a file at the phpMyAdmin
  // path is not the folder.
  const TrayPathFacts facts = tray_path_facts(paths, &php);
  EXPECT_TRUE(facts.php_log);
  // No config file was written for the active PHP.
  EXPECT_FALSE(facts.php_config);
  EXPECT_FALSE(facts.phpmyadmin_dir);
  EXPECT_TRUE(facts.site_dir && facts.logs_dir && facts.home_dir);
  // With no active PHP the log fact is false even though the file exists.
  EXPECT_FALSE(tray_path_facts(paths, nullptr).php_log);
}

// Ends the fake's event loop when a test overruns: every thread waiting for the main thread is
// released, so a deadlock shows as a failure instead of a hang.
class TimeGuard {
 public:
  // Starts a watcher thread at once; it waits until finish() or the limit, and on the limit marks
  // the guard expired and stops the shell's loop.
  TimeGuard(test::FakeShell& shell, std::chrono::seconds limit)
      : m_thread([this, &shell, limit] {
          std::unique_lock lock(m_mutex);
          // The predicate covers spurious wakeups and a finish() that ran before this thread began
          // to wait.
          if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
            m_expired = true;
            shell.stop();
          }
        }) {}
  ~TimeGuard() { finish(); }
  // False when the limit passed first.
  bool finish() {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    // joinable() makes the destructor's call a no-op after an explicit finish().
    if (m_thread.joinable()) m_thread.join();
    // m_expired is read after the join, so the watcher's write is visible here.
    return !m_expired;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  bool m_expired = false;
  // Declared last, so the mutex, condition and flags are built before the thread starts using
  // them.
  std::jthread m_thread;
};

class TrayRefresh : public test::TrayFixture {
 protected:
  // Every refresh test starts from a built tray on a temporary home where nothing is installed.
  void SetUp() override {
    TrayFixture::SetUp();
    build();
  }
  // A pass on the calling thread, which is the test's main thread here.
  void pass() { refresh_tray_state(app()); }
  // Runs raw SQL on the state's database while holding its lock, to change rows behind the
  // refresh's back.
  void sql(const std::string& text) {
    auto db = db_lock(state());
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->exec(text));
  }
  // The expected PNG bytes as a vector, the type the icon's image keeps.
  std::vector<std::uint8_t> picture(TrayHealth health) {
    const auto png = tray_picture(health);
    return {png.begin(), png.end()};
  }
};

TEST_F(TrayRefresh, FirstPassFillsInTheLiveState) {
  // Nothing is installed and the language is Turkish by default, so every title reads not
  // installed; the Projects submenu has its empty entry and the manage link.
  pass();
  EXPECT_EQ(tray().nginx_menu.submenu.text(), "Nginx: Kurulu değil");
  EXPECT_EQ(tray().php_submenu.text(), "PHP: Kurulu değil");
  EXPECT_EQ(tray().php_active_item.text(), "PHP kurulu değil");
  EXPECT_EQ(icon().tooltip(),
            "Velnar\nNginx: Kurulu değil\nPHP: Kurulu değil\nMariaDB: Kurulu değil");
  EXPECT_EQ(test::describe_menu(tray().projects_submenu.entries()),
            "projects:none \"Henüz proje yok\" off\n---\nnav:projects \"Projeleri yönet…\"\n");
  // The pass keeps the shims in place once the bin folder exists.
  fs::create_directories(paths().bin);
  pass();
  EXPECT_TRUE(fs::is_directory(paths().bin / "shims"));
}

TEST_F(TrayRefresh, AnUnchangedPassChangesNothing) {
  pass();
  // tray_changes counts the fake shell's tray calls; a pass whose snapshot matches the last one
  // makes none.
  const int changes = shell().tray_changes();
  pass();
  EXPECT_EQ(shell().tray_changes(), changes);
}

TEST_F(TrayRefresh, AClearedSnapshotAppliesEverythingAgain) {
  // The home folder exists so its folder item comes out enabled, to be switched off behind the
  // refresh below.
  fs::create_directories(paths().home);
  pass();
  // Changes made behind the refresh's back stay while the snapshot says nothing changed...
  ASSERT_TRUE(tray().nginx_menu.submenu.set_text("stale"));
  ASSERT_TRUE(icon().set_icon(*platform::Image::from_png(tray_picture(TrayHealth::Healthy))));
  ASSERT_TRUE(tray().folder_home_item.set_enabled(false));
  pass();
  EXPECT_EQ(tray().nginx_menu.submenu.text(), "stale");
  EXPECT_EQ(icon().icon().png, picture(TrayHealth::Healthy));
  // ...and go once it is cleared.
  **tray().last_snapshot.lock() = std::nullopt;
  // With the stored snapshot emptied, this pass has nothing to compare with and applies every
  // part.
  pass();
  EXPECT_EQ(tray().nginx_menu.submenu.text(), "Nginx: Kurulu değil");
  EXPECT_EQ(icon().icon().png, picture(TrayHealth::Partial));
  EXPECT_TRUE(tray().folder_home_item.enabled());
}

TEST_F(TrayRefresh, ALanguageChangeRetitlesButKeepsTheProjectsSubmenu) {
  test::add_project(state(), "shop", paths().home / "www" / "shop");
  pass();
  const auto entries = tray().projects_submenu.entries();
  set_language("en");
  pass();
  EXPECT_EQ(tray().nginx_menu.submenu.text(), "Nginx: Not installed");
  EXPECT_EQ(tray().php_active_item.text(), "PHP not installed");
  // The submenu is still the one built in Turkish: a language change alone does not rebuild it, so
  // the manage entry stays "Projeleri yönet…".
  EXPECT_EQ(tray().projects_submenu.entries(), entries);
  EXPECT_EQ(entries.back().text(), "Projeleri yönet…");
}

TEST_F(TrayRefresh, AChangedProjectRebuildsTheSubmenu) {
  // Non-default ports, so they appear in the addresses: http with 8080, https with 8443.
  test::set_service_ports(state(), 8080, 8443, 3307);
  test::add_project(state(), "shop", paths().home / "www" / "shop" / "public");
  test::add_project(state(), "blog", paths().home / "www" / "blog" / "public", /*https=*/true);
  pass();
  // Entries are tagged project:N; blog (id 2) comes before shop (id 1), and only blog, added with
  // https, uses the https port.
  EXPECT_EQ(test::describe_menu(tray().projects_submenu.entries()),
            "project:2 \"blog  —  https://blog.test:8443/\"\n"
            "project:1 \"shop  —  http://shop.test:8080/\"\n"
            "---\n"
            "nav:projects \"Projeleri yönet…\"\n");
  const auto before = tray().projects_submenu.entries();
  pass();
  EXPECT_EQ(tray().projects_submenu.entries(), before);

  // A change made straight in the database is picked up: the next pass rebuilds the submenu with
  // the new name and domain.
  sql("UPDATE projects SET name = 'store', domain = 'store.test' WHERE id = 1");
  pass();
  EXPECT_EQ(test::describe_menu(tray().projects_submenu.entries()),
            "project:2 \"blog  —  https://blog.test:8443/\"\n"
            "project:1 \"store  —  http://store.test:8080/\"\n"
            "---\n"
            "nav:projects \"Projeleri yönet…\"\n");
  // A new port changes every address.
  test::set_service_ports(state(), 8081, 443, 3307);
  pass();
  // With the https port at 443 the address carries no port.
  EXPECT_EQ(tray().projects_submenu.entries()[0].text(), "blog  —  https://blog.test/");
}

TEST_F(TrayRefresh, NothingWithoutTheTrayOrTheState) {
  auto other = test::FakeShell::create();
  refresh_tray_state(other->app());  // neither registered
  other->app().manage(std::shared_ptr<AppState>(test::open_test_state(dir() / "other")));
  refresh_tray_state(other->app());  // no tray
  // A pass with no state or no tray returns without touching the shell and without writing the
  // bridge file under the other state's appdata.
  EXPECT_EQ(other->tray_changes(), 0);
  EXPECT_FALSE(fs::exists(dir() / "other" / "appdata" / "editor-bridge.json"));
}

// A pass on another thread that waits for the main thread to carry out a change while it holds
// the last snapshot: a pass on the main thread meanwhile must not wait for that lock.
TEST_F(TrayRefresh, AMainThreadPassNeverWaitsForAWaitingWorker) {
  // A first pass, then an emptied snapshot, so the worker's pass has every part to apply and holds
  // the lock while the main thread carries them out.
  pass();
  **tray().last_snapshot.lock() = std::nullopt;
  test::ShellThread worker(shell(), [app = app()] { refresh_tray_state(app); });
  // The worker holds the lock from its first change until the main thread carried them all out.
  ASSERT_TRUE(test::eventually([&] { return !tray().last_snapshot.try_lock(); }));
  // If the pass below blocks on the lock, the guard stops the shell after ten seconds, which
  // releases the worker and makes finish() return false.
  TimeGuard guard(shell(), std::chrono::seconds(10));
  pass();
  // Carries out the worker's queued changes on this thread until the worker lets the lock go.
  shell().pump_until([&] { return static_cast<bool>(tray().last_snapshot.try_lock()); });
  worker.join();
  ASSERT_TRUE(guard.finish()) << "the main thread's pass waited for the worker";
  EXPECT_EQ(tray().nginx_menu.submenu.text(), "Nginx: Kurulu değil");
}

TEST_F(TrayRefresh, PassesFromManyThreadsAtOnce) {
  test::add_project(state(), "shop", paths().home / "www" / "shop");
  // Four workers of 100 passes each; running counts those not yet done.
  constexpr int kRounds = 100;
  std::atomic<int> running{4};
  std::vector<test::ShellThread> workers;
  workers.reserve(4);
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back(shell(), [app = app(), &running] {
      for (int i = 0; i < kRounds; ++i)
        refresh_tray_state(app);
      --running;
    });
  }
  // The main thread carries out the workers' changes and runs passes of its own, switching the
  // language now and then so that passes keep finding something to apply.
  TimeGuard guard(shell(), std::chrono::seconds(60));
  // Runs until every worker is done, or until the guard has ended the event loop.
  for (int i = 0; running > 0 && !app().event_loop_ended(); ++i) {
    shell().pump_until([] { return false; }, std::chrono::milliseconds(10));
    // Every fifth round a pass of the main thread's own, en at multiples of ten and tr otherwise,
    // so snapshots keep changing.
    if (i % 5 == 0) {
      set_language(i % 10 == 0 ? "en" : "tr");
      pass();
    }
  }
  for (auto& worker : workers)
    worker.join();
  ASSERT_TRUE(guard.finish()) << "passes did not finish in time";

  set_language("en");
  pass();
  // One English pass afterwards still leaves a consistent tray: the English title and three
  // project entries, the shop, a separator and the manage link.
  EXPECT_EQ(tray().nginx_menu.submenu.text(), "Nginx: Not installed");
  EXPECT_EQ(tray().projects_submenu.entries().size(), 3u);
}

TEST_F(TrayRefresh, TheLoopEndsWithTheEventLoop) {
  test::ShellThread loop(shell(), [app = app()] { refresh_loop(app); });
  // The loop's first pass shows once its change is carried out on the main thread.
  ASSERT_TRUE(shell().pump_until(
      [&] { return tray().nginx_menu.submenu.text() == "Nginx: Kurulu değil"; }));
  shell().stop();
  const auto stopped = std::chrono::steady_clock::now();
  loop.join();
  // The loop returns within two seconds of the stop.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
}

TEST(ServiceStatusLabel, NameVersionAndState) {
  const TrayLabels& tr = tray_labels(false);
  // The label joins name, version and state text with a colon; the port appears only in port
  // states, and Stopped ignores it, even 65535.
  EXPECT_EQ(service_status_label(
                tr, service_status(ServiceId::Mariadb, ServiceState::PortConflict, "11.4.2", 3306)),
            "MariaDB 11.4.2: Port 3306 dolu");
  EXPECT_EQ(service_status_text(tr, 80, ServiceState::PortBlocked), "Port 80 engelli");
  EXPECT_EQ(service_status_text(tray_labels(true), 65535, ServiceState::Stopped), "Stopped");
}

}  // namespace
}  // namespace velnar
