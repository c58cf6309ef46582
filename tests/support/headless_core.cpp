/*
 * Builds the headless core in start-up order: resolves paths, makes the home folder, opens the
 * database, then a fake shell with window main, the update state and the command dispatcher.
 */
#include "tests/support/headless_core.hpp"

#include "app/paths.hpp"
#include "app/schema.hpp"
#include "desktop/updater.hpp"
#include "tests/support/command_fixture.hpp"

namespace velnar::test {

std::expected<HeadlessCore, std::string> start_headless_core() {
  Paths paths = resolve_paths();
  (void)create_private_folder(paths.home);  // as the program's setup step does
  auto db = open_database(paths);
  // A database failure becomes the error text, and no shell is created.
  if (!db) return std::unexpected(db.error().message());
  HeadlessCore core{FakeShell::create(), build_app_state(std::move(paths), std::move(*db))};
  core.shell->add_window("main");
  (void)platform::AppHandle(core.shell).manage_new<UpdateState>();
  serve_commands(*core.shell, core.state);
  return core;
}

}  // namespace velnar::test
