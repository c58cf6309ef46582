/*
 * Connects the fake shell to the production dispatcher with a real AppState and gives tests ways
 * to call commands and read results back. The CommandTest constructor registers state opened on
 * its temporary folder before any call. call pumps the shell until the reply comes, while
 * call_inline expects the reply to be present as soon as invoke returns.
 */
#include "tests/support/command_fixture.hpp"

#include "app/settings.hpp"
#include "commands/dispatcher.hpp"
#include "tests/support/app_state.hpp"

namespace velnar::test {

void serve_commands(FakeShell& shell, std::shared_ptr<AppState> state) {
  shell.app().manage(std::move(state));
  // Every later invoke on this shell reaches the dispatcher, which works on the state registered
  // just above.
  shell.set_invoke_handler(invoke_handler);
}

platform::InvokeReply reply_of(FakeCall& call) {
  EXPECT_TRUE(call.handled()) << call.command();
  EXPECT_TRUE(call.wait()) << call.command();
  // A missing reply turns into a default reply, so the test keeps running and reports only the
  // failed expectations.
  return call.reply().value_or(platform::InvokeReply{});
}

CommandTest::CommandTest() {
  serve_commands(*m_shell, open_test_state(m_tmp.path()));
}

platform::InvokeReply CommandTest::call(const std::string& command, std::string_view args) {
  return reply_of(*m_shell->invoke(command, args));
}

platform::InvokeReply CommandTest::call_inline(const std::string& command, std::string_view args) {
  auto pending = m_shell->invoke(command, args);
  EXPECT_TRUE(pending->handled()) << command;
  EXPECT_TRUE(pending->replied()) << command;
  return pending->reply().value_or(platform::InvokeReply{});
}

AppState& CommandTest::state() {
  return m_shell->app().state<AppState>();
}

const Paths& CommandTest::paths() {
  return state().paths;
}

std::optional<std::string> CommandTest::setting(std::string_view key) {
  auto db = open_side_connection(paths().db_file);
  // value() turns a failed query into an exception, so a database error stops the test instead of
  // reading as an absent setting.
  return query_setting(db, key).value();
}

}  // namespace velnar::test
