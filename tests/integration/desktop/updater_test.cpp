// The self-updater against an HTTPS loopback feed whose certificate comes from the system's own
// authority, with packages signed in the test: checks, refused packages, and the install step on
// the fake shell with a temporary installation layout.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/events.hpp"
#include "app/settings.hpp"
#include "desktop/tray.hpp"
#include "desktop/update_install.hpp"
#include "desktop/updater.hpp"
#include "tools/project_processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/update_fixture.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The feed path and the package path are both served by the same HTTPS loopback server.
constexpr const char* kFeedPath = "/stable/latest.json";
constexpr const char* kPackagePath = "/velnar-0.3.0.zip";

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // A minisign-style key pair is made per test. Packages are signed with its secret half, and
    // the public half goes into the updater source.
    m_key = test::make_signing_key(m_dir / "key");
    // Certificate and key for the loopback HTTPS server. The CA file is passed to the updater so
    // the feed's certificate verifies.
    m_tls = test::localhost_tls(m_dir / "etc");
    m_server = std::make_unique<test::LoopbackHttpServer>(m_tls.certificate, m_tls.key);
    // The running program's layout: <root>/versions/0.2.0/bin/velnar and <root>/current.
    fs::create_directories(root() / "versions/0.2.0/bin");
    test::write_file(program(), "#!/bin/sh\n");
    // current is a relative link to versions/0.2.0, so current() reads back "versions/0.2.0".
    fs::create_directory_symlink("versions/0.2.0", root() / "current");
    // Subprocess runs read these same settings from updater.json through VELNAR_TEST_UPDATER, so
    // they match what source() gives in-process tests.
    write_source();
  }

  fs::path root() const { return m_dir / "inst"; }
  fs::path program() const { return root() / "versions/0.2.0/bin/velnar"; }
  UpdaterSource source() const {
    return {m_server->url(kFeedPath), m_key.pubkey, m_tls.ca, program()};
  }
  void write_source() {
    const UpdaterSource s = source();
    test::write_file(m_dir / "updater.json",
                     json{{"endpoint", s.endpoint},
                          {"pubkey", s.pubkey},
                          {"caFile", s.ca_file->string()},
                          {"program", s.program->string()}}
                         .dump());
  }

  // A feed offering `version` with the package at `url` and its signature.
  void serve_feed(const std::string& version, const std::string& url, const std::string& minisig,
                  json extra = json::object()) {
    json feed = {{"version", version},
                 {"packages", {{"linux-x86_64", {{"url", url}, {"minisig", minisig}}}}}};
    // update() merges extra at the top level, replacing any key it repeats, so tests can add
    // fields such as notes and published.
    feed.update(extra);
    m_server->route(kFeedPath, {.body = feed.dump()});
  }
  // A signed package of 0.3.0 whose program is `script`, served and offered by the feed.
  std::string serve_release(const std::string& script, const std::string& version = "0.3.0") {
    // The signature's trusted comment is "version:" plus the version. Offering a different version
    // with this signature is refused, as the "version raised after signing" row shows.
    const std::string package = test::package_zip(version, script);
    m_server->route(kPackagePath, {.body = package});
    serve_feed(version, m_server->url(kPackagePath),
               test::minisign_sign(m_key, package, "version:" + version));
    return package;
  }

  // Each data name is its own appdata folder. Rows that pass a different name start with no status
  // or events from earlier runs.
  test::InvokeOutput invoke(const std::vector<test::InvokeCall>& calls,
                            const std::string& data = "appdata") {
    return test::run_velnar_invoke(m_dir / "home", m_dir / data, calls,
                                   {{"VELNAR_TEST_UPDATER", (m_dir / "updater.json").string()}});
  }
  std::vector<std::string> versions() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root() / "versions"))
      out.push_back(entry.path().filename().string());
    // Sorted so the listing compares equal regardless of directory order.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string current() const { return fs::read_symlink(root() / "current").string(); }

  test::TempDir m_dir;
  test::SigningKey m_key;
  test::TlsFiles m_tls;
  std::unique_ptr<test::LoopbackHttpServer> m_server;
};

// Keeps the "code" of each entry of a recent_events reply, in reply order.
std::vector<std::string> event_codes(const std::string& recent) {
  std::vector<std::string> out;
  for (const auto& event : json::parse(recent)) out.push_back(event["code"].get<std::string>());
  return out;
}

TEST_F(Updater, ChecksFindAnUpdateAndAnnounceItOnce) {
  // The feed is then replaced with one whose signature is just "sig". check_update still succeeds,
  // so a check does not verify the signature; only install does.
  serve_release("#!/bin/sh\n");
  serve_feed("0.3.0", m_server->url(kPackagePath), "sig",
             {{"notes", "  <b>Fixes</b>\n"}, {"published", "2026-01-01T02:00:00+02:00"}});
  auto out = invoke({{"update_status"}, {"check_update"}, {"check_update"}, {"update_status"},
                     {"recent_events"}});
  ASSERT_EQ(out.status, 0) << out.stderr_text;
  const auto replies = out.replies();
  ASSERT_EQ(replies.size(), 5u);
  // Before any check, lastCheck and available are null, and auto checks are on for the stable
  // channel.
  EXPECT_EQ(replies[0].json,
            R"({"currentVersion":"0.2.0","channel":"stable","autoCheck":true,"lastCheck":null,)"
            R"("available":null})");
  // The notes come back exactly as given, spaces and markup included. The date is
  // 2026-01-01T02:00+02:00 as Unix seconds: 2026-01-01T00:00Z is 1767225600.
  const std::string info =
      R"({"version":"0.3.0","currentVersion":"0.2.0","notes":"  <b>Fixes</b>\n","date":1767225600})";
  ASSERT_TRUE(replies[1].ok) << replies[1].json;
  EXPECT_EQ(replies[1].json, info);
  // A second check returns the same record, but the announcement event and the update_available
  // log entry appear only once.
  EXPECT_EQ(replies[2].json, info);
  const json status = json::parse(replies[3].json);
  EXPECT_TRUE(status["lastCheck"].is_number_unsigned());
  // ordered_json keeps the key order, so the stored record can be compared as text with info.
  EXPECT_EQ(nlohmann::ordered_json::parse(replies[3].json)["available"].dump(), info);
  const auto announced = out.events("velnar:update-available");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].json, info);
  EXPECT_EQ(event_codes(replies[4].json), (std::vector<std::string>{"update_available"}));
}

TEST_F(Updater, NothingNewerAndUnreachableFeeds) {
  // A feed offering the running version makes a check reply null.
  serve_feed("0.2.0", m_server->url(kPackagePath), "sig");
  auto out = invoke({{"check_update"}, {"update_status"}, {"install_update"}, {"recent_events"}});
  auto replies = out.replies();
  ASSERT_EQ(replies.size(), 4u) << out.stderr_text;
  EXPECT_EQ(replies[0].json, "null");
  EXPECT_EQ(json::parse(replies[1].json)["available"], json());
  // Installing with no pending update fails with not_found, and nothing is logged.
  EXPECT_EQ(replies[2].error_code(), "not_found");
  EXPECT_EQ(replies[2].error_detail(), "bulunamadı: güncelleme");
  EXPECT_EQ(replies[3].json, "[]");

  // A feed nobody answers: download, and the last successful check stays as it was.
  m_server.reset();
  out = invoke({{"check_update"}, {"update_status"}});
  replies = out.replies();
  ASSERT_EQ(replies.size(), 2u) << out.stderr_text;
  EXPECT_EQ(replies[0].error_code(), "download");
  const json status = json::parse(replies[1].json);
  EXPECT_TRUE(status["lastCheck"].is_number_unsigned());
  EXPECT_EQ(status["available"], json());
}

TEST_F(Updater, FeedsThatNameNoUsablePackageAreDownloadErrors) {
  // Each row is a feed that names a newer version but leaves out something the package needs. The
  // reason is a fragment the error message must contain.
  const std::pair<json, std::string> rows[] = {
      {{{"packages", json::object()}}, "no version"},
      {{{"version", "0.3"}, {"packages", json::object()}}, "no semantic version"},
      {{{"version", "0.3.0"}, {"packages", {{"windows-x86_64", json::object()}}}},
       "no package for linux-x86_64"},
      {{{"version", "0.3.0"}, {"packages", {{"linux-x86_64", {{"minisig", "x"}}}}}}, "no url"},
      {{{"version", "0.3.0"}, {"packages", {{"linux-x86_64", {{"url", "https://x"}}}}}},
       "no minisig"},
  };
  // Nothing newer: the packages are not looked at.
  auto none = parse_update_feed(R"({"version":"0.2.0"})", "0.2.0");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  for (const auto& [feed, reason] : rows) {
    auto parsed = parse_update_feed(feed.dump(), "0.2.0");
    ASSERT_FALSE(parsed) << reason;
    EXPECT_EQ(parsed.error().code(), "download");
    EXPECT_NE(parsed.error().message().find(reason), std::string::npos)
        << parsed.error().message();
  }
}

TEST_F(Updater, RefusedPackagesChangeNothing) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  const std::string package = test::package_zip("0.3.0", script);
  // A valid signature of the untouched package, reused by rows that change something else.
  const std::string good = test::minisign_sign(m_key, package, "version:0.3.0");
  test::LoopbackHttpServer plain;
  plain.route(kPackagePath, {.body = package});
  struct Row {
    const char* name;
    std::function<void()> serve;
  };
  const Row rows[] = {
      {"one flipped byte",
       [&] {
         std::string flipped = package;
         // Flips the lowest bit of the byte a third of the way in. For a package of 900 bytes,
         // that is byte 300.
         flipped[flipped.size() / 3] ^= 0x01;
         m_server->route(kPackagePath, {.body = flipped});
         serve_feed("0.3.0", m_server->url(kPackagePath), good);
       }},
      {"version raised after signing",
       [&] {
         m_server->route(kPackagePath, {.body = package});
         serve_feed("0.4.0", m_server->url(kPackagePath), good);
       }},
      {"edited trusted comment",
       [&] {
         std::string edited = good;
         // The inserted text starts 18 characters after the newline: one for "\n" and 17 for
         // "trusted comment: ". The 'x' goes in front of the comment's value.
         const auto at = edited.find("\ntrusted comment: ") + 18;
         edited.insert(at, 1, 'x');
         m_server->route(kPackagePath, {.body = package});
         serve_feed("0.3.0", m_server->url(kPackagePath), edited);
       }},
      {"another key",
       [&] {
         const auto other = test::make_signing_key(m_dir / "other");
         m_server->route(kPackagePath, {.body = package});
         serve_feed("0.3.0", m_server->url(kPackagePath),
                    test::minisign_sign(other, package, "version:0.3.0"));
       }},
      {"plain http address", [&] { serve_feed("0.3.0", plain.url(kPackagePath), good); }},
  };
  for (const Row& row : rows) {
    row.serve();
    // The check succeeds because it does not verify signatures. Both installs then fail with the
    // same detail, so the failed first install does not leave the updater marked busy.
    auto out = invoke({{"check_update"}, {"install_update"}, {"install_update"}, {"update_status"},
                       {"recent_events"}},
                      row.name);
    const auto replies = out.replies();
    ASSERT_EQ(replies.size(), 5u) << row.name << out.stderr_text;
    ASSERT_TRUE(replies[0].ok) << row.name << replies[0].json;
    EXPECT_EQ(replies[1].error_code(), "download") << row.name;
    EXPECT_EQ(replies[2].error_detail(), replies[1].error_detail()) << row.name;  // not busy
    // After a refused package, the update is still offered, no version folder is added, and
    // current still points to 0.2.0.
    EXPECT_NE(json::parse(replies[3].json)["available"], json()) << row.name;
    EXPECT_EQ(event_codes(replies[4].json), (std::vector<std::string>{"update_available"}))
        << row.name;
    EXPECT_EQ(versions(), (std::vector<std::string>{"0.2.0"})) << row.name;
    EXPECT_EQ(current(), "versions/0.2.0") << row.name;
  }
  EXPECT_EQ(plain.total_requests(), 0u);
}

// The install step on the fake shell, in process: the order of its steps and what a failed start
// puts back.
class UpdateInstall : public Updater {
 protected:
  // The install tests run in process, with state under m_dir/state, an UpdateState for the
  // installing and pending flags, and a tray whose removal shows up among the lifecycle steps.
  void SetUp() override {
    Updater::SetUp();
    m_shell = test::FakeShell::create();
    m_shell->add_window("main");
    std::shared_ptr<AppState> state = test::open_test_state(m_dir / "state");
    m_state = state.get();
    app().manage(std::move(state));
    app().manage_new<UpdateState>();
    ASSERT_TRUE(build_tray(app(), *m_state));
  }
  void TearDown() override {
    if (m_shell) m_shell->stop();
  }
  platform::AppHandle app() const { return m_shell->app(); }
  Status install() {
    const UpdaterSource s = source();
    // The callback passes each downloaded package to install_package with the same source that
    // install_update was given.
    return install_update(app(), s, [&](const platform::AppHandle& a, const UpdateRecord& r,
                                         std::string_view bytes) {
      return install_package(a, s, r, bytes);
    });
  }
  std::vector<std::string> rows() {
    auto events = load_recent_events(*m_state, 10);
    std::vector<std::string> out;
    if (!events) return out;
    // Inserting at the front turns the newest-first log into oldest-first rows such as
    // "update_installing 0.3.0".
    for (const Event& event : *events)
      out.insert(out.begin(), event.code + " " + event.detail.value_or(""));
    return out;
  }

  // A project process the user started (a queue worker); its process id.
  int start_project_process() {
    // Starts /bin/sleep 30 as managed project process 1, named "queue", logging to queue.log. Its
    // pid is read from the first entry of the locked table.
    const Status started = start_managed_process(m_state->project_processes, 1, "queue",
                                                 {"/bin/sleep", {"30"}, {}, {}}, m_dir / "queue.log");
    EXPECT_TRUE(started);
    auto table = m_state->project_processes.lock();
    return (*table)->begin()->second.child.pid();
  }
  bool project_processes_left() {
    return !list_managed_processes(m_state->project_processes).empty();
  }

  std::shared_ptr<test::FakeShell> m_shell;
  AppState* m_state = nullptr;
};

TEST_F(UpdateInstall, ASuccessfulStartHandsOverAndEnds) {
  // The new program notes its process id, so the test ends exactly that process.
  const fs::path pid_file = m_dir / "new.pid";
  // exec makes the sleep keep the pid the script wrote, so killing that pid at the end stops the
  // new program.
  serve_release(fmt::format("#!/bin/sh\necho $$ > '{}'\nexec sleep 30\n", pid_file.string()));
  ASSERT_TRUE(check_update(app(), source()));
  // The fake shell reports the single instance as held, which produces the "held by" step.
  m_shell->answer_instance_held(true);
  // A folder of the version left by an earlier attempt is replaced.
  fs::create_directories(root() / "versions/0.3.0/leftover");
  const int worker = start_project_process();
  std::vector<std::string> seen;
  // Each lifecycle step is recorded together with where current points at that moment. At the
  // hand-over, the listener also notes whether project processes remain.
  m_shell->set_lifecycle_listener([&](const std::string& step) {
    // The user's project processes are stopped before anything is switched or handed over.
    if (step == "hand over") seen.push_back(project_processes_left() ? "processes left" : "stopped");
    seen.push_back(step + " current=" + current());
  });
  const Status installed = install();
  ASSERT_TRUE(installed) << installed.error().message();
  // The project processes are stopped, and current already points to 0.3.0 at the hand-over. The
  // tray is removed next, and the program exits with 0.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "stopped", "hand over current=versions/0.3.0",
                      "held by current=versions/0.3.0",
                      "tray removed velnar-tray current=versions/0.3.0",
                      "exit 0 current=versions/0.3.0"}));
  EXPECT_EQ(versions(), (std::vector<std::string>{"0.2.0", "0.3.0"}));
  EXPECT_FALSE(fs::exists(root() / "versions/0.3.0/leftover"));
  EXPECT_TRUE(test::eventually([&] { return !test::process_running(worker); }));
  EXPECT_TRUE(fs::is_regular_file(root() / "current/bin/velnar"));
  EXPECT_EQ(rows(), (std::vector<std::string>{"update_available 0.3.0",
                                               "update_installing 0.3.0"}));
  // Progress of a small package with its size: one event, received equal to total.
  std::vector<std::string> progress;
  for (const auto& event : m_shell->events())
    if (event.name == "velnar:update-progress") progress.push_back(event.payload);
  ASSERT_EQ(progress.size(), 1u);
  const json p = json::parse(progress[0]);
  // A small package whose size is known gives one progress event, in which received equals total.
  EXPECT_EQ(p["received"], p["total"]);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  const int pid = std::stoi(test::read_file(pid_file));
  ::kill(pid, SIGKILL);
}

TEST_F(UpdateInstall, ANewProgramThatEndsAtOncePutsEverythingBack) {
  // The new program exits at once with status 1, which makes the install fail and roll back.
  serve_release("#!/bin/sh\nexit 1\n");
  ASSERT_TRUE(check_update(app(), source()));
  const int worker = start_project_process();
  // What an earlier attempt killed midway left: this attempt clears it.
  test::write_file(root() / ".velnar-update-0011223344556677.zip", "PK");
  fs::create_directory_symlink("versions/0.2.9", root() / ".current-0011223344556677");
  test::write_file(root() / "versions/.0.2.9.partial/bin/velnar", "#!/bin/sh\n");
  const Status installed = install();
  ASSERT_FALSE(installed);
  std::vector<std::string> in_root;
  for (const auto& entry : fs::directory_iterator(root()))
    in_root.push_back(entry.path().filename().string());
  std::sort(in_root.begin(), in_root.end());
  EXPECT_EQ(in_root, (std::vector<std::string>{"current", "versions"}));
  EXPECT_EQ(installed.error().code(), "download");
  EXPECT_NE(installed.error().message().find("ended at once"), std::string::npos)
      << installed.error().message();
  // After the hand-over, the instance is claimed again, current returns to 0.2.0, 0.3.0 is gone
  // and the tray icon is back.
  EXPECT_EQ(m_shell->lifecycle(), (std::vector<std::string>{"hand over", "claim again"}));
  EXPECT_EQ(current(), "versions/0.2.0");
  EXPECT_EQ(versions(), (std::vector<std::string>{"0.2.0"}));
  EXPECT_TRUE(app().tray_icon_by_id(kTrayIconId));
  // The hook had run: the user's project processes stay stopped.
  EXPECT_FALSE(project_processes_left());
  EXPECT_TRUE(test::eventually([&] { return !test::process_running(worker); }));
  const auto logged = rows();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[1], "update_installing 0.3.0");
  EXPECT_TRUE(logged[2].starts_with("update_failed install: the new program ended at once"))
      << logged[2];
  // The installing flag is cleared, but the update stays pending so it can be tried again.
  EXPECT_FALSE(app().state<UpdateState>().installing.get());
  EXPECT_TRUE(app().state<UpdateState>().pending.get());
}

TEST_F(UpdateInstall, AProgramOutsideTheLayoutFailsBeforeTheHook) {
  serve_release("#!/bin/sh\n");
  ASSERT_TRUE(check_for_update(app(), source()));
  // Without current, the program path no longer lies in the layout, so install fails before any
  // lifecycle step or process stop.
  fs::remove(root() / "current");
  const int worker = start_project_process();
  const Status installed = install();
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().message().find("is not an installed program"), std::string::npos);
  EXPECT_TRUE(m_shell->lifecycle().empty());
  EXPECT_TRUE(project_processes_left());  // before the hook: the user's processes still run
  EXPECT_TRUE(test::process_running(worker));
  // The worker is still running here, so the test stops it itself.
  kill_started_processes(m_state->project_processes);
  EXPECT_EQ(versions(), (std::vector<std::string>{"0.2.0"}));
}

TEST_F(UpdateInstall, ASecondInstallWhileTheFirstDownloadsIsBusy) {
  const std::string package = test::package_zip("0.3.0", "#!/bin/sh\n");
  // The server stalls after 100 bytes, which keeps the first install in its download.
  m_server->route(kPackagePath, {.body = package, .stall_after = std::size_t{100}});
  serve_feed("0.3.0", m_server->url(kPackagePath),
             test::minisign_sign(m_key, package, "version:0.3.0"));
  ASSERT_TRUE(check_for_update(app(), source()));
  auto first = std::async(std::launch::async, [&] { return install(); });
  // Waits until the package has been requested, so the first install is under way when the second
  // starts.
  ASSERT_TRUE(test::eventually([&] { return m_server->requests(kPackagePath) > 0; }));
  const Status second = install();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code(), "busy");
  // Destroying the server ends the stalled transfer. The first install then fails, and the
  // installing flag is cleared.
  m_server.reset();  // ends the stalled transfer
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(app().state<UpdateState>().installing.get());
}

// The automatic checks on an injected clock: the first pass 20 s after the start, then one every
// 30 minutes; a failed check waits 6 hours, a successful one 24, and "0" turns them off.
TEST_F(UpdateInstall, TheLoopAsksTheFeedOnItsSchedule) {
  std::uint64_t now = 1'800'000'000;
  std::vector<std::int64_t> sleeps;
  // The injected sleeper records each period and advances the clock by it. It returns false on
  // sleep number passes+1, which ends the loop, so 13 passes give 14 sleeps.
  auto run_loop = [&](std::size_t passes) {
    sleeps.clear();
    auto_update_loop(app(), source(),
                     {[&] { return now; }, [&](std::chrono::seconds period) {
                        sleeps.push_back(period.count());
                        now += static_cast<std::uint64_t>(period.count());
                        return sleeps.size() <= passes;
                      }});
  };
  m_server->route(kFeedPath, {.status = 503});
  run_loop(13);  // passes at +20 s and then every 30 min: the 13th comes 6 h after the first
  ASSERT_EQ(sleeps.size(), 14u);
  EXPECT_EQ(sleeps[0], 20);
  EXPECT_EQ(sleeps[1], 1800);
  // Only two requests go out: at +20 s, and at +20 s plus 12 × 1800 s, exactly 6 h later. The
  // failures leave lastCheck unset.
  EXPECT_EQ(m_server->requests(kFeedPath), 2u);
  EXPECT_EQ(get_setting(*m_state, settings_key::kUpdateLastCheck), std::nullopt);

  serve_release("#!/bin/sh\n");
  run_loop(13);  // the 12th pass comes 6 h after the last failure; the success holds 24 h
  EXPECT_EQ(m_server->requests(kFeedPath), 3u);
  // This run makes one more request, which succeeds, records lastCheck and announces the update
  // once. Its later passes fall inside the 24 h hold.
  EXPECT_TRUE(get_setting(*m_state, settings_key::kUpdateLastCheck));
  std::size_t announced = 0;
  for (const auto& event : m_shell->events())
    announced += event.name == "velnar:update-available" ? 1 : 0;
  EXPECT_EQ(announced, 1u);

  // A day later, with auto checks set to "0", three passes send no request.
  now += 86'400;
  set_setting(*m_state, settings_key::kUpdateAutoCheck, "0");
  run_loop(3);
  EXPECT_EQ(m_server->requests(kFeedPath), 3u);
}

}  // namespace
}  // namespace velnar
