// The real desktop shell end to end, under a virtual display and a private D-Bus session: the
// window, the embedded page on the custom scheme, the bridge, events, the window operations, the
// navigation lock, the opener, dialogs, start at login, the tray, the single instance, and the
// interface itself: its refresh against the window's visibility and its clipboard.
//
// GTK needs the main thread, so the event loop runs there for the whole program and the tests run
// on a thread of their own, reaching the shell as the core does (AppHandle) and through its test
// inspection. A second launch is this program started again with --second-launch.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/command.hpp"
#include "commands/dispatcher.hpp"
#include "platform/process.hpp"
#include "shell/gtk/autostart.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/single_instance.hpp"
#include "tests/desktop/session_folders.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"
#include "ui/native/app_context.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::AppHandle;
using platform::gtk::GtkShell;
using platform::gtk::LaunchRequest;

// ---------------------------------------------------------------------------------------------
// The program around the tests

// A few commands through the real dispatcher: a reply at once, an error object, and a reply from a
// worker thread that sends an event first.
std::string echo_text(std::string text) {
  return text;
}
Status refuse_always() {
  return fail(AppError::busy());
}
std::string emit_later(const CommandContext& context, std::string event, std::string text) {
  context.app.emit(event, nlohmann::ordered_json{{"from", "emit_later"}});
  return text;
}

// The three reads of the interface's live state, answered as for an empty installation; the
// overview's reads are counted to follow the interface's refresh, and so are the ones the page has
// asked for that have not run yet.
std::atomic<int> g_overview_reads{0};
std::atomic<int> g_overview_asked{0};
nlohmann::json get_overview() {
  ++g_overview_reads;
  --g_overview_asked;
  return {{"services", json::array()}, {"php", json::array()},          {"node", json::array()},
          {"tools", json::array()},    {"otherServers", json::array()}, {"homeExists", true},
          {"homeAscii", true},         {"projectCount", 0},
          {"notices", {{"backgroundDismissed", false}}}};
}
nlohmann::json list_projects() {
  return json::array();
}
nlohmann::json recent_events(std::uint32_t) {
  return json::array();
}

constexpr std::array<CommandEntry, 6> kCommands = {
    command<"echo_text", RunMode::Inline, &echo_text, "text">(),
    command<"refuse_always", RunMode::Inline, &refuse_always>(),
    command<"emit_later", RunMode::Async, &emit_later, "event", "text">(),
    command<"get_overview", RunMode::Async, &get_overview>(),
    command<"list_projects", RunMode::Sync, &list_projects>(),
    command<"recent_events", RunMode::Inline, &recent_events, "limit">(),
};

struct Desktop {
  fs::path root;  // the temporary home of the run
  fs::path opened_log;
  std::shared_ptr<GtkShell> shell;
  std::optional<AppHandle> app;
  std::mutex mutex;
  std::vector<LaunchRequest> launches;
  std::vector<std::string> menu_events;
  int close_requests = 0;
};
Desktop* g_desktop = nullptr;

GtkShell& shell() {
  return *g_desktop->shell;
}
const AppHandle& app() {
  return *g_desktop->app;
}

template <class F>
bool wait_until(F done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Runs `body` as an async function in the main window's page; its result as JSON.
json page(const std::string& body) {
  auto result = shell().call_in_page("main", body);
  if (!result) {
    ADD_FAILURE() << "page script failed: " << result.error().message << "\n" << body;
    return nullptr;
  }
  return test::parse_json(*result);
}

// The main window shown with its page loaded, the bridge in place and the page ready, as a user
// first sees it. Until the page says it is ready the shell keeps what it sends the page and hands
// it all over at that moment, to every listener there by then: a test that listened and acted
// earlier would first hear what came before its action, the window's size at its first show.
void ensure_page() {
  ASSERT_TRUE(app().window("main")->show());
  ASSERT_TRUE(wait_until([] {
    auto loaded = shell().page_loaded("main");
    return loaded && *loaded;
  })) << "the page did not load";
  ASSERT_TRUE(wait_until([] {
    auto mounted =
        shell().call_in_page("main",
                             "return typeof window.__VELNAR__ === 'object' && "
                             "document.getElementById('app').__vue_app__ !== undefined;");
    return mounted && *mounted == "true";
  })) << "the interface did not mount";
  ASSERT_TRUE(wait_until([] {
    auto ready = shell().page_ready("main");
    return ready && *ready;
  })) << "the page did not say it is ready";
  ASSERT_TRUE(wait_until([] { return *shell().window_visible("main"); }))
      << "the window did not appear";
}

// The frame the window system is asked to draw around the top-level window with this title (GDK's
// decoration flags), or none when the window leaves it to the window system. Main thread only.
std::optional<int> window_system_decorations(const std::string& title) {
  std::optional<int> flags;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    GtkWindow* window = GTK_WINDOW(at->data);
    const char* window_title = gtk_window_get_title(window);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    GdkWMDecoration decorations{};
    if (window_title != nullptr && window_title == title && surface != nullptr &&
        gdk_window_get_decorations(surface, &decorations)) {
      flags = static_cast<int>(decorations);
    }
  }
  g_list_free(windows);
  return flags;
}

std::string opened_log() {
  std::ifstream in(g_desktop->opened_log);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The variable the shell sets for WebKit (its watch on the system's memory stays off).
constexpr const char* kWebKitMemoryVariable = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

// The environment of a process, "NAME=value" entries.
std::vector<std::string> environment_of(int pid) {
  const std::string text = test::read_file(fmt::format("/proc/{}/environ", pid));
  std::vector<std::string> entries;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    entries.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

// ---------------------------------------------------------------------------------------------
// Window

TEST(DesktopWindow, CreatedHiddenAndFirstShownCentredAtItsSizeOnceItsPageHasSettled) {
  auto visible = shell().window_visible("main");
  ASSERT_TRUE(visible);
  EXPECT_FALSE(*visible) << "the window is created hidden";
  EXPECT_EQ(app().window_labels(), std::vector<std::string>{"main"});
  // Asked at once, while the page is still loading: the window waits until the page has loaded
  // and says its first screen shows the state it read, so it never appears blank or unfinished,
  // however slowly the page's script runs. Only the deadline shows it earlier than that.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(app().window("main")->show());
  bool settled_first = false;
  ASSERT_TRUE(wait_until(
      [&] {
        // Visible first: what is read after it can only have grown since the window appeared,
        // however long this thread waits between the reads.
        const bool shown = *shell().window_visible("main");
        auto loaded = shell().page_loaded("main");
        const int reads = g_overview_reads;
        if (shown && std::chrono::steady_clock::now() - asked <
                         platform::gtk::kFirstShowDeadline - std::chrono::milliseconds(200)) {
          settled_first = true;
          EXPECT_TRUE(loaded && *loaded) << "shown before its page had loaded";
          EXPECT_GT(reads, 0) << "shown before the interface had read its state";
        }
        return shown;
      },
      std::chrono::seconds(30)));
  if (!settled_first) std::fprintf(stderr, "the window appeared at its deadline\n");

  ensure_page();
  auto geometry = shell().window_geometry("main");
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 820);
  // Frameless: the window system is asked for no frame, and the page has the whole window to draw
  // its own title bar in.
  const auto decorations = app().run_on_main([] { return window_system_decorations("Velnar"); });
  ASSERT_TRUE(decorations);
  EXPECT_EQ(*decorations, std::optional<int>(0));
  EXPECT_EQ(page("return [window.innerWidth, window.innerHeight];"), json({1280, 820}));
  // The virtual screen is 1920 × 1080.
  EXPECT_EQ(geometry->x, (1920 - 1280) / 2);
  EXPECT_EQ(geometry->y, (1080 - 820) / 2);
}

TEST(DesktopWindow, RefusesToShrinkBelowItsMinimumAndTellsThePageItsSize) {
  ensure_page();
  page(R"js(
    window.__sizes = [];
    await __VELNAR__.window.onResized((e) => window.__sizes.push(e.payload));
    return true;)js");
  auto last_size = [] { return page("return window.__sizes[window.__sizes.length - 1] ?? null;"); };
  ASSERT_TRUE(shell().resize_window("main", 600, 400));
  ASSERT_TRUE(wait_until([&] { return !last_size().is_null(); }));
  EXPECT_EQ(last_size(), json({{"width", 1024}, {"height", 640}, {"maximized", false}}));
  EXPECT_EQ(shell().window_geometry("main")->width, 1024);
  EXPECT_EQ(shell().window_geometry("main")->height, 640);
  ASSERT_TRUE(shell().resize_window("main", 1280, 820));
  ASSERT_TRUE(wait_until([&] {
    return last_size() == json({{"width", 1280}, {"height", 820}, {"maximized", false}});
  }));
}

TEST(DesktopWindow, ScreenshotShowsThePage) {
  ensure_page();
  page(R"js(
    document.body.style.margin = '0';
    document.body.insertAdjacentHTML('beforeend',
      '<h1 id="velnar-test-heading" style="font: 700 96px \'Archivo Variable\', sans-serif; color: #1d4ed8; padding: 48px">Velnar</h1>');
    await document.fonts.load('700 96px "Archivo Variable"', 'Velnar');
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return true;)js");
  std::optional<GtkShell::Capture> shot;
  // The display may lag one frame behind the page.
  ASSERT_TRUE(wait_until([&] {
    auto capture = shell().capture_window("main");
    if (!capture) return false;
    std::map<std::uint32_t, std::size_t> colours;
    for (std::size_t i = 0; i + 3 < capture->rgba.size(); i += 4) {
      const auto& p = capture->rgba;
      ++colours[(std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2]];
    }
    std::size_t most = 0;
    for (const auto& [colour, count] : colours)
      most = std::max(most, count);
    const std::size_t pixels = capture->rgba.size() / 4;
    // Not one flat colour: the heading's blue text stands on the page.
    if (colours.size() < 2 || pixels - most < 2000) return false;
    shot = std::move(*capture);
    return true;
  })) << "the window's pixels stayed blank";
  EXPECT_EQ(shot->width, 1280);
  EXPECT_EQ(shot->height, 820);
  ASSERT_FALSE(shot->png.empty());
  // Kept beside the test for a person to look at.
  std::ofstream("desktop-window.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(shot->png.data()),
             static_cast<std::streamsize>(shot->png.size()));
  page("document.getElementById('velnar-test-heading').remove(); return true;");
}

// ---------------------------------------------------------------------------------------------
// Page

TEST(DesktopPage, ServedFromTheCustomSchemeUnderItsPolicy) {
  ensure_page();
  // The router keeps its path in the fragment.
  EXPECT_EQ(page("return location.origin + location.pathname;"), "velnar://localhost/index.html");
  EXPECT_EQ(page("return document.title;"), "Velnar");
  EXPECT_EQ(page("return document.documentElement.lang;"), "tr");
  // The module script ran (the interface mounted) and the stylesheet came from the assets.
  EXPECT_EQ(page("return [...document.styleSheets].some((s) => "
                 "(s.href || '').startsWith('velnar://localhost/assets/index-'));"),
            true);
  // The three font files load under font-src 'self'.
  EXPECT_EQ(page(R"js(
    const faces = await document.fonts.load('16px "Archivo Variable"', 'Ağ\u1ea1');
    return faces.map((f) => f.status);)js"),
            json({"loaded", "loaded", "loaded"}));
  // The policy holds: no eval, no inline script.
  EXPECT_EQ(page("try { eval('1'); return 'ran'; } catch (e) { return e.name; }"), "EvalError");
  EXPECT_EQ(page(R"js(
    const s = document.createElement('script');
    s.textContent = 'window.__inline = true';
    document.body.appendChild(s);
    s.remove();
    return window.__inline === undefined;)js"),
            true);
}

// ---------------------------------------------------------------------------------------------
// Interface

TEST(DesktopInterface, AHiddenWindowStopsTheRefreshAndShowingItResumesIt) {
  using namespace std::chrono_literals;
  ensure_page();
  auto hidden = [] { return page("return document.hidden;"); };
  // A refresh when the interface mounts and one every 5 s while the window is seen.
  const int shown_at = g_overview_reads;
  ASSERT_TRUE(wait_until([&] { return g_overview_reads > shown_at; }, 15s))
      << "the interface does not refresh while its window is shown";
  EXPECT_EQ(hidden(), false);

  ASSERT_TRUE(app().window("main")->hide());
  ASSERT_TRUE(wait_until([&] { return hidden() == true; }, 10s))
      << "hiding the window does not hide the document";
  // A refresh the page sent before it was hidden may still be on its way. Its call left the page
  // before the answer that said the document was hidden, and the page's messages arrive in
  // order: it has reached the program by now, and is read once it has run.
  ASSERT_TRUE(wait_until([] { return g_overview_asked == 0; }, 10s))
      << "a read of the overview the page asked for never ran";
  const int hidden_at = g_overview_reads;
  // Two ticks, and longer than WebKit keeps a script context nobody uses (ten seconds): with the
  // page silent, it releases the context here, as it does whenever a hidden window's page is, and
  // the program goes on.
  std::this_thread::sleep_for(12s);
  EXPECT_EQ(hidden(), true);
  EXPECT_EQ(g_overview_reads, hidden_at) << "the interface refreshes while its window is hidden";

  ASSERT_TRUE(app().window("main")->show());
  ASSERT_TRUE(wait_until([&] { return hidden() == false; }, 10s));
  EXPECT_TRUE(wait_until([&] { return g_overview_reads > hidden_at; }, 15s))
      << "showing the window does not resume the refresh";
}

TEST(DesktopInterface, TheCopiedTextReachesTheDesktopClipboard) {
  ensure_page();
  // What a copy button hands over: a command line with quotes and Turkish letters.
  const std::string text = "mysql -u root -p'ğüş İı' --host=127.0.0.1";
  EXPECT_EQ(page(fmt::format("await navigator.clipboard.writeText({}); return true;",
                             json(text).dump())),
            true);
  const auto copied = app().run_on_main([] {
    gchar* found = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = found != nullptr ? found : "";
    g_free(found);
    return out;
  });
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, text);
}

// ---------------------------------------------------------------------------------------------
// Bridge

TEST(DesktopBridge, CommandsRoundTripWithTheirRepliesAndErrors) {
  ensure_page();
  struct Case {
    std::string call;
    bool ok;
    json expected;
  };
  const std::vector<Case> cases = {
      {R"(invoke('echo_text', {text: 'merhaba ğüş "); x(" </script>\u2028'}))", true,
       "merhaba ğüş \"); x(\" </script>\u2028"},
      {"invoke('refuse_always')", false, nullptr},  // an error object, checked below
      {"invoke('no_such_command', {})", false, "Command no_such_command not found"},
      {"invoke('emit_later', {event: 'test:unheard', text: 'from a worker'})", true,
       "from a worker"},
      // Arguments nested 10,000 deep are refused by the bridge before anything copies them.
      {"invoke('echo_text', {text: (() => { let v = 1; for (let i = 0; i < 10000; i++) v = [v]; "
       "return v; })()})",
       false, "the message is not JSON: nested deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const json outcome =
        page(fmt::format("try {{ return {{ok: true, value: await __VELNAR__.{}}}; }} "
                         "catch (e) {{ return {{ok: false, value: e}}; }}",
                         c.call));
    EXPECT_EQ(outcome["ok"], c.ok);
    if (!c.expected.is_null()) {
      EXPECT_EQ(outcome["value"], c.expected);
    }
  }
  const json refused =
      page("try { await __VELNAR__.invoke('refuse_always'); } catch (e) { return e; }");
  EXPECT_EQ(refused["code"], "busy");
  EXPECT_TRUE(refused["detail"].is_string() && !refused["detail"].get<std::string>().empty());
  // A missing argument is the dispatcher's own text, no error object.
  EXPECT_TRUE(page("try { await __VELNAR__.invoke('echo_text', {}); } catch (e) { return e; }")
                  .is_string());
}

TEST(DesktopBridge, EventsArriveWithTheirPayloadIntactAndStopAfterUnlisten) {
  ensure_page();
  page(R"js(
    window.__got = [];
    window.__stop = await __VELNAR__.listen('test:ping', (e) => window.__got.push([e.event, e.payload]));
    return true;)js");
  // Text that would break out of any script it were spliced into.
  const nlohmann::ordered_json payload = {
      {"text", "\"); throw 1; (\"\\ </script> ' ` ${x} ğ \u2028 \u2029"}, {"n", 42}};
  app().emit("test:ping", payload);
  app().emit_to("main", "test:ping", "to main only");
  ASSERT_TRUE(wait_until([] { return page("return window.__got.length;") == 2; }));
  EXPECT_EQ(page("return window.__got;"),
            json::array({json::array({"test:ping", test::parse_json(test::dump_json(payload))}),
                         json::array({"test:ping", "to main only"})}));

  // After unlisten nothing more arrives: an event sent later on another name comes through, the
  // one before it did not.
  page(R"js(
    await window.__stop();
    window.__later = [];
    await __VELNAR__.listen('test:later', (e) => window.__later.push(e.payload));
    return true;)js");
  app().emit("test:ping", "after unlisten");
  app().emit("test:later", "later");
  ASSERT_TRUE(wait_until([] { return page("return window.__later.length;") == 1; }));
  EXPECT_EQ(page("return window.__got.length;"), 2);

  // An event the command sends on its worker reaches the page before the command's reply.
  EXPECT_EQ(page(R"js(
    const seen = [];
    await __VELNAR__.listen('test:async', (e) => seen.push('event'));
    await __VELNAR__.invoke('emit_later', {event: 'test:async', text: 'x'});
    seen.push('reply');
    return seen;)js"),
            json({"event", "reply"}));
  EXPECT_FALSE(app().window("elsewhere"));
}

TEST(DesktopBridge, ShellOperationsFollowTheCapability) {
  ensure_page();
  struct Case {
    std::string op;
    json expected;  // the reply, or the refusal text
  };
  const std::vector<Case> cases = {
      {"window.is_maximized", false},
      {"window.set_title", "window.set_title not allowed"},
      {"window.set_size", "window.set_size not allowed"},
      {"window.hide", "window.hide not allowed"},
      {"dialog.open", "dialog.open not allowed"},
      {"opener.open_url", "opener.open_url not allowed"},
      {"autostart.enable", "autostart.enable not allowed"},
      {"updater.check", "updater.check not allowed"},
      // Allowed, but only while a mouse button is down on the page.
      {"window.start_dragging", "no mouse button is pressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(page(fmt::format("try {{ return await __VELNAR__.operate('{}'); }} "
                               "catch (e) {{ return e; }}",
                               c.op)),
              c.expected);
  }
  // Minimise and toggle maximise are carried out (a virtual display has no window manager to
  // show their effect).
  EXPECT_EQ(
      page("await __VELNAR__.window.toggleMaximize(); await __VELNAR__.window.toggleMaximize();"
           "await __VELNAR__.window.minimize(); return 'done';"),
      "done");
  ASSERT_TRUE(app().window("main")->unminimize());
}

TEST(DesktopBridge, CloseFromThePageIsARequestTheProgramAnswers) {
  ensure_page();
  const int before = [] {
    std::lock_guard lock(g_desktop->mutex);
    return g_desktop->close_requests;
  }();
  page("await __VELNAR__.window.close(); return true;");
  ASSERT_TRUE(wait_until([] { return !*shell().window_visible("main"); }));
  {
    std::lock_guard lock(g_desktop->mutex);
    EXPECT_EQ(g_desktop->close_requests, before + 1);
  }
  // Hidden, not closed: the page lives on.
  EXPECT_EQ(app().window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(page("return typeof window.__VELNAR__;"), "object");
}

// ---------------------------------------------------------------------------------------------
// Navigation and the opener

TEST(DesktopNavigation, StaysOnItsOriginAndSendsWebLinksToTheOpener) {
  ensure_page();
  page(R"js(
    const follow = (href, target) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      document.body.appendChild(a);
      a.click();
      a.remove();
    };
    location.href = 'https://example.invalid/assigned';
    window.open('https://example.invalid/popup');
    follow('file:///etc/passwd');
    follow('https://example.invalid/new-tab', '_blank');
    follow('https://example.invalid/docs?q=1');
    return true;)js");
  // Each address goes to an opener of its own, and they may write in either order.
  ASSERT_TRUE(wait_until([] {
    const std::string log = opened_log();
    return log.find("https://example.invalid/docs?q=1") != std::string::npos &&
           log.find("https://example.invalid/new-tab") != std::string::npos;
  })) << opened_log();
  const std::string log = opened_log();
  EXPECT_EQ(log.find("assigned"), std::string::npos) << log;
  EXPECT_EQ(log.find("popup"), std::string::npos) << log;
  EXPECT_EQ(log.find("passwd"), std::string::npos) << log;
  EXPECT_EQ(page("return location.origin + location.pathname;"), "velnar://localhost/index.html");
}

TEST(DesktopOpener, HandsPathsAndAddressesToTheSystem) {
  const fs::path file = g_desktop->root / "notes.txt";
  std::ofstream(file) << "hello";
  ASSERT_TRUE(app().open_path(file));
  ASSERT_TRUE(app().open_url("https://example.invalid/opened"));
  ASSERT_TRUE(wait_until(
      [] { return opened_log().find("https://example.invalid/opened") != std::string::npos; }));
  ASSERT_TRUE(wait_until([&] { return opened_log().find(file.string()) != std::string::npos; }));
  EXPECT_FALSE(app().open_path(g_desktop->root / "missing.txt"));
  EXPECT_FALSE(app().open_url("not an address"));
}

// What the shell sets for WebKit reaches WebKit's web process, never the programs started for the
// user: neither an application the desktop starts for an address nor a child of the launcher.
TEST(DesktopOpener, ProgramsStartedGetNotTheVariableTheShellSetForWebKit) {
  const std::string ours = fmt::format("{}=1", kWebKitMemoryVariable);
  ensure_page();
  // The web processes of this run: WebKit's, with this run's runtime folder.
  const std::string run_marker =
      fmt::format("XDG_RUNTIME_DIR={}", (g_desktop->root / "runtime").string());
  std::vector<std::vector<std::string>> web_processes;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (ec || exe.filename() != "WebKitWebProcess") continue;
    auto environment = environment_of(std::atoi(entry.path().filename().c_str()));
    if (std::find(environment.begin(), environment.end(), run_marker) != environment.end()) {
      web_processes.push_back(std::move(environment));
    }
  }
  ASSERT_FALSE(web_processes.empty());
  for (const auto& environment : web_processes) {
    EXPECT_NE(std::find(environment.begin(), environment.end(), ours), environment.end());
  }

  ASSERT_TRUE(app().open_url("https://example.invalid/environment"));
  ASSERT_TRUE(wait_until([] {
    return opened_log().find("https://example.invalid/environment") != std::string::npos;
  }));
  const std::string opener_environment = test::read_file(g_desktop->opened_log.string() + ".env");
  EXPECT_NE(opener_environment.find("XDG_RUNTIME_DIR"), std::string::npos) << opener_environment;
  EXPECT_EQ(opener_environment.find(kWebKitMemoryVariable), std::string::npos)
      << opener_environment;

  platform::SpawnRequest request;
  request.program = "/usr/bin/env";
  request.out = platform::Redirect::pipe();
  auto child = platform::spawn(request);
  ASSERT_TRUE(child) << child.error().message();
  const std::string printed = platform::read_all(child->take_stdout()).value_or("");
  EXPECT_TRUE(child->wait());
  EXPECT_NE(printed.find("XDG_RUNTIME_DIR="), std::string::npos) << printed;
  EXPECT_EQ(printed.find(kWebKitMemoryVariable), std::string::npos) << printed;
}

// ---------------------------------------------------------------------------------------------
// Dialogs and start at login

TEST(DesktopDialogs, BlockTheCallingWorkerUntilTheUserAnswers) {
  const fs::path folder = g_desktop->root / "projects";
  fs::create_directories(folder);
  auto picked = std::async(std::launch::async, [] { return app().pick_folder(); });
  ASSERT_TRUE(wait_until([&] { return shell().answer_dialog(folder).has_value(); }));
  ASSERT_EQ(picked.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(picked.get(), std::optional<fs::path>(folder));

  auto cancelled = std::async(std::launch::async, [] {
    return app().pick_file({{"SQL", {"sql"}}});
  });
  ASSERT_TRUE(wait_until([] { return shell().answer_dialog(std::nullopt).has_value(); }));
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), std::nullopt);
}

TEST(DesktopAutostart, WritesAndRemovesTheLoginEntry) {
  const fs::path entry = g_desktop->root / "config" / "autostart" / "velnar.desktop";
  ASSERT_EQ(app().autostart_enabled(), false);
  ASSERT_TRUE(app().enable_autostart());
  EXPECT_EQ(app().autostart_enabled(), true);
  const std::string text = test::read_file(entry);
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(
      text.find(fmt::format("\nExec={} --hidden\n", platform::gtk::desktop_exec_argument(program))),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\nName=Velnar\n"), std::string::npos) << text;
  ASSERT_TRUE(app().disable_autostart());
  EXPECT_EQ(app().autostart_enabled(), false);
  EXPECT_FALSE(fs::exists(entry));
}

// ---------------------------------------------------------------------------------------------
// Tray

TEST(DesktopTray, ShowsBothMenusAsOneAndFollowsTheModel) {
  const AppHandle& a = app();
  auto status = a.check_item("autostart", "Start at login", true, false);
  auto projects = a.submenu("Projects", true, {a.menu_item("projects:none", "No projects", false)});
  const platform::Menu left = a.menu({a.menu_item("open:left", "Open", true), projects});
  const platform::Menu right = a.menu({status, a.separator(), a.menu_item("quit", "Quit", true)});

  platform::TrayIconSpec spec;
  spec.id = "test-tray";
  spec.tooltip = "Velnar";
  spec.menu = left;
  // The core's rule: a right press opens the right menu, any other press the left one.
  spec.on_icon_event = [left, right](const platform::TrayIcon& icon,
                                     const platform::TrayIconEvent& event) {
    if (event.kind != platform::TrayIconEvent::Kind::Click ||
        event.state != platform::ButtonState::Down) {
      return;
    }
    (void)icon.set_menu(event.button == platform::MouseButton::Right ? right : left);
  };
  spec.on_menu_event = [](const AppHandle&, const std::string& id) {
    std::lock_guard lock(g_desktop->mutex);
    g_desktop->menu_events.push_back(id);
  };
  ASSERT_TRUE(a.add_tray_icon(std::move(spec)));

  const std::string merged =
      "Open\n"
      "Projects\n"
      "  No projects [disabled]\n"
      "---\n"
      "[ ] Start at login\n"
      "---\n"
      "Quit\n";
  ASSERT_TRUE(wait_until([&] { return shell().tray_menu_text("test-tray") == merged; }))
      << *shell().tray_menu_text("test-tray");

  // Changes made on another thread reach the toolkit's menu.
  ASSERT_TRUE(status.set_checked(true));
  ASSERT_TRUE(status.set_text("Start with the session"));
  ASSERT_TRUE(projects.set_entries({a.menu_item("project:1", "blog", true)}));
  EXPECT_EQ(*shell().tray_menu_text("test-tray"),
            "Open\n"
            "Projects\n"
            "  blog\n"
            "---\n"
            "[x] Start with the session\n"
            "---\n"
            "Quit\n");

  // A choice flips a check item in the model too, and reaches the menu handler with its id.
  ASSERT_TRUE(shell().activate_tray_item("test-tray", "autostart"));
  ASSERT_TRUE(shell().activate_tray_item("test-tray", "project:1"));
  EXPECT_FALSE(status.checked());
  {
    std::lock_guard lock(g_desktop->mutex);
    EXPECT_EQ(g_desktop->menu_events, (std::vector<std::string>{"autostart", "project:1"}));
  }
  EXPECT_FALSE(shell().activate_tray_item("test-tray", "projects:none"));

  ASSERT_TRUE(a.remove_tray_icon("test-tray"));
  EXPECT_FALSE(shell().tray_menu_text("test-tray"));
}

TEST(DesktopLoop, RunningUntilItEnds) {
  // Background loops of the program stop once this turns true (checked after the run in main).
  EXPECT_FALSE(app().event_loop_ended());
}

// ---------------------------------------------------------------------------------------------
// Single instance

TEST(DesktopSingleInstance, SecondLaunchHandsItsArgumentsToTheFirstAndEnds) {
  const fs::path cwd = g_desktop->root / "elsewhere";
  fs::create_directories(cwd);
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execl(program.c_str(), program.c_str(), "--second-launch", "--pelmo-action", "projects",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  ASSERT_TRUE(wait_until([] {
    std::lock_guard lock(g_desktop->mutex);
    return !g_desktop->launches.empty();
  }));
  std::lock_guard lock(g_desktop->mutex);
  ASSERT_EQ(g_desktop->launches.size(), 1u);
  EXPECT_EQ(g_desktop->launches[0].args,
            (std::vector<std::string>{program, "--second-launch", "--pelmo-action", "projects"}));
  EXPECT_EQ(g_desktop->launches[0].cwd, cwd.string());
}

// ---------------------------------------------------------------------------------------------
// Set-up of the run

// The session's folders live in the run's own folder; the system's default handler for web
// addresses and plain files is a script that writes down what it was given.
void prepare_session(const fs::path& root, const fs::path& opened_log) {
  const fs::path runtime = root / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("GTK_USE_PORTAL", "0", 1);
  // A user who never set it: the shell sets it for itself.
  ::unsetenv(kWebKitMemoryVariable);
  test::install_recording_opener(root / "data", root / "config", opened_log);
}

int second_launch(int argc, char** argv) {
  const AppContext context = build_app_context();
  auto folder = platform::gtk::runtime_folder(context.identifier);
  if (!folder) return 3;
  auto claim =
      platform::gtk::claim_single_instance(*folder, platform::gtk::current_launch(argc, argv));
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().message.c_str());
    return 3;
  }
  return claim->forwarded() ? 0 : 4;
}

}  // namespace
}  // namespace velnar

int main(int argc, char** argv) {
  using namespace velnar;
  if (argc >= 2 && std::string_view(argv[1]) == "--second-launch") return second_launch(argc, argv);
  testing::InitGoogleTest(&argc, argv);

  test::TempDir root;
  Desktop desktop;
  desktop.root = root.path();
  desktop.opened_log = root / "opened.log";
  g_desktop = &desktop;
  prepare_session(root.path(), desktop.opened_log);

  const AppContext context = build_app_context();
  auto folder = platform::gtk::runtime_folder(context.identifier);
  if (!folder) {
    std::fprintf(stderr, "runtime folder: %s\n", folder.error().message.c_str());
    return 1;
  }
  auto claim = platform::gtk::claim_single_instance(*folder, {{argv[0]}, root.path().string()});
  if (!claim || claim->forwarded()) {
    std::fprintf(stderr, "this run is not the single instance\n");
    return 1;
  }
  auto created = GtkShell::create(context, std::move(claim->instance));
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().message.c_str());
    return 1;
  }
  desktop.shell = *created;
  desktop.app.emplace(desktop.shell->app());

  static const Dispatcher dispatcher(kCommands, platform::TaskRuntime::shared());
  desktop.shell->set_invoke_handler([](platform::InvokeMessage& message) {
    if (message.command == "get_overview") ++g_overview_asked;
    return dispatcher.invoke(message);
  });
  // As the program does with its main window: a close request hides it.
  desktop.shell->set_window_event_handler(
      [](const platform::Window& window, platform::WindowEvent& event) {
        if (event.kind() != platform::WindowEventKind::CloseRequested || window.label() != "main") {
          return;
        }
        {
          std::lock_guard lock(g_desktop->mutex);
          ++g_desktop->close_requests;
        }
        event.prevent_close();
        (void)window.hide();
      });
  desktop.shell->set_second_instance_handler(
      [](const AppHandle&, std::vector<std::string> args, std::string cwd) {
        std::lock_guard lock(g_desktop->mutex);
        g_desktop->launches.push_back({std::move(args), std::move(cwd)});
      });
  desktop.shell->set_autostart_args({std::string(platform::kHiddenArg)});

  int status = 1;
  std::jthread tests;
  auto ran = desktop.shell->run([&](const AppHandle& handle) -> platform::ShellStatus {
    tests = std::jthread([handle, &status] {
      status = RUN_ALL_TESTS();
      handle.exit(status);
    });
    return {};
  });
  if (tests.joinable()) tests.join();
  if (!desktop.app->event_loop_ended()) {
    std::fprintf(stderr, "the shell does not report the end of its event loop\n");
    status = 1;
  }
  desktop.app.reset();
  desktop.shell.reset();
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().message.c_str());
    return 1;
  }
  return status;
}
