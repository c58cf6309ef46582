#pragma once
// The core as the test programs run it (velnar-invoke, velnar-ui-bridge): the home and data
// folders that VELNAR_HOME and VELNAR_DATA name, the database opened and migrated as at start-up,
// a fake desktop shell with the window main, AppState registered and the production dispatcher
// answering the shell's calls.

#include <expected>
#include <memory>
#include <string>

#include "app/state.hpp"
#include "tests/support/fake_shell.hpp"

namespace velnar::test {

struct HeadlessCore {
  std::shared_ptr<FakeShell> shell;
  std::shared_ptr<AppState> state;
};

// Call it on the thread that is to be the fake shell's main thread. The error says what failed.
std::expected<HeadlessCore, std::string> start_headless_core();

}  // namespace velnar::test
