// Self-update of the installed program, end to end: this build placed by the install step
// (scripts/install) into a temporary prefix and started through its launcher, under a virtual
// display and a private D-Bus session where this test is the tray host; then updated twice from
// a signed loopback feed. Each package holds the program as the install step placed it (stripped),
// so every version runs from its own folder.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "platform/process.hpp"
#include "tests/desktop/program_session.hpp"
#include "tests/desktop/tray_host.hpp"
#include "tests/desktop/x_display.hpp"
#include "tests/support/install_step.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/update_fixture.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test::page_call;
using test::read_text;
using test::Session;
using test::wait_until;

// The desktop entry as the desktop reads it (GLib refuses an entry that does not parse or whose
// TryExec is no program); its executable, or none.
std::optional<fs::path> desktop_entry_executable(const fs::path& entry) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) return std::nullopt;
  const char* executable = g_app_info_get_executable(G_APP_INFO(info));
  std::optional<fs::path> found;
  if (executable != nullptr) found = executable;
  g_object_unref(info);
  return found;
}

TEST(InstalledProgram, UpdatesItselfTwiceKeepingTheVersionBeforeAndItsDesktopEntry) {
  test::TrayHost host;
  test::XDisplay display;
  Session session(false);
  const fs::path prefix = session.root / "prefix";
  const auto installed = test::run_install_step(prefix);
  ASSERT_EQ(installed.code, 0) << installed.output;
  const fs::path root = fs::canonical(prefix / "lib" / "velnar");
  const fs::path entry = prefix / "share" / "applications" / "velnar.desktop";
  const std::string program_bytes = read_text(root / "versions/0.2.0/bin/velnar");
  test::UpdateFeed feed(session.root / "feed", /*layout=*/false);

  platform::Child first = session.launch_program(
      prefix / "bin" / "velnar", {{"VELNAR_TEST_UPDATER", feed.config_file().string()}});
  auto dump_output = [&] { return read_text(session.output); };
  // Each version serves the page control on the same socket once it has started.
  const auto page = [&](const std::string& script) { return page_call(session.control, script); };
  const auto ready = [&] { return test::page_ready(session.control); };
  const auto version_running = [&](const std::string& version) {
    const auto pids = test::processes_running(root / "versions" / version / "bin" / "velnar");
    return pids.size() == 1 ? pids[0] : 0;
  };
  const auto update_to = [&](const std::string& version) {
    feed.offer(version, program_bytes, std::nullopt);
    const json reply = page(R"js(
      await __VELNAR__.invoke('check_update', {});
      __VELNAR__.invoke('install_update', {}).catch(() => {});
      return true;)js");
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  };
  const auto shows_a_window = [&](int pid) {
    return wait_until([&] {
      for (auto window : display.windows_of(pid))
        if (display.viewable(window)) return true;
      return false;
    });
  };

  // Version A, as installed, started by the launcher.
  ASSERT_TRUE(ready()) << dump_output();
  ASSERT_EQ(version_running("0.2.0"), first.pid());
  ASSERT_TRUE(host.wait_for_item(first.pid(), 60s)) << dump_output();

  // A to B: B runs from its own folder and `current` names it; A ended once B had started, and
  // its folder stays to go back to.
  update_to("0.3.0");
  auto ended = first.wait_for(120s);
  ASSERT_TRUE(ended && ended->has_value()) << "A kept running\n" << dump_output();
  EXPECT_EQ((*ended)->shell_code(), 0) << dump_output();
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.3.0");
  int b = 0;
  ASSERT_TRUE(wait_until([&] { return (b = version_running("0.3.0")) != 0; })) << dump_output();
  EXPECT_TRUE(fs::is_regular_file(root / "versions/0.2.0/bin/velnar"));
  ASSERT_TRUE(ready()) << dump_output();
  EXPECT_TRUE(host.wait_for_item(b, 60s)) << dump_output();
  EXPECT_TRUE(shows_a_window(b)) << dump_output();
  // The menu's entry and the launcher still start the version that runs.
  const auto executable = desktop_entry_executable(entry);
  ASSERT_TRUE(executable) << test::read_file(entry);
  EXPECT_EQ(fs::canonical(*executable), root / "versions/0.3.0/bin/velnar");
  EXPECT_EQ(fs::canonical(prefix / "bin" / "velnar"), root / "versions/0.3.0/bin/velnar");

  // B to C: C runs, B's folder stays, A's is removed.
  update_to("0.4.0");
  EXPECT_TRUE(wait_until([&] { return !test::process_running(b); }, 120s)) << "B kept running\n"
                                                                           << dump_output();
  int c = 0;
  ASSERT_TRUE(wait_until([&] { return (c = version_running("0.4.0")) != 0; })) << dump_output();
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.4.0");
  EXPECT_EQ(test::names_in(root / "versions"), (std::set<std::string>{"0.3.0", "0.4.0"}));
  ASSERT_TRUE(ready()) << dump_output();
  EXPECT_TRUE(shows_a_window(c)) << dump_output();
  EXPECT_EQ(
      desktop_entry_executable(entry).transform([](const fs::path& p) { return fs::canonical(p); }),
      root / "versions/0.4.0/bin/velnar");

  // C and everything it started end with the test.
  EXPECT_TRUE(session.end_processes());
}

}  // namespace
}  // namespace velnar
