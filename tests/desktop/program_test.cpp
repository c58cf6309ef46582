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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/paths.hpp"
#include "platform/process.hpp"
#include "shell/gtk/session_bus.hpp"
#include "shell/gtk/test_control.hpp"
#include "tests/desktop/program_session.hpp"
#include "tests/desktop/tray_host.hpp"
#include "tests/desktop/x_display.hpp"
#include "tests/desktop/x_input.hpp"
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
  // Whether the panel shows the entry the path finds, and lets the user choose it.
  static bool offered(const std::vector<std::string>& path) {
    auto root = menu();
    const test::MenuEntry* entry = root ? root->find(path) : nullptr;
    return entry != nullptr && entry->enabled;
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
  // The refresh names the state before it enables the entries that fit it, one change at a time.
  ASSERT_TRUE(wait_until([] { return offered({"Nginx…", "Başlat"}); }))
      << testing::PrintToString(menu() ? menu()->labels() : std::vector<std::string>{});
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
  // The application's own menu joins the exported one on a later turn of the program's loop than
  // the icon itself.
  ASSERT_TRUE(wait_until([] { return offered({"Git", "Hata teşhisi"}); }))
      << testing::PrintToString(menu() ? menu()->labels() : std::vector<std::string>{});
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
  EXPECT_TRUE(session.end_processes());
}

// ---------------------------------------------------------------------------------------------
// A desktop without a tray host: AppIndicator falls back to a status icon of its own, and the
// program (built with the sanitizers, as this test runs it) keeps running with its window.

TEST(ProgramStart, WithoutATrayHostTheProgramRunsWithItsWindow) {
  ASSERT_FALSE(platform::gtk::session_bus_name_owned(platform::gtk::kStatusNotifierWatcher))
      << "a tray host owns the watcher's name";
  test::XDisplay display;
  Session session(false);
  platform::Child program = session.launch({});
  const auto running = [&] {
    auto ended = program.try_wait();
    return ended && !ended->has_value();
  };
  EXPECT_TRUE(wait_until([&] {
    if (!running()) return true;
    for (auto window : display.windows_of(program.pid()))
      if (display.viewable(window) && display.title(window) == "Velnar") return true;
    return false;
  }));
  // The status icon takes over a moment after the look for a watcher has failed: its window, a
  // plug no tray takes in, appears.
  EXPECT_TRUE(wait_until([&] {
    if (!running()) return true;
    const auto windows = display.windows_of(program.pid());
    return std::any_of(windows.begin(), windows.end(),
                       [&](auto window) { return display.embeddable(window); });
  })) << "no status icon appeared";
  // The icon's window can show before the pass of the program's loop that made the icon has ended
  // (its picture is looked up after the window is made): an answer from the page comes from a
  // later pass.
  const json answer = page_call(session.control, "return 6 * 7;");
  EXPECT_EQ(answer.value("value", json()), 42) << answer.dump();
  EXPECT_TRUE(running()) << read_text(session.output);
  const std::string output = read_text(session.output);
  EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
  if (running()) {
    program.kill_group();
    (void)program.wait();
  }
}

// A screen asked for when the program starts is the one its window shows: the program asks for
// it before the page has loaded, let alone subscribed to anything.
TEST(ProgramStart, AScreenAskedForAtStartIsTheOneTheWindowShows) {
  test::XDisplay display;
  Session session(false);
  platform::Child program = session.launch({"--pelmo-action", "doctor"});
  const auto hash = [&] {
    return page_call(session.control, "return location.hash;").value("value", json());
  };
  EXPECT_TRUE(test::page_ready(session.control)) << read_text(session.output);
  EXPECT_TRUE(wait_until([&] { return hash() == "#/doktor"; })) << hash().dump();
  program.kill_group();
  (void)program.wait();
}

// ---------------------------------------------------------------------------------------------
// The desktop's opener and the page's context menu, on a desktop that has no handler for web
// addresses: GIO finds none (the system's application entries are out of its sight), so opening
// goes on to xdg-open, here a stand-in that writes down what it was given and answers with the
// exit code the test puts in a file.

struct BareDesktop {
  test::TrayHost host;
  test::XDisplay display;
  Session session{false, false};
  fs::path asked = session.root / "xdg-open.log";
  fs::path answer = session.root / "xdg-open.code";
  platform::Child program;

  BareDesktop() {
    const fs::path bin = session.root / "bin";
    test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + asked.string() +
                                           "'\nread code < '" + answer.string() +
                                           "'\nexit \"$code\"\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    // The system's data folders without their application entries: GTK still finds its schemas,
    // icons and MIME data, GIO no handler.
    const fs::path data = session.root / "system-share";
    fs::create_directories(data);
    for (const auto& entry : fs::directory_iterator("/usr/share")) {
      if (entry.path().filename() != "applications") {
        fs::create_symlink(entry.path(), data / entry.path().filename());
      }
    }
    // Nothing but the stand-in on PATH (which uses the shell's builtins alone): no terminal, no
    // other opener.
    session.extra_env = {
        {"XDG_DATA_DIRS", data.string()}, {"PATH", bin.string()}, {"TERMINAL", std::nullopt}};
    program = session.launch({});
  }
  ~BareDesktop() {
    if (auto ended = program.try_wait(); ended && !ended->has_value()) {
      program.kill_group();
      (void)program.wait();
    }
  }

  json page(const std::string& script) { return page_call(session.control, script); }
  bool ready() { return test::page_ready(session.control); }
  // The reply of a command: its value, or the error it failed with.
  json command(const std::string& name, const std::string& args = "{}") {
    return page(fmt::format("try {{ return {{ value: await __VELNAR__.invoke('{}', {}) }}; }} "
                            "catch (e) {{ return {{ error: e }}; }}",
                            name, args))
        .value("value", json());
  }
  std::optional<test::XDisplay::WindowId> window() {
    for (auto id : display.windows_of(program.pid())) {
      if (display.viewable(id)) return id;
    }
    return std::nullopt;
  }
};

TEST(ProgramOpener, WhatNothingOpensIsNamedAndXdgOpenIsAskedAfterGio) {
  BareDesktop desktop;
  ASSERT_TRUE(desktop.ready()) << read_text(desktop.session.output);
  const std::string url = "https://velnar.app/docs";

  // xdg-open finds nothing either ("no method available"): the error names the missing browser
  // and keeps the address.
  test::write_file(desktop.answer, "3");
  const json refused = desktop.command("open_url", json{{"url", url}}.dump());
  EXPECT_EQ(refused["error"],
            (json{{"code", "not_found"},
                  {"detail", "bulunamadı: bu adresi açacak bir tarayıcı: " + url}}))
      << refused.dump() << "\nxdg-open was asked: " << read_text(desktop.asked) << "\n"
      << read_text(desktop.session.output);
  EXPECT_EQ(read_text(desktop.asked), url + "\n");

  // xdg-open opens it: the command succeeds.
  test::write_file(desktop.answer, "0");
  const json opened = desktop.command("open_url", json{{"url", url}}.dump());
  EXPECT_TRUE(opened.contains("value") && opened["value"].is_null()) << opened.dump();
  EXPECT_EQ(read_text(desktop.asked), url + "\n" + url + "\n");

  // No terminal on PATH and no $TERMINAL: the error says what was looked for.
  EXPECT_EQ(desktop.command("open_global_terminal")["error"],
            (json{{"code", "not_found"},
                  {"detail",
                   "bulunamadı: bir terminal programı (PATH'te x-terminal-emulator yok, $TERMINAL "
                   "tanımlı değil)"}}));
}

// xdg-open may take its time (in a bare session it waits for the browser it starts): meanwhile the
// window goes on answering, and the reply still says what became of the address.
TEST(ProgramOpener, TheWindowAnswersWhileXdgOpenTakesItsTime) {
  BareDesktop desktop;
  ASSERT_TRUE(desktop.ready()) << read_text(desktop.session.output);
  const std::string url = "https://velnar.app/docs";
  // This one finds nothing to open the address with, but only once the test lets it answer.
  const fs::path gate = desktop.session.root / "xdg-open.gate";
  test::write_file(desktop.session.root / "bin" / "xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + desktop.asked.string() +
                       "'\nwhile [ ! -e '" + gate.string() +
                       "' ]; do /bin/sleep 0.02; done\nexit 3\n");
  ASSERT_EQ(desktop
                .page(fmt::format("window.__settled = false;"
                                  "window.__opened = __VELNAR__.invoke('open_url', {}).then("
                                  "value => ({{ value }}), error => ({{ error }}))"
                                  ".finally(() => {{ window.__settled = true; }}); return true;",
                                  json{{"url", url}}.dump()))
                .value("value", json()),
            true);
  ASSERT_TRUE(wait_until([&] { return read_text(desktop.asked) == url + "\n"; }))
      << read_text(desktop.session.output);

  // xdg-open has not answered, yet the window does while the command still waits for xdg-open. A
  // window that waited for xdg-open would answer nothing until it gave up waiting, and by then the
  // command would have its reply: xdg-open still running after the wait counts as opened, which
  // the reply below is not.
  EXPECT_EQ(desktop.page("return [6 * 7, window.__settled];").value("value", json()),
            json({42, false}))
      << "the window waited for xdg-open";

  test::write_file(gate, "");
  const json reply = desktop.page("return await window.__opened;").value("value", json());
  EXPECT_EQ(reply["error"], (json{{"code", "not_found"},
                                  {"detail", "bulunamadı: bu adresi açacak bir tarayıcı: " + url}}))
      << reply.dump();
}

TEST(ProgramContextMenu, ShownForATextFieldNotForThePage) {
  BareDesktop desktop;
  ASSERT_TRUE(desktop.ready()) << read_text(desktop.session.output);
  std::optional<test::XDisplay::WindowId> window;
  ASSERT_TRUE(wait_until([&] { return (window = desktop.window()).has_value(); }));
  // A right click in the middle of what `selector` finds (the page is drawn at the window's
  // origin, one pixel of the page to one of the screen); true when a menu window was mapped
  // within `wait`.
  const auto menu_at = [&](const std::string& selector, std::chrono::milliseconds wait) {
    const std::string found =
        fmt::format("return document.querySelector({}) !== null;", json(selector).dump());
    EXPECT_TRUE(wait_until([&] { return desktop.page(found).value("value", json()) == true; }))
        << selector;
    // Where the element comes to rest: the palette slides into place as it opens.
    const json box = desktop.page(fmt::format(
        "const found = document.querySelector({}); "
        "for (let at = found; at; at = at.parentElement) "
        "  for (const a of at.getAnimations()) "
        "    if (a.effect?.getComputedTiming().iterations !== Infinity) "
        "      await a.finished.catch(() => {{}}); "
        "const r = found.getBoundingClientRect(); "
        "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
        json(selector).dump()))["value"];
    desktop.display.watch_maps();
    using Kind = test::XDisplay::MapKind;
    while (desktop.display.next_map(300ms, Kind::OverrideRedirect)) {
    }
    EXPECT_TRUE(test::click(*window, box[0].get<int>(), box[1].get<int>(), 3));
    // A menu is an override-redirect window of the program's.
    const bool shown = desktop.display.next_map(wait, Kind::OverrideRedirect).has_value();
    // A menu that opened goes away with the Escape key.
    if (shown) {
      EXPECT_TRUE(test::press_keys(*window, {"Escape"}));
    }
    return shown;
  };
  EXPECT_FALSE(menu_at(".page-header__title, h1", 5s))
      << "the page showed a menu of its own (Back, Forward, Stop, Reload)";
  // The palette's search field, opened with its keys, is a text field.
  EXPECT_TRUE(test::press_keys(*window, {"Control_L", "k"}));
  EXPECT_TRUE(menu_at(".palette__field", 30s)) << "a text field showed no menu (cut, copy, paste)";
}

// ---------------------------------------------------------------------------------------------
// A start that fails

// A start that cannot go on says why in a message window (and on standard error) and ends once
// the user has closed it: the program's own window never shows and no tray icon appears.
TEST(ProgramStart, ADataFolderThatIsAFileShowsTheReasonInAMessageWindowAndEnds) {
  test::TrayHost host;
  test::XDisplay display;
  Session session(false);
  const fs::path data = session.root / "data-file";
  test::write_file(data, "not a folder");

  platform::Child program = session.launch({}, data);
  std::vector<test::XDisplay::WindowId> shown;
  ASSERT_TRUE(wait_until([&] {
    shown.clear();
    for (auto window : display.windows_of(program.pid()))
      if (display.viewable(window)) shown.push_back(window);
    return !shown.empty();
  })) << read_text(session.output);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(display.title(shown[0]), "Velnar başlatılamadı");
  const std::string output = read_text(session.output);
  EXPECT_NE(output.find(data.string()), std::string::npos) << output;
  EXPECT_EQ(output.find("Velnar başlatılamadı"), std::string::npos) << output;
  // It waits for the user.
  std::this_thread::sleep_for(500ms);
  auto waiting = program.try_wait();
  ASSERT_TRUE(waiting && !waiting->has_value()) << "the program ended before the window closed";

  display.close(shown[0]);
  auto ended = program.wait_for(60s);
  ASSERT_TRUE(ended && ended->has_value()) << "the program kept running";
  EXPECT_EQ((*ended)->shell_code(), 1);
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
