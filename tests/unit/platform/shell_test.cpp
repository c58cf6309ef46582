/*
 * Drives the application handle, AppHandle, against FakeShell. Each test acts through the handle,
 * or uses the shell's controls to cause clicks, close requests and failures, then reads back what
 * the shell recorded. The tests cover per-type managed state shared by copies of the handle,
 * commands answered exactly once through InvokeResolver, window close requests and events, and
 * handing work to the main loop. They also cover the tray menu and icon model, and opener, dialog
 * and autostart calls. A last group checks how InvokeBody reports repeated fields under one
 * argument.
 */
#include "platform/shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/invoke.hpp"
#include "platform/tray.hpp"
#include "tests/support/fake_shell.hpp"

namespace velnar::test {
namespace {

using platform::AppHandle;
using platform::MenuItemKind;
using platform::MouseButton;

// The constructor takes an argument, so manage_new<Counter>(1) must pass its arguments through to
// build the object.
struct Counter {
  explicit Counter(int v) : value(v) {}
  int value;
};
// Missing is a type that is never managed, used to see the failure path.
struct Missing {};

// Each test gets a new shell and its handle, so managed state, windows and tray icons never carry
// over between tests.
class ShellTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeShell> m_shell = FakeShell::create();
  AppHandle m_app = m_shell->app();
};

// The first registration of a type wins. Both a second manage_new and a manage with a ready object
// return false, and the value stays 1.
TEST_F(ShellTest, ManagedStateIsRegisteredOncePerTypeAndSharedAcrossThreads) {
  EXPECT_EQ(m_app.try_state<Counter>(), nullptr);
  EXPECT_TRUE(m_app.manage_new<Counter>(1));
  EXPECT_FALSE(m_app.manage_new<Counter>(2));
  EXPECT_FALSE(m_app.manage(std::make_shared<Counter>(3)));
  EXPECT_EQ(m_app.state<Counter>().value, 1);

  // A copy of the handle on another thread finds the same object.
  Counter* seen = nullptr;
  // The handle is copied into the thread's lambda, and the pointer it finds must equal the one
  // found here, so copies reach one shared object.
  std::jthread([copy = m_app, &seen] { seen = &copy.state<Counter>(); }).join();
  EXPECT_EQ(seen, &m_app.state<Counter>());
}

// The exception text gives the full name of the type, including the anonymous namespace it sits
// in.
TEST_F(ShellTest, MissingStateNamesTheType) {
  try {
    (void)m_app.state<Missing>();
    FAIL() << "no exception";
  } catch (const platform::StateNotManaged& e) {
    EXPECT_STREQ(e.what(),
                 "state() called before manage() for velnar::test::(anonymous "
                 "namespace)::Missing");
  }
  // Where nothing turns it into a reply (here a thread of its own), it ends the process with that
  // message.
  EXPECT_DEATH(std::jthread([copy = m_app] { (void)copy.state<Missing>(); }).join(),
               "state\\(\\) called before manage\\(\\) for");
}

// With no handler set, the shell itself replies with a failure whose JSON text names the command,
// and handled() stays false.
TEST_F(ShellTest, UnknownCommandIsRejectedByTheShellWithItsName) {
  auto unhandled = m_shell->invoke("no_such_thing", "{}");
  ASSERT_TRUE(unhandled->replied());
  EXPECT_FALSE(unhandled->handled());
  EXPECT_FALSE(unhandled->reply()->ok);
  EXPECT_EQ(unhandled->reply()->json, R"("Command no_such_thing not found")");

  // A handler that takes the message answers itself; the shell adds nothing.
  m_shell->set_invoke_handler([](platform::InvokeMessage& message) {
    // Moving the message out takes its resolver with it, so this handler owns the reply. Returning
    // true tells the shell not to add one, which leaves one reply in all.
    platform::InvokeMessage taken = std::move(message);
    taken.resolver.resolve("42");
    return true;
  });
  auto handled = m_shell->invoke("anything", "{}");
  EXPECT_TRUE(handled->handled());
  EXPECT_EQ(handled->reply()->json, "42");
  EXPECT_EQ(handled->reply_count(), 1);
}

// Copies of a resolver share one reply, so after the copy resolves, a reject through the original
// returns false. A resolver destroyed without any answer sends a failure naming its command, which
// makes the second reply.
TEST(InvokeResolverTest, PassesOnTheFirstReplyOnlyAndAnswersWhenDropped) {
  std::vector<platform::InvokeReply> replies;
  auto sink = [&](platform::InvokeReply reply) { replies.push_back(std::move(reply)); };
  {
    platform::InvokeResolver resolver("first_cmd", sink);
    platform::InvokeResolver copy = resolver;
    EXPECT_TRUE(copy.resolve("1"));
    EXPECT_FALSE(resolver.reject_message("late"));
    EXPECT_TRUE(resolver.replied());
  }
  { platform::InvokeResolver forgotten("second_cmd", sink); }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].json, "1");
  EXPECT_FALSE(replies[1].ok);
  EXPECT_EQ(replies[1].json, R"("command second_cmd ended without a reply")");
}

// The handler prevents the close of "main" and hides it, so request_close returns false and the
// window stays but is not visible. "other" closes and is gone from both the shell and the handle.
TEST_F(ShellTest, CloseRequestCanBePrevented) {
  m_shell->add_window("main", true);
  m_shell->add_window("other", true);
  m_shell->set_window_event_handler(
      [](const platform::Window& window, platform::WindowEvent& event) {
        if (event.kind() == platform::WindowEventKind::CloseRequested && window.label() == "main") {
          event.prevent_close();
          (void)window.hide();
        }
      });
  EXPECT_FALSE(m_shell->request_close("main"));
  ASSERT_TRUE(m_shell->window_state("main"));
  EXPECT_FALSE(m_shell->window_state("main")->visible);
  EXPECT_TRUE(m_shell->request_close("other"));
  EXPECT_FALSE(m_shell->window_state("other"));
  EXPECT_FALSE(m_app.window("other"));
}

// The shell records the calls in the order made. Each call returns true while the window exists,
// and the state after them is visible, focused and not minimized.
TEST_F(ShellTest, WindowCallsOnAMissingWindowFail) {
  m_shell->add_window("main");
  auto window = m_app.window("main");
  ASSERT_TRUE(window);
  m_shell->minimize("main");
  EXPECT_TRUE(window->unminimize());
  EXPECT_TRUE(window->show());
  EXPECT_TRUE(window->set_focus());
  EXPECT_EQ(m_shell->window_calls(),
            (std::vector<std::string>{"main:unminimize", "main:show", "main:focus"}));
  auto state = m_shell->window_state("main");
  EXPECT_TRUE(state->visible && state->focused && !state->minimized);

  EXPECT_FALSE(m_app.window("settings"));
  ASSERT_TRUE(m_shell->request_close("main"));
  // The handle taken before the close stays usable as an object, but its calls now fail.
  EXPECT_FALSE(window->show());
}

// emit carries no window label, so it goes to every page, while emit_to carries the label. Each
// payload is stored as JSON text, so a string arrives quoted.
TEST_F(ShellTest, EventsGoToEveryPageOrToOneLabel) {
  m_app.emit("velnar:language", "en");
  m_app.emit_to("main", "velnar:navigate", "/doktor");
  auto events = m_shell->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].window);
  EXPECT_EQ(events[0].name, "velnar:language");
  EXPECT_EQ(events[0].payload, R"("en")");
  EXPECT_EQ(events[1].window, "main");
  EXPECT_EQ(events[1].payload, R"("/doktor")");
}

TEST_F(ShellTest, RunOnMainWaitsForTheMainThread) {
  std::thread::id ran_on;
  std::atomic<bool> done = false;
  platform::ShellResult<int> result = 0;
  // The worker hands a function to the main loop and waits for its result, 7.
  ShellThread worker(*m_shell, [&, copy = m_app] {
    result = copy.run_on_main([&] {
      ran_on = std::this_thread::get_id();
      return 7;
    });
    done = true;
  });
  // pump_until runs the loop on the test thread until the worker sets done. That is why the
  // function must have run on this thread.
  ASSERT_TRUE(m_shell->pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(result, 7);

  // Once the loop has ended, hand-overs fail instead of waiting for ever.
  m_shell->stop();
  // After stop, nothing will run the hand-over, so run_on_main returns a failure instead of
  // blocking the thread.
  std::jthread([&, copy = m_app] { result = copy.run_on_main([] { return 1; }); }).join();
  EXPECT_FALSE(result);
}

// --- tray model

std::vector<std::uint8_t> png_header(std::uint8_t colour_type) {
  // colour_type is the only byte the tests vary, and the tests expect a width and height of 32
  // from the rest.
  std::vector<std::uint8_t> png = {
      0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0,           0, 0, 13, 'I',  'H',  'D',  'R', 0,
      0,    0,   32,  0,   0,    0,    32,   8,    colour_type, 0, 0, 0,  0xde, 0xad, 0xbe, 0xef};
  return png;
}

// Colour type 6 is accepted and 2 is refused. A header cut to 20 bytes is refused too, and a file
// that does not start like a PNG gets the message "not a PNG image".
TEST(ImageTest, AcceptsOnlyEightBitRgbaPng) {
  auto image = platform::Image::from_png(png_header(6));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 32u);
  EXPECT_FALSE(platform::Image::from_png(png_header(2)));  // RGB
  auto truncated = png_header(6);
  truncated.resize(20);
  EXPECT_FALSE(platform::Image::from_png(truncated));
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_EQ(platform::Image::from_png(gif).error().message, "not a PNG image");
}

// Item handles share their state with the menu that holds them. A change made through lang_en or
// autostart shows through menu.find and entries(), and each change counts in tray_changes.
TEST_F(ShellTest, MenuHandlesAreSharedWithTheMenu) {
  auto autostart = m_app.check_item("autostart", "Start at login", true, false);
  auto lang_en = m_app.check_item("lang:en", "English", true, false);
  auto projects =
      m_app.submenu("Projects", true, {m_app.menu_item("projects:none", "None", false)});
  auto menu = m_app.menu({m_app.menu_item("header", "Velnar", false), m_app.separator(), projects,
                          m_app.submenu("Language", true, {lang_en}), autostart});

  ASSERT_TRUE(menu.find("lang:en"));
  EXPECT_EQ(*menu.find("lang:en"), lang_en);
  EXPECT_FALSE(menu.find(""));  // separators and submenus carry no id

  const int before = m_shell->tray_changes();
  ASSERT_TRUE(lang_en.set_checked(true));
  ASSERT_TRUE(autostart.set_text("Autostart"));
  EXPECT_TRUE(menu.find("lang:en")->checked());
  EXPECT_EQ(menu.entries()[4].text(), "Autostart");
  EXPECT_GE(m_shell->tray_changes(), before + 2);

  // set_checked fails on a normal item. set_entries replaces a submenu's entries whole, so the old
  // id is no longer found.
  EXPECT_FALSE(menu.find("header")->set_checked(true));  // not a check item
  ASSERT_TRUE(projects.set_entries({m_app.menu_item("project:1", "shop", true)}));
  EXPECT_FALSE(menu.find("projects:none"));
  EXPECT_EQ(menu.find("project:1")->kind(), MenuItemKind::Normal);
}

TEST_F(ShellTest, TrayIconsAreFoundAndRemovedById) {
  auto left = m_app.menu({m_app.menu_item("open:left", "Open", true)});
  auto right = m_app.menu({m_app.menu_item("quit", "Quit", true)});
  std::vector<std::string> chosen;
  std::vector<platform::ButtonState> seen;
  platform::TrayIconSpec spec;
  spec.id = "velnar-tray";
  spec.icon = *platform::Image::from_png(png_header(6));
  spec.tooltip = "Velnar";
  spec.menu = left;
  spec.on_menu_event = [&](const AppHandle&, const std::string& id) { chosen.push_back(id); };
  // On each press the icon switches to the menu of the button pressed. So a right click opens the
  // right menu, and the click returns that menu.
  spec.on_icon_event = [&](const platform::TrayIcon& icon, const platform::TrayIconEvent& event) {
    seen.push_back(event.state);
    if (event.state == platform::ButtonState::Down) {
      (void)icon.set_menu(event.button == MouseButton::Right ? right : left);
    }
  };
  ASSERT_TRUE(m_app.add_tray_icon(spec));
  EXPECT_FALSE(m_app.add_tray_icon(spec));  // the id is taken

  EXPECT_EQ(m_shell->click_tray_icon("velnar-tray", MouseButton::Right), right);
  EXPECT_EQ(m_shell->click_tray_icon("velnar-tray", MouseButton::Left), left);
  // Two clicks give four events, which means each click reports two button states to the handler.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_TRUE(m_shell->choose_menu_item("velnar-tray", "open:left"));
  // Only ids in the menu opened last can be chosen. After the left click that is left, so quit is
  // refused and only open:left reaches on_menu_event.
  EXPECT_FALSE(m_shell->choose_menu_item("velnar-tray", "quit"));  // not in the open menu
  EXPECT_EQ(chosen, std::vector<std::string>{"open:left"});

  ASSERT_TRUE(m_app.tray_icon_by_id("velnar-tray"));
  ASSERT_TRUE(m_app.tray_icon_by_id("velnar-tray")->set_tooltip("Velnar · working…"));
  EXPECT_EQ(m_app.tray_icon_by_id("velnar-tray")->tooltip(), "Velnar · working…");
  // After removal the id finds nothing, and a second removal returns false.
  EXPECT_TRUE(m_app.remove_tray_icon("velnar-tray"));
  EXPECT_FALSE(m_app.tray_icon_by_id("velnar-tray"));
  EXPECT_FALSE(m_app.remove_tray_icon("velnar-tray"));

  // The shell is told to fail the next add, and the failure's message comes back unchanged.
  m_shell->fail_tray_icon("no notification area");
  auto failed = m_app.add_tray_icon(spec);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no notification area");
}

// A failed open_path is not recorded, so only the URL opened before the failure appears in
// opened().
TEST_F(ShellTest, OpenerDialogsAndAutostartAreRecorded) {
  ASSERT_TRUE(m_app.open_url("http://localhost/"));
  m_shell->fail_opener("no handler");
  EXPECT_EQ(m_app.open_path("/tmp").error().message, "no handler");
  EXPECT_EQ(m_shell->opened(), std::vector<std::string>{"http://localhost/"});

  // With no answer set, the dialog gives nothing. Both dialogs are still recorded, the first as a
  // folder picker and the second with its filter.
  EXPECT_FALSE(m_app.pick_folder());
  m_shell->answer_dialogs("/home/me/dump.sql");
  EXPECT_EQ(m_app.pick_file({{"SQL", {"sql"}}}), std::filesystem::path("/home/me/dump.sql"));
  ASSERT_EQ(m_shell->dialogs().size(), 2u);
  EXPECT_TRUE(m_shell->dialogs()[0].folder);
  EXPECT_EQ(m_shell->dialogs()[1].filters[0].extensions, std::vector<std::string>{"sql"});

  ASSERT_TRUE(m_app.enable_autostart());
  EXPECT_EQ(m_app.autostart_enabled(), true);
  // A failed change leaves autostart_enabled at its earlier value, true.
  m_shell->fail_autostart_change("read-only");
  EXPECT_FALSE(m_app.disable_autostart());
  EXPECT_EQ(m_app.autostart_enabled(), true);

  m_app.exit(0);
  EXPECT_EQ(m_shell->exit_code(), 0);
}

}  // namespace
}  // namespace velnar::test

namespace velnar::platform {
namespace {

// repeated_field returns the first repeated key found anywhere inside the value of the named
// argument, or nullopt. Repeats under another argument are not reported, and a repeated argument
// itself is not reported either, since its last value counts.
TEST(InvokeBody, NotesTheFirstRepeatedFieldUnderEachArgument) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> repeated;
  };
  const Case cases[] = {
      {R"({"settings":{"a":1,"b":2}})", "settings", std::nullopt},
      {R"({"settings":{"a":1,"a":2,"b":1,"b":2}})", "settings", "a"},
      {R"({"r":{"list":[{"x":1},{"x":2}]}})", "r", std::nullopt},  // one key per object
      {R"({"r":{"list":[{"x":1,"x":2}]}})", "r", "x"},
      {R"({"r":{"a":{"k":1},"b":{"k":1}}})", "r", std::nullopt},
      {R"({"a":{"k":1,"k":2},"b":{"k":1}})", "b", std::nullopt},
      {R"({"id":1,"id":2})", "id", std::nullopt},  // a repeated argument: the last one counts
  };
  for (const Case& c : cases) {
    auto body = InvokeBody::parse(c.text);
    ASSERT_TRUE(body.has_value()) << c.text;
    EXPECT_EQ(body->repeated_field(c.key), c.repeated) << c.text;
  }
}

}  // namespace
}  // namespace velnar::platform
