// The program itself, build/bin/velnar, as a user's desktop runs it: under a virtual display and
// a private D-Bus session where this test is the tray host (it owns
// org.kde.StatusNotifierWatcher as a panel would), with a temporary home holding Debian's nginx
// and php-cgi on free ports, and the recording opener. The test sees the program as the desktop
// does: its X window, its tray menu over D-Bus, and (through the test build's control socket) its
// page.
//
// The steps share one run of the program and follow each other in the order they are declared.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/paths.hpp"
#include "platform/process.hpp"
#include "shell/gtk/test_control.hpp"
#include "tests/desktop/program_session.hpp"
#include "tests/desktop/tray_host.hpp"
#include "tests/desktop/x_display.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/update_fixture.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/velnar_tray/Menu";

using test::page_call;
using test::processes_with;
using test::read_text;
using test::Session;
using test::wait_until;

// ---------------------------------------------------------------------------------------------
// One run, step by step

struct LiveRun {
  test::TrayHost host;
  test::XDisplay display;
  Session session{true};
  platform::Child program;
  std::optional<test::TrayHost::Registration> item;
};
LiveRun* g_run = nullptr;

class ProgramRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::debian_servers_present()) return;
    g_run = new LiveRun();
    g_run->program = g_run->session.launch({});
  }
  static void TearDownTestSuite() {
    if (g_run == nullptr) return;
    if (auto ended = g_run->program.try_wait(); ended && !ended->has_value()) {
      g_run->program.kill_group();
      (void)g_run->program.wait();
    }
    delete g_run;
    g_run = nullptr;
  }
  void SetUp() override {
    if (g_run == nullptr) GTEST_SKIP() << "Debian's servers are not installed";
  }
  void TearDown() override {
    if (HasFailure() && g_run != nullptr) {
      std::fprintf(stderr, "--- the program's output:\n%s\n",
                   read_text(g_run->session.output).c_str());
    }
  }

  static LiveRun& live() { return *g_run; }
  static int pid() { return live().program.pid(); }

  // The tray menu as the panel reads it.
  static std::optional<test::MenuEntry> menu() {
    if (!live().item) return std::nullopt;
    return test::TrayHost::menu(live().item->sender, kMenuPath);
  }
  static bool click(const std::vector<std::string>& path) {
    auto root = menu();
    const test::MenuEntry* entry = root ? root->find(path) : nullptr;
    return entry != nullptr && test::TrayHost::click(live().item->sender, kMenuPath, entry->id);
  }
  // The label of the first entry the path finds ("…" ending a level matches a prefix).
  static std::string label(const std::vector<std::string>& path) {
    auto root = menu();
    const test::MenuEntry* entry = root ? root->find(path) : nullptr;
    return entry != nullptr ? entry->label : "";
  }

  // A script in the program's page; its result, or the page's error as a string.
  static json page(const std::string& script) { return page_call(live().session.control, script); }
  static json page_value(const std::string& script) {
    const json reply = page(script);
    EXPECT_EQ(reply.value("ok", false), true) << script << "\n" << reply.dump();
    return reply.value("value", json());
  }
};

TEST_F(ProgramRun, ShowsAViewableWindowTitledVelnarOwnedByTheProgram) {
  std::vector<test::XDisplay::WindowId> shown;
  ASSERT_TRUE(wait_until([&] {
    shown.clear();
    for (auto window : live().display.windows_of(pid())) {
      if (live().display.viewable(window)) shown.push_back(window);
    }
    return !shown.empty();
  })) << "no viewable window of process "
      << pid();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(live().display.title(shown[0]), "Velnar");
}

TEST_F(ProgramRun, TrayMenuFollowsTheServersAndStartsNginx) {
  live().item = live().host.wait_for_item(pid(), 60s);
  ASSERT_TRUE(live().item) << "the program's tray icon never registered with the tray host";
  ASSERT_TRUE(wait_until([] { return menu().has_value(); })) << "no menu at " << kMenuPath;
  const auto labels = menu()->labels();
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Velnar 0.2.0"), labels.end())
      << testing::PrintToString(labels);

  // After the first refresh the submenu names the copied nginx and its state.
  ASSERT_TRUE(wait_until([] { return label({"Nginx…"}).ends_with(": Durdu"); }))
      << testing::PrintToString(menu() ? menu()->labels() : std::vector<std::string>{});
  EXPECT_EQ(label({"Nginx…"}), fmt::format("Nginx {}: Durdu", test::kNginxVersion));
  ASSERT_TRUE(click({"Nginx…", "Başlat"}));
  ASSERT_TRUE(wait_until([] { return label({"Nginx…"}).ends_with(": Çalışıyor"); }, 90s))
      << label({"Nginx…"});
  EXPECT_TRUE(test::accepts(live().session.http_port));
}

TEST_F(ProgramRun, PageAnswersCommandsAndFollowsTheTraysNavigation) {
  ASSERT_TRUE(wait_until([] {
    return page(
               "return typeof window.__VELNAR__ === 'object' && "
               "document.getElementById('app')?.__vue_app__ !== undefined;")
               .value("value", json()) == true;
  })) << page("return document.readyState;").dump();

  const json info = page_value("return await __VELNAR__.invoke('get_app_info', {});");
  const Paths& paths = live().session.paths;
  EXPECT_EQ(info["version"], "0.2.0");
  EXPECT_EQ(info["schemaVersion"], 2);
  EXPECT_EQ(info["paths"]["home"], paths.home.string());
  EXPECT_EQ(info["paths"]["appData"], paths.app_data.string());
  EXPECT_EQ(info["paths"]["dbFile"], paths.db_file.string());
  EXPECT_EQ(info["homeExists"], true);

  page_value(R"js(
    window.__routes = [];
    await __VELNAR__.listen('velnar:navigate', (e) => window.__routes.push(e.payload));
    return true;)js");
  ASSERT_TRUE(click({"Git", "Hata teşhisi"}));
  ASSERT_TRUE(wait_until([] { return page_value("return window.__routes;") == json{"/doktor"}; }))
      << page_value("return window.__routes;").dump();
}

TEST_F(ProgramRun, ASecondLaunchHandsItsActionOverAndEnds) {
  page_value("window.__routes = []; return true;");
  platform::Child second = live().session.launch({"--pelmo-action", "projects"});
  auto ended = second.wait_for(30s);
  ASSERT_TRUE(ended && ended->has_value()) << "the second launch did not end";
  EXPECT_EQ((*ended)->shell_code(), 0);
  ASSERT_TRUE(wait_until([] { return page_value("return window.__routes;") == json{"/projeler"}; }))
      << page_value("return window.__routes;").dump();

  // One program process: the one this test started.
  const fs::path program = test::helper_program("velnar");
  std::vector<int> programs;
  for (int pid : processes_with(live().session.marker())) {
    std::error_code ec;
    if (fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec) == program) programs.push_back(pid);
  }
  EXPECT_EQ(programs, std::vector<int>{pid()});
}

TEST_F(ProgramRun, ACopyButtonPutsItsTextOnTheDesktopClipboard) {
  // The settings screen's copy button beside the home folder, clicked in the page; the clipboard
  // is then read over X as any other program on the desktop reads it.
  const std::string button = json(R"(.path-row[data-dir="home"] .path-row__copy)").dump();
  page_value("location.hash = '#/ayarlar'; return true;");
  ASSERT_TRUE(wait_until([&] {
    return page(fmt::format("return document.querySelector({}) !== null;", button))
               .value("value", json()) == true;
  })) << page("return document.body.innerText;").dump();
  page_value(fmt::format("document.querySelector({}).click(); return true;", button));

  const std::string home = live().session.paths.home.string();
  std::optional<std::string> copied;
  EXPECT_TRUE(wait_until([&] {
    copied = live().display.clipboard_text(2s);
    return copied == home;
  })) << copied.value_or("(nothing on the clipboard)");
}

TEST_F(ProgramRun, CloseHidesAndStopAndQuitLeavesNothingBehind) {
  page_value("await __VELNAR__.window.close(); return true;");
  ASSERT_TRUE(wait_until([] {
    const auto windows = live().display.windows_of(pid());
    return !windows.empty() && std::none_of(windows.begin(), windows.end(), [](auto window) {
      return live().display.viewable(window);
    });
  })) << "the window stayed on screen";
  auto still = live().program.try_wait();
  ASSERT_TRUE(still && !still->has_value()) << "closing the window ended the program";

  ASSERT_TRUE(click({"Servisleri durdur ve çık"}));
  auto ended = live().program.wait_for(90s);
  ASSERT_TRUE(ended && ended->has_value()) << "the program did not end";
  EXPECT_EQ((*ended)->shell_code(), 0);
  EXPECT_FALSE(test::accepts(live().session.http_port));
  // The program, WebKit's processes and the servers from the temporary home are all gone.
  EXPECT_TRUE(wait_until([] { return processes_with(live().session.marker()).empty(); }, 30s))
      << testing::PrintToString(processes_with(live().session.marker()));
}

// ---------------------------------------------------------------------------------------------
// Self-update: the real program copied into an installation layout, updated from a signed
// loopback feed. A new program that fails at once leaves the old one as it was; one that starts
// takes the single instance, the window and the tray over while the old one ends.

TEST(ProgramUpdate, AFailedStartKeepsTheProgramAndAGoodOneTakesOver) {
  test::TrayHost host;
  test::XDisplay display;
  Session session(false);
  test::UpdateFeed feed(session.root / "feed");
  const fs::path installed = feed.root() / "versions/0.2.0/bin/velnar";
  fs::copy_file(test::helper_program("velnar"), installed, fs::copy_options::overwrite_existing);
  fs::permissions(installed, fs::perms(0755));

  platform::Child old = session.launch_program(
      feed.root() / "current/bin/velnar", {{"VELNAR_TEST_UPDATER", feed.config_file().string()}});
  const auto& page = page_call;
  const auto& ready = test::page_ready;
  auto dump_output = [&] { return read_text(session.output); };
  ASSERT_TRUE(ready(session.control)) << dump_output();
  const auto item = host.wait_for_item(old.pid(), 60s);
  ASSERT_TRUE(item) << dump_output();

  // A new program that ends at once: the old one keeps its window and tray, `current` goes back.
  feed.offer("0.3.0", "#!/bin/sh\nexit 1\n", std::nullopt);
  json reply = page(session.control, R"js(
    await __VELNAR__.invoke('check_update', {});
    try { await __VELNAR__.invoke('install_update', {}); return 'installed'; }
    catch (e) { return e; })js");
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["value"]["code"], "download") << reply.dump();
  EXPECT_EQ(fs::read_symlink(feed.root() / "current"), "versions/0.2.0");
  auto running = old.try_wait();
  ASSERT_TRUE(running && !running->has_value()) << dump_output();
  EXPECT_TRUE(test::TrayHost::menu(item->sender, kMenuPath)) << "the tray icon went away";
  reply = page(session.control, "return await __VELNAR__.invoke('recent_events', {limit: 1});");
  EXPECT_EQ(reply["value"][0]["code"], "update_failed") << reply.dump();

  // A new program that starts: a two-line script that runs this build's program (its own page
  // control on another socket). The old program ends with 0 once the new one holds the instance.
  const fs::path new_control = session.root / "control-new.sock";
  feed.offer("0.3.0",
             fmt::format("#!/bin/sh\nVELNAR_TEST_CONTROL='{}' exec '{}'\n", new_control.string(),
                         test::helper_program("velnar").string()),
             std::nullopt);
  reply = page(session.control, R"js(
    await __VELNAR__.invoke('check_update', {});
    __VELNAR__.invoke('install_update', {}).catch(() => {});
    return true;)js");
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  auto ended = old.wait_for(60s);
  ASSERT_TRUE(ended && ended->has_value()) << "the old program kept running\n" << dump_output();
  EXPECT_EQ((*ended)->shell_code(), 0) << dump_output();
  EXPECT_EQ(fs::read_symlink(feed.root() / "current"), "versions/0.3.0");

  ASSERT_TRUE(ready(new_control)) << dump_output();
  const std::string marker = fmt::format("VELNAR_TEST_CONTROL={}", new_control.string());
  std::vector<int> programs;
  for (int pid : processes_with(marker)) {
    std::error_code ec;
    if (fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec) == test::helper_program("velnar")) {
      programs.push_back(pid);
    }
  }
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_TRUE(host.wait_for_item(programs[0], 60s)) << dump_output();
  EXPECT_TRUE(wait_until([&] {
    for (auto window : display.windows_of(programs[0]))
      if (display.viewable(window)) return true;
    return false;
  })) << dump_output();

  // The new program and everything it started end with the test.
  for (int pid : processes_with(marker))
    ::kill(pid, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return processes_with(marker).empty(); }, 30s));
}

// ---------------------------------------------------------------------------------------------
// A start that fails

TEST(ProgramStart, ADataFolderThatIsAFileEndsTheStartBeforeAnyWindowOrTray) {
  test::TrayHost host;
  test::XDisplay display;
  display.watch_maps();
  Session session(false);
  const fs::path data = session.root / "data-file";
  test::write_file(data, "not a folder");

  platform::Child program = session.launch({}, data);
  auto ended = program.wait_for(60s);
  ASSERT_TRUE(ended && ended->has_value()) << "the program kept running";
  EXPECT_EQ((*ended)->shell_code(), 1);
  const std::string output = read_text(session.output);
  EXPECT_NE(output.find(data.string()), std::string::npos) << output;
  EXPECT_EQ(output.find("Velnar başlatılamadı"), std::string::npos) << output;
  EXPECT_FALSE(display.next_map(0ms)) << "a window was mapped";
  EXPECT_TRUE(host.registrations().empty()) << "a tray icon was registered";
}

}  // namespace
}  // namespace velnar

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The steps of one run depend on each other.
  GTEST_FLAG_SET(shuffle, false);
  return RUN_ALL_TESTS();
}
