#pragma once
// The production command table as the interface reaches it: the fake shell hands every call from a
// page to the dispatcher, with a real AppState registered.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/paths.hpp"
#include "app/state.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

// Registers `state` with the shell and hands the shell's calls to the production dispatcher.
void serve_commands(FakeShell& shell, std::shared_ptr<AppState> state);

// The call's reply once it came (pumping the shell meanwhile); an empty reply, and a failure of the
// test, when the call was not taken or no reply came.
platform::InvokeReply reply_of(FakeCall& call);

// A test on the production table with a real database and home on a temporary folder.
class CommandTest : public ::testing::Test {
 protected:
  CommandTest();

  // Calls the command as a page does and waits for its reply.
  platform::InvokeReply call(const std::string& command, std::string_view args);
  // Calls a command that answers before the dispatcher returns (an inline one): the reply is
  // there without pumping the shell.
  platform::InvokeReply call_inline(const std::string& command, std::string_view args);

  AppState& state();
  const Paths& paths();
  // A setting as stored, read on a connection of its own (the state's lock may be out of use).
  std::optional<std::string> setting(std::string_view key);

  TempDir m_tmp;
  std::shared_ptr<FakeShell> m_shell = FakeShell::create();
};

}  // namespace velnar::test
