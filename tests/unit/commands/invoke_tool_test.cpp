/*
 * Runs a small command table of its own through the Dispatcher and the fake shell, and checks what
 * the invoke tool prints to a temporary file. It prints one JSON line per emitted event, per path
 * or address handed to the opener, and per reply, in the order they happen. Calls run one after
 * another. The events and opener lines a command produces are printed before that command's reply.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

// Events before and after work on another thread, then the reply.
std::string emit_twice(const CommandContext& context, const std::string& line) {
  // Both events are emitted before the body returns, so both print ahead of the reply line.
  context.app.emit("velnar:task-output", nlohmann::ordered_json{{"line", line}});
  context.app.emit_to("main", "velnar:navigate", "/");
  return line;
}

Status always_fails() {
  return fail(AppError::busy());
}

// The opener results are discarded, so the call replies ok even if opening fails.
Status open_two(const CommandContext& context) {
  (void)context.app.open_path("/tmp/a folder");
  (void)context.app.open_url("https://shop.test/");
  return ok();
}

// emit_twice takes one argument named "line"; the other two commands take none.
constexpr std::array kTable = {
    command<"emit_twice", RunMode::Async, &emit_twice, "line">(),
    command<"always_fails", RunMode::Sync, &always_fails>(),
    command<"open_two_things", RunMode::Sync, &open_two>(),
};

// Rewinds first, because the file position sits after the text the tool wrote.
std::string read_back(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text += static_cast<char>(c);
  return text;
}

TEST(InvokeToolTest, PrintsRepliesAndEventsInTheOrderTheyHappen) {
  platform::TaskRuntime runtime;
  Dispatcher dispatcher(kTable, runtime);
  auto shell = test::FakeShell::create();
  shell->set_invoke_handler([&](platform::InvokeMessage& m) { return dispatcher.invoke(m); });
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);

  const int status = test::run_invoke_calls(*shell,
                                            {{"emit_twice", R"({"line":"a"})"},
                                             {"always_fails", "{}"},
                                             {"unknown_cmd", "{}"},
                                             {"emit_twice", R"({"line":"b"})"}},
                                            out, std::chrono::seconds(60));
  // Failed and unknown commands still leave the exit status at 0.
  EXPECT_EQ(status, 0);
  const std::string text = read_back(out);
  std::fclose(out);
  // An unknown command's error is a plain string, while a command's own failure keeps the
  // code/detail object.
  EXPECT_EQ(text,
            R"({"event":"velnar:task-output","payload":{"line":"a"}}
{"event":"velnar:navigate","payload":"/"}
{"command":"emit_twice","ok":true,"value":"a"}
{"command":"always_fails","ok":false,"error":{"code":"busy","detail":"başka bir işlem sürüyor"}}
{"command":"unknown_cmd","ok":false,"error":"Command unknown_cmd not found"}
{"event":"velnar:task-output","payload":{"line":"b"}}
{"event":"velnar:navigate","payload":"/"}
{"command":"emit_twice","ok":true,"value":"b"}
)");

  const auto lines = test::parse_invoke_lines(text);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_TRUE(lines[0].event);
  EXPECT_EQ(lines[3].error_code(), "busy");
  EXPECT_EQ(lines[4].text(), "Command unknown_cmd not found");
  // A reply line with ok set to true but no value is rejected with an exception.
  EXPECT_THROW(test::parse_invoke_lines(R"({"command":"x","ok":true})"), std::runtime_error);
}

TEST(InvokeToolTest, PrintsWhatTheOpenerReceivedBeforeTheReply) {
  platform::TaskRuntime runtime;
  Dispatcher dispatcher(kTable, runtime);
  auto shell = test::FakeShell::create();
  shell->set_invoke_handler([&](platform::InvokeMessage& m) { return dispatcher.invoke(m); });
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(
      test::run_invoke_calls(*shell, {{"open_two_things", "{}"}}, out, std::chrono::seconds(60)),
      0);
  const std::string text = read_back(out);
  std::fclose(out);
  // Both opener targets print as "opened" lines before the reply, and an ok() status replies with
  // a null value.
  EXPECT_EQ(text, R"({"opened":"/tmp/a folder"}
{"opened":"https://shop.test/"}
{"command":"open_two_things","ok":true,"value":null}
)");
  test::InvokeOutput parsed;
  parsed.lines = test::parse_invoke_lines(text);
  EXPECT_EQ(parsed.opened(), (std::vector<std::string>{"/tmp/a folder", "https://shop.test/"}));
  ASSERT_EQ(parsed.replies().size(), 1u);
  // The "opened" lines count neither as replies nor as events.
  EXPECT_TRUE(parsed.events().empty());
}

}  // namespace
}  // namespace velnar
