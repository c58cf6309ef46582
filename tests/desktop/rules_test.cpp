// The desktop shell's rules that need no display: the application's origin and navigation lock,
// the bridge's messages, start at login, and the single instance with its private folder and peer
// check.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "app/state.hpp"
#include "commands/dispatcher.hpp"
#include "platform/process.hpp"
#include "shell/gtk/autostart.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/single_instance.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::platform::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each case pairs a menu as WebKit offers it with one flag per entry, and
// kept_context_menu_entries must return exactly that vector. A separator stays only when it sits
// between two kept items, and at most once there. In the link case the copy entry survives, but
// every separator around it goes because no kept item lies on both sides. In the last-but-one case
// the first separator stays because copy and paste are both kept, even though reload between them
// is dropped.
TEST(PageContextMenu, KeepsWhatTextNeedsAndDropsTheBrowsingEntries) {
  using E = ContextMenuEntry;
  // In these cases a true first field is what makes an entry a separator; items built by the
  // lambda below always pass false.
  const E sep{true, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION};
  const auto item = [](WebKitContextMenuAction action) { return E{false, action}; };
  struct Case {
    const char* what;
    std::vector<E> menu;
    std::vector<bool> kept;
  };
  const std::vector<Case> cases = {
      {"the page itself: navigation only, nothing is shown",
       {item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), item(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD),
        item(WEBKIT_CONTEXT_MENU_ACTION_STOP), item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD)},
       {false, false, false, false}},
      {"a text field",
       {item(WEBKIT_CONTEXT_MENU_ACTION_CUT), item(WEBKIT_CONTEXT_MENU_ACTION_COPY),
        item(WEBKIT_CONTEXT_MENU_ACTION_PASTE), item(WEBKIT_CONTEXT_MENU_ACTION_DELETE), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI)},
       {true, true, true, true, true, true, true, true}},
      {"a selection on a link: copy stays, the link's and the inspector's entries go",
       {item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK),
        item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_COPY), sep, sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT), sep},
       {false, false, false, true, false, false, false, false}},
      {"separators only between kept items, once",
       {item(WEBKIT_CONTEXT_MENU_ACTION_COPY), sep, item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_PASTE)},
       {true, true, false, false, true}},
      {"an empty menu", {}, {}},
  };
  // The case description is streamed into the failure message, so a mismatch names which menu
  // broke.
  for (const Case& c : cases)
    EXPECT_EQ(kept_context_menu_entries(c.menu), c.kept) << c.what;
}

// Scheme and host are compared without regard to case, as the upper-case case shows. The host must
// be exactly localhost: a suffix, user info on either side, a port, a single-slash form, another
// scheme and the empty string are all refused.
TEST(PageOrigin, OnlyTheCustomSchemeOnLocalhostIsTheApplications) {
  struct Case {
    std::string uri;
    bool own;
  };
  const std::vector<Case> cases = {
      {"velnar://localhost/index.html", true},
      {"velnar://localhost/", true},
      {"VELNAR://LocalHost/index.html#/projeler", true},
      {"velnar://localhost", true},
      {"velnar://localhost.evil/index.html", false},
      {"velnar://localhost@evil/index.html", false},
      {"velnar://evil@localhost/index.html", false},
      {"velnar://localhost:8080/index.html", false},
      {"velnar:/localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_app_origin(c.uri), c.own) << c.uri;
  // app_url joins a path to the origin with exactly one slash, whether or not the path already
  // starts with one.
  EXPECT_EQ(app_url("index.html"), "velnar://localhost/index.html");
  EXPECT_EQ(app_url("/index.html"), "velnar://localhost/index.html");
}

// The verdict depends on the address and on whether a followed link caused the navigation. The
// application's own origin is allowed either way. A web or mail address opens externally only when
// it comes from a followed link; the same https address without one is refused. File, javascript,
// data and about addresses, another host under the custom scheme, and an https address with no
// host are refused even as links.
TEST(PageOrigin, NavigationStaysHomeAndOnlyFollowedWebLinksLeave) {
  using V = NavigationVerdict;
  struct Case {
    std::string uri;
    bool link;
    V verdict;
  };
  const std::vector<Case> cases = {
      {"velnar://localhost/index.html#/doktor", false, V::Allow},
      {"velnar://localhost/index.html", true, V::Allow},
      {"https://example.invalid/docs", true, V::OpenExternally},
      {"http://localhost:8080/", true, V::OpenExternally},
      {"mailto:someone@example.invalid", true, V::OpenExternally},
      {"https://example.invalid/docs", false, V::Refuse},  // assigned by script, a redirect
      {"file:///etc/passwd", true, V::Refuse},
      {"javascript:alert(1)", true, V::Refuse},
      {"velnar://other/index.html", true, V::Refuse},
      {"https:///no-host", true, V::Refuse},
      {"data:text/html,hi", true, V::Refuse},
      {"about:blank", false, V::Refuse},
  };
  for (const Case& c : cases)
    EXPECT_EQ(navigation_verdict(c.uri, c.link), c.verdict) << c.uri << " link=" << c.link;
}

TEST(PageMessages, CommandsAndOperationsAreReadAndTheRestRefused) {
  // A command message names the command in cmd and carries its arguments as a JSON value in args.
  auto command = parse_page_message(R"({"cmd":"get_project","args":{"id":3}})");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->kind, PageMessage::Kind::Command);
  EXPECT_EQ(command->command, "get_project");
  EXPECT_EQ(command->args.value(), json({{"id", 3}}));
  // Arguments go to the command as sent; a missing object is an empty one.
  EXPECT_EQ(parse_page_message(R"({"cmd":"x","args":[1]})")->args.value(), json({1}));
  EXPECT_EQ(parse_page_message(R"({"cmd":"x"})")->args.value(), json::object());

  // An op value is split at its dot into facility and operation. For the event facility, the event
  // name is read from args.event.
  auto listen = parse_page_message(R"({"op":"event.listen","args":{"event":"velnar:navigate"}})");
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->kind, PageMessage::Kind::Operation);
  EXPECT_EQ(listen->facility, "event");
  EXPECT_EQ(listen->operation, "listen");
  EXPECT_EQ(listen->event, "velnar:navigate");
  auto minimize = parse_page_message(R"({"op":"window.minimize"})");
  ASSERT_TRUE(minimize);
  EXPECT_EQ(minimize->facility, "window");
  EXPECT_EQ(minimize->operation, "minimize");

  // The page's word that its first screen shows its state.
  auto ready = parse_page_message(R"({"ready":true})");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->kind, PageMessage::Kind::Ready);

  // Refused inputs: text that is not JSON, a top-level value that is not an object, an empty
  // object, and ready given as anything but true. Also refused: cmd that is not a string, op
  // without a dot or with an empty side, and event operations with a missing or empty event.
  for (std::string bad :
       {"not json", "[1]", "{}", R"({"ready":false})", R"({"ready":1})", R"({"cmd":7})",
        R"({"op":"minimize"})", R"({"op":".x"})", R"({"op":"window."})", R"({"op":"event.listen"})",
        R"({"op":"event.unlisten","args":{"event":""}})"}) {
    EXPECT_FALSE(parse_page_message(bad)) << bad;
  }
}

// The page's arguments and velnar-invoke's go through one strict parse: what one refuses or notes,
// the other does too.
TEST(PageMessages, ArgumentsAreParsedAsStrictlyAsEveryInvokeBody) {
  // args is spliced verbatim as the page message's args value, and key names the argument that
  // repeated_field is asked about.
  struct Case {
    std::string args;
    std::string key;
    std::optional<std::string> repeated;  // the field the dispatcher refuses as given twice
  };
  // at_bound is 64 opening then 64 closing brackets, and deep wraps it in one more array. The
  // 10000 unclosed brackets are invalid JSON in any case, yet the loop demands the depth message
  // for every refusal, so the depth limit must fire before the parser reaches the end of the text.
  const std::string at_bound = std::string(64, '[') + std::string(64, ']');
  const std::string deep = "[" + at_bound + "]";
  // A duplicate is reported only inside the named argument, including inside arrays of objects. A
  // duplicate at the top level, as with id, yields nullopt, and the same key in two sibling
  // objects is not a repeat.
  const std::vector<Case> cases = {
      {R"({"request":{"root":"/w","root":"/x"}})", "request", "root"},
      {R"({"request":{"list":[{"k":1,"k":2}]}})", "request", "k"},
      {R"({"id":1,"id":2})", "id", std::nullopt},
      {R"({"request":{"a":{"k":1},"b":{"k":1}}})", "request", std::nullopt},
      {at_bound, "", std::nullopt},
      {R"({"request":)" + at_bound + "}", "request", std::nullopt},
      {deep, "", std::nullopt},
      {std::string(10'000, '['), "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto direct = InvokeBody::parse(c.args);
    // The page message wraps the same text one object deeper, yet its outcome must match the
    // direct parse case for case.
    const auto page = parse_page_message(R"({"cmd":"add_project","args":)" + c.args + "}");
    // The text is cut to 80 characters so the 10000-bracket case does not flood the failure
    // output.
    ASSERT_EQ(page.has_value(), direct.has_value()) << c.args.substr(0, 80);
    if (!direct) {
      EXPECT_EQ(direct.error().message, "nested deeper than 64 levels");
      // The page parser prefixes the shared parser's depth message with its own wording, so only
      // the prefix differs between the two.
      EXPECT_EQ(page.error().message, "the message is not JSON: nested deeper than 64 levels");
      continue;
    }
    EXPECT_EQ(page->args.value(), direct->value()) << c.args;
    EXPECT_EQ(page->args.repeated_field(c.key), c.repeated) << c.args;
    EXPECT_EQ(direct->repeated_field(c.key), c.repeated) << c.args;
  }
}

// What the bridge reads goes on to the real dispatcher: a field given twice inside an argument is
// refused there as that argument's error, in the one reply of the call.
TEST(PageMessages, ARepeatedFieldReachesTheDispatcherAndIsRefused) {
  // A fake shell with one window and an application state in a temporary folder, whose invokes go
  // to the real invoke_handler.
  test::TempDir tmp;
  auto shell = test::FakeShell::create();
  shell->add_window("main");
  shell->app().manage(std::shared_ptr<AppState>(test::open_test_state(tmp.path())));
  shell->set_invoke_handler(invoke_handler);
  auto page = parse_page_message(
      R"({"cmd":"set_php_settings","args":{"settings":{"timezone":"UTC","timezone":"Asia/Tokyo"}}})");
  ASSERT_TRUE(page);
  // The parsed arguments are moved into the call whole, so the duplicate recorded by the parse
  // reaches the dispatcher.
  auto call = shell->invoke(page->command, std::move(page->args));
  ASSERT_TRUE(call->wait());
  ASSERT_TRUE(call->reply());
  EXPECT_FALSE(call->reply()->ok);
  // The failed reply is a JSON string naming the argument, the command and the duplicated field.
  EXPECT_EQ(test::parse_json(call->reply()->json),
            "invalid args `settings` for command `set_php_settings`: duplicate field `timezone`");
  // The refusal comes before anything is stored, so the PHP settings key stays unset.
  EXPECT_EQ(get_setting(shell->app().state<AppState>(), settings_key::kPhpSettings), std::nullopt);
}

// reply_envelope puts the reply text under value when ok is true, or under error when it is false.
// Text that is not JSON becomes a failure with a fixed message, even when ok was true.
TEST(PageMessages, RepliesTravelInAnEnvelope) {
  EXPECT_EQ(test::parse_json(reply_envelope(true, R"({"a":[1,2]})")),
            json({{"ok", true}, {"value", {{"a", {1, 2}}}}}));
  EXPECT_EQ(test::parse_json(reply_envelope(false, R"({"code":"busy","detail":"x"})")),
            json({{"ok", false}, {"error", {{"code", "busy"}, {"detail", "x"}}}}));
  EXPECT_EQ(test::parse_json(reply_envelope(true, "null")),
            json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(test::parse_json(reply_envelope(true, "{broken")),
            json({{"ok", false}, {"error", "the reply is not JSON"}}));
}

// An argument without spaces or special characters passes unquoted. A space or a dollar sign puts
// the argument in double quotes, and inside those quotes a dollar sign, a backslash and a double
// quote are escaped with a doubled backslash, so one backslash becomes four. A percent sign is
// doubled whether quoted or not, and an empty argument becomes an empty quoted pair.
TEST(Autostart, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    std::string arg;
    std::string exec;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/velnar", "/usr/bin/velnar"},
      {"--hidden", "--hidden"},
      {"/opt/My Apps/velnar", R"("/opt/My Apps/velnar")"},
      {"/opt/a$b", R"("/opt/a\\$b")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {R"(/opt/"q")", R"("/opt/\\"q\\"")"},
      {"/opt/100%", "/opt/100%%"},
      {"/opt/50% off", R"("/opt/50%% off")"},
      {"", R"("")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktop_exec_argument(c.arg), c.exec) << c.arg;
  // The entry's keys come in a fixed order, and Exec joins the quoted program and its arguments
  // with single spaces.
  EXPECT_EQ(autostart_entry("Velnar", "/opt/My Apps/velnar", {"--hidden"}),
            "[Desktop Entry]\nType=Application\nName=Velnar\n"
            "Exec=\"/opt/My Apps/velnar\" --hidden\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// The entry file is named after the given name with .desktop appended, under an autostart folder
// in the configuration folder.
TEST(Autostart, EntryLocationAndWhatCountsAsOn) {
  test::TempDir dir;
  {
    test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").string());
    EXPECT_EQ(*autostart_file("velnar"), dir / "cfg" / "autostart" / "velnar.desktop");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
    test::ScopedEnv config("XDG_CONFIG_HOME", "relative");
    test::ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(*autostart_file("velnar"), dir / ".config" / "autostart" / "velnar.desktop");
  }
  // The autostart folder is not created here, so write_autostart must create missing parent
  // folders itself.
  const fs::path entry = dir / "autostart" / "velnar.desktop";
  // A missing entry file reads as off.
  EXPECT_EQ(autostart_on(entry), false);
  ASSERT_TRUE(write_autostart(entry, true, "Velnar", "/usr/bin/velnar", {"--hidden"}));
  EXPECT_EQ(autostart_on(entry), true);
  // Rewritten by a desktop's settings to skip it.
  for (std::string skip : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    // Each skip line overwrites the whole entry; the entry still has an Exec line, and it is the
    // skip line alone that turns it off.
    test::write_file(entry,
                     "[Desktop Entry]\nType=Application\nExec=/usr/bin/velnar\n" + skip + "\n");
    EXPECT_EQ(autostart_on(entry), false) << skip;
  }
  ASSERT_TRUE(write_autostart(entry, true, "Velnar", "/usr/bin/velnar", {"--hidden"}));
  ASSERT_TRUE(write_autostart(entry, false, "Velnar", "/usr/bin/velnar", {"--hidden"}));
  // Turning autostart off deletes the file but keeps the folder; fs::is_empty would throw on a
  // missing folder.
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::is_empty(entry.parent_path()));
  // Off when already off is no failure.
  EXPECT_TRUE(write_autostart(entry, false, "Velnar", "/usr/bin/velnar", {"--hidden"}));
}

// After an update the link `current` names the new version: an entry naming the versioned folder
// would keep starting the old one.
TEST(Autostart, AnInstalledProgramStartsThroughTheCurrentLink) {
  // The program sits in a versioned layout, inst/versions/0.2.0/bin/velnar.
  test::TempDir dir;
  const fs::path program = dir / "inst/versions/0.2.0/bin/velnar";
  fs::create_directories(program.parent_path());
  test::write_file(program, "");
  EXPECT_EQ(autostart_program(program), program);  // no `current` link: not an installation
  // The link is relative, inst/current pointing to versions/0.2.0, and the result keeps the
  // bin/velnar tail under current.
  fs::create_directory_symlink("versions/0.2.0", dir / "inst/current");
  EXPECT_EQ(autostart_program(program), dir / "inst/current/bin/velnar");
  const fs::path build_tree = dir / "build/bin/velnar";
  // A path with no versions folder above it is returned unchanged.
  EXPECT_EQ(autostart_program(build_tree), build_tree);
}

// Round trips must preserve an empty argument, bytes that are not UTF-8, a working folder with a
// space, and a launch with no arguments and an empty folder.
TEST(SingleInstance, LaunchesSurviveTheWireUnchanged) {
  const std::vector<LaunchRequest> launches = {
      {{"/usr/bin/velnar"}, "/home/u"},
      {{"/usr/bin/velnar", "--pelmo-action", "project:12", "", "ş ğ \xff\xfe"}, "/tmp/a b"},
      {{}, ""},
  };
  for (const LaunchRequest& launch : launches)
    EXPECT_EQ(decode_launch(encode_launch(launch)), launch);
  // Empty input and a record cut short after an embedded NUL are both refused rather than decoded
  // partly.
  EXPECT_FALSE(decode_launch(""));
  EXPECT_FALSE(decode_launch(std::string("/cwd\0arg", 8)));  // cut off
}

// A missing folder is created as 0700, and an existing 0777 folder is narrowed to 0700. A symlink
// is refused even when it points to a good folder, as is a regular file.
TEST(SingleInstance, PrivateFolderIsCreatedNarrowedOrRefused) {
  test::TempDir dir;
  const fs::path fresh = dir / "fresh";
  ASSERT_TRUE(private_folder(fresh));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path loose = dir / "loose";
  fs::create_directory(loose);
  fs::permissions(loose, fs::perms::all);
  ASSERT_TRUE(private_folder(loose));
  EXPECT_EQ(fs::status(loose).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path link = dir / "link";
  fs::create_directory_symlink(fresh, link);
  EXPECT_FALSE(private_folder(link));
  test::write_file(dir / "file", "x");
  EXPECT_FALSE(private_folder(dir / "file"));
  // Only root can hand a folder to another uid, so the ownership refusal is checked only when
  // running as root.
  if (::geteuid() == 0) {
    const fs::path foreign = dir / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(private_folder(foreign));
  }

  // Under XDG_RUNTIME_DIR the folder is the identifier directly inside it. An identifier that
  // climbs out with a parent step, or an empty one, is refused.
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_EQ(runtime_folder("dev.velnar.app"), dir / "dev.velnar.app");
  EXPECT_FALSE(runtime_folder("../escape"));
  EXPECT_FALSE(runtime_folder(""));
}

// Launches the listener receives, for the tests below.
struct Received {
  // Guards launches, since the sink may be called from a thread other than the test's.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LaunchRequest> launches;

  // The callback captures this, so a Received must outlive any instance it was handed to. The lock
  // is released before notify_all, so woken waiters do not block on it at once.
  std::function<void(LaunchRequest)> sink() {
    return [this](LaunchRequest launch) {
      {
        std::lock_guard lock(mutex);
        launches.push_back(std::move(launch));
      }
      changed.notify_all();
    };
  }
  // Returns a copy taken under the lock, so the test compares a stable vector while the sink may
  // still be pushing.
  std::vector<LaunchRequest> snapshot() {
    std::lock_guard lock(mutex);
    return launches;
  }
};

TEST(SingleInstance, FirstClaimListensLaterClaimsHandOver) {
  test::TempDir dir;
  const fs::path folder = *private_folder(dir / "run");
  const LaunchRequest first{{"velnar"}, "/"};
  const LaunchRequest second{{"velnar", "--pelmo-action", "doctor"}, "/work"};

  // The first claim in an unused folder is not forwarded: this process now holds the instance.
  auto primary = claim_single_instance(folder, first);
  ASSERT_TRUE(primary);
  ASSERT_FALSE(primary->forwarded());
  // Not listening yet (the program is still starting): a later launch waits, then gives up.
  auto early = claim_single_instance(folder, second, std::chrono::milliseconds(300));
  EXPECT_FALSE(early);

  Received received;
  ASSERT_TRUE(primary->instance->start(received.sink()));
  auto later = claim_single_instance(folder, second);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_TRUE(later->forwarded());
  // The snapshot is read without waiting, so the test expects the forwarding claim to return only
  // after the sink has received the launch.
  EXPECT_EQ(received.snapshot(), std::vector<LaunchRequest>{second});

  // Once the running instance ends, the next launch becomes the running one over the old socket.
  primary->instance.reset();
  auto next = claim_single_instance(folder, first);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->forwarded());
}

// Without XDG_RUNTIME_DIR the folder is /tmp/<identifier>-<uid>; when that name is taken by
// another account (or is a link or a file), every start of the user picks the same private folder
// in the user's cache folder instead, and a second start still hands over to the first.
TEST(SingleInstance, ARuntimeNameTakenInTmpGivesWayToTheCacheFolder) {
  test::TempDir dir;
  // The process id keeps concurrent runs from colliding. taken is the /tmp name runtime_folder
  // would pick for this identifier and user.
  const std::string identifier = fmt::format("dev.velnar.test-{}", ::getpid());
  const fs::path taken = fs::path("/tmp") / fmt::format("{}-{}", identifier, ::geteuid());
  const fs::path cache = dir / "cache";
  // Unsetting XDG_RUNTIME_DIR forces the /tmp path, and the cache is redirected into the temporary
  // folder.
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  test::ScopedEnv cache_home("XDG_CACHE_HOME", cache.string());
  struct Case {
    std::string what;
    std::function<void()> take;
  };
  std::vector<Case> cases = {
      {"a link", [&] { fs::create_directory_symlink(dir.path(), taken); }},
      {"a file", [&] { test::write_file(taken, ""); }},
  };
  // Only root can chown the folder to another uid, so that case is added only then.
  if (::geteuid() == 0) {
    cases.push_back({"another account's folder", [&] {
                       fs::create_directory(taken);
                       fs::permissions(taken, fs::perms::all);
                       ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clearing the cache in each case makes each case show that the first call creates the cache
    // folder. The error code absorbs a missing folder.
    fs::remove_all(cache, ec);
    c.take();
    const auto first = runtime_folder(identifier);
    const auto second = runtime_folder(identifier);
    // taken is removed before the asserts, so a failing ASSERT does not leave it in /tmp for later
    // cases or runs.
    fs::remove(taken, ec);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*first, cache / identifier);
    EXPECT_EQ(*second, *first);
    // symlink_status checks the folder itself, not the target of a link, for mode 0700.
    EXPECT_EQ(fs::symlink_status(*first).permissions() & fs::perms::all, fs::perms::owner_all);

    auto primary = claim_single_instance(*first, {{"velnar"}, "/"});
    ASSERT_TRUE(primary);
    ASSERT_FALSE(primary->forwarded());
    Received received;
    ASSERT_TRUE(primary->instance->start(received.sink()));
    const LaunchRequest later{{"velnar", "--hidden"}, "/"};
    auto forwarded = claim_single_instance(*second, later);
    ASSERT_TRUE(forwarded) << forwarded.error().message;
    EXPECT_TRUE(forwarded->forwarded());
    EXPECT_EQ(received.snapshot(), std::vector<LaunchRequest>{later});
  }
  // A name in /tmp that is free is taken as before.
  const auto own = runtime_folder(identifier);
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(*own, taken);
  fs::remove_all(taken);
}

// An update hands the instance to its new program and, when that fails to start, takes it back.
// Who holds it is read from the system's lock table without touching the lock.
TEST(SingleInstance, HandedOverToAnotherProcessAndClaimedBack) {
  test::TempDir dir;
  const fs::path folder = *private_folder(dir / "run");
  auto claim = claim_single_instance(folder, {{"velnar"}, "/"});
  ASSERT_TRUE(claim);
  ASSERT_FALSE(claim->forwarded());
  // Holds for this process, which took the lock in the claim above.
  EXPECT_TRUE(single_instance_held_by(folder, ::getpid()));
  EXPECT_FALSE(reclaim_single_instance(folder));  // never taken twice

  claim->instance.reset();  // handed over: socket removed, lock released
  EXPECT_FALSE(single_instance_held_by(folder, ::getpid()));
  EXPECT_FALSE(fs::exists(folder / "instance.sock"));
  // Another process takes the same lock file through /usr/bin/flock, which keeps it held while
  // sleep 30 runs.
  SpawnRequest holder;
  holder.program = "/usr/bin/flock";
  holder.args = {(folder / "instance.lock").string(), "sleep", "30"};
  auto other = spawn(holder);
  ASSERT_TRUE(other);
  // Polled because the lock is taken some time after spawn returns.
  EXPECT_TRUE(test::eventually([&] { return single_instance_held_by(folder, other->pid()); }));
  EXPECT_FALSE(single_instance_held_by(folder, ::getpid()));
  EXPECT_FALSE(reclaim_single_instance(folder));  // the other process holds it

  // The whole tree is killed so that both flock and its sleep child release the lock.
  kill_process_tree(*other);
  // flock's own child holds the lock too and may still be on its way out when flock is reaped.
  auto again = reclaim_single_instance(folder);
  // The first success is kept, and only failed attempts are retried.
  EXPECT_TRUE(test::eventually([&] {
    if (!again) again = reclaim_single_instance(folder);
    return again.has_value();
  }));
  ASSERT_TRUE(again) << again.error().message;
  Received received;
  // A reclaimed instance must be started before it receives launches, just as after a fresh claim.
  ASSERT_TRUE((*again)->start(received.sink()));
  const LaunchRequest later{{"velnar", "--hidden"}, "/"};
  auto forwarded = claim_single_instance(folder, later);
  ASSERT_TRUE(forwarded) << forwarded.error().message;
  EXPECT_TRUE(forwarded->forwarded());
  EXPECT_EQ(received.snapshot(), std::vector<LaunchRequest>{later});
}

TEST(SingleInstance, PeersOfAnotherUserAreIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A socket in a folder everyone may enter, so only the peer check stands in the way.
  test::TempDir dir;
  // The temporary folder is opened to 0755 so the other uid can reach the socket inside it.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path open_folder = dir / "open";
  fs::create_directory(open_folder);
  fs::permissions(open_folder, fs::perms::all);
  const fs::path socket_path = open_folder / "instance.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf cuts the path to fit sun_path rather than overflowing it.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(socket_path.c_str(), 0777), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // adopt takes over the already bound and listening descriptor together with its path.
  auto instance = SingleInstance::adopt(fd, socket_path);
  Received received;
  ASSERT_TRUE(instance->start(received.sink()));

  // The child drops its group before its user, because after setuid it could no longer change its
  // group; exit 2 means the drop failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto sent =
        send_launch(socket_path, {{"velnar", "--pelmo-action", "x"}, "/"}, std::chrono::seconds(5));
    // 1: connected and turned away; 3: never reached the socket (which would prove nothing).
    if (sent) ::_exit(0);
    ::_exit(sent.error().message.find("did not take") != std::string::npos ? 1 : 3);
  }
  // The parent waits for the child, which must have exited normally with 1.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's launch was taken";

  // The same user is heard on the same socket.
  ASSERT_TRUE(send_launch(socket_path, {{"velnar"}, "/"}, std::chrono::seconds(5)));
  // Only the same user's launch arrived; the other user's launch was never added.
  EXPECT_EQ(received.snapshot(), (std::vector<LaunchRequest>{{{"velnar"}, "/"}}));
}

}  // namespace
}  // namespace velnar::platform::gtk
