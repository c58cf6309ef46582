// The process runner with real /bin/sh children: the line rules, the three ways of running, and
// the deadline with everything that can keep a run from ending by itself.
#include "tools/runner.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/fake_shell.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs `script` with /bin/sh -c in `cwd` (the root folder by default) and adds nothing to the
// environment.
ToolCommand sh(std::string script, std::filesystem::path cwd = "/") {
  return ToolCommand{"/bin/sh", {"-c", std::move(script)}, std::move(cwd), {}};
}

// Lines sorted per stream, plus `all`, which keeps every line in the order the callback received
// them.
struct Collected {
  std::vector<std::string> out, err, all;
};

Result<std::int32_t> run_collecting(const ToolCommand& command, Collected& lines,
                                    std::chrono::seconds limit = 10s) {
  // The callback gets one call per finished line, tagged with the stream it came from.
  return run_with_deadline(command, limit, [&](Stream stream, std::string_view line) {
    (stream == Stream::Out ? lines.out : lines.err).emplace_back(line);
    lines.all.emplace_back(line);
  });
}

TEST(Runner, LineRules) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> out;
  };
  // Traced from the cases: a bare CR discards what came before it on the line, so
  // "10%\r50%\r100%\r\n" keeps only "100%"; in "x\r\r\n\r\n" the first CRLF ends "x" and the
  // second ends an empty line; an invalid byte and a cut-short sequence each become one U+FFFD; a
  // 20000-byte line arrives whole; and no output gives no lines.
  const std::vector<Case> cases = {
      {"CR LF and LF endings", R"(printf 'a\r\nb\n')", {"a", "b"}},
      {"progress redrawn with CR", R"(printf '10%%\r50%%\r100%%\r\n')", {"100%"}},
      {"last line without LF", R"(printf 'one\ntwo')", {"one", "two"}},
      {"empty lines", R"(printf '\n\nx\n')", {"", "", "x"}},
      {"a run of line endings", R"(printf 'x\r\r\n\r\n')", {"x", ""}},
      {"ill-formed UTF-8", R"(printf 'a\377b\342\202\n\303\244\n')", {"a\uFFFDb\uFFFD", "ä"}},
      {"a line longer than a read",
       "head -c 20000 /dev/zero | tr '\\0' q; echo",
       {std::string(20000, 'q')}},
      {"nothing", "true", {}},
  };
  for (const Case& c : cases) {
    Collected lines;
    const auto code = run_collecting(sh(c.script), lines);
    ASSERT_TRUE(code) << c.name << ": " << code.error().diagnostic();
    // Every case must exit with 0 and write nothing to standard error, so only the splitting of
    // standard output is compared.
    EXPECT_EQ(*code, 0) << c.name;
    EXPECT_EQ(lines.out, c.out) << c.name;
    EXPECT_TRUE(lines.err.empty()) << c.name;
  }
}

TEST(Runner, StreamsFolderEnvironmentAndExitCodes) {
  test::TempDir dir;
  Collected lines;
  // The value with a space arrives as one variable, pwd shows that the run uses the given folder,
  // and `read` gets end of input because no text is given, printing "no-input".
  ToolCommand command = sh(
      "echo \"$VELNAR_T_VALUE\"; pwd; echo oops >&2; read x || echo no-input; exit 3", dir.path());
  command.env = {{"VELNAR_T_VALUE", "a b"}};
  // A nonzero exit code is a value here, not an error.
  ASSERT_EQ(run_collecting(command, lines).value(), 3);
  EXPECT_EQ(lines.out, (std::vector<std::string>{"a b", dir.path().string(), "no-input"}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"oops"}));

  // A child ended by a signal reads as the shell reads it.
  Collected none;
  // The shell kills itself with SIGTERM and the code reads as 128 plus the signal number, as a
  // shell reports it: 128 + 15 = 143 on Linux.
  EXPECT_EQ(run_collecting(sh("kill -TERM $$"), none).value(), 128 + SIGTERM);
}

// A text the caller gives is the child's whole input, never its command line; a text larger than
// a pipe holds by default still arrives whole. Other runs keep reading nothing.
TEST(Runner, AGivenTextIsTheChildsInput) {
  std::vector<std::string> sunk;
  const auto sink = [&](std::string_view line) { sunk.emplace_back(line); };
  const std::string script = "read line && echo got $line; read more || echo end";
  // The first read gets "s3cret" and the second meets end of input, printing "end"; the first sunk
  // line is the command line, and the given text does not appear in it.
  ASSERT_TRUE(run_with_sink(sh(script), 10s, sink, "s3cret\n"));
  EXPECT_EQ(sunk, (std::vector<std::string>{"$ sh -c \"" + script + "\"", "got s3cret", "end"}));

  // 200000 bytes is more than a Linux pipe buffers by default (64 KiB), so the text must keep
  // being written while the child reads for wc to count it all.
  const std::string large(200000, 'x');
  Collected lines;
  const auto counted = run_with_deadline(
      sh("wc -c"), 10s,
      [&](Stream stream, std::string_view line) {
        (stream == Stream::Out ? lines.out : lines.err).emplace_back(line);
      },
      large);
  ASSERT_TRUE(counted) << counted.error().diagnostic();
  EXPECT_EQ(lines.out, std::vector<std::string>{"200000"});
}

TEST(Runner, CaptureAndSinkKeepTheirTails) {
  // Output only on standard error is still the text of a successful capture.
  const auto quiet = run_capture(sh("echo warn >&2; echo out"), 10s);
  ASSERT_TRUE(quiet) << quiet.error().diagnostic();
  // The two streams come from separate pipes, so without a pause the order of "warn" and "out" is
  // not fixed; either order is accepted.
  EXPECT_TRUE(quiet->text == "warn\nout\n" || quiet->text == "out\nwarn\n") << quiet->text;
  EXPECT_EQ(quiet->out, "out\n");
  const auto plain = run_capture(sh("printf 'a\\n\\nb\\n'"), 10s);
  EXPECT_EQ(plain->text, "a\n\nb\n");
  EXPECT_EQ(plain->out, plain->text);
  // Standard output around an error line: the error is in the text only.
  const auto around = run_capture(sh("echo 1; sleep 0.1; echo e >&2; sleep 0.1; echo 2"), 10s);
  EXPECT_EQ(around->text, "1\ne\n2\n");
  EXPECT_EQ(around->out, "1\n2\n");

  // Twenty "line i" lines, each followed by an empty line, make 40 output lines before exit 3.
  const std::string twenty = "for i in $(seq 1 20); do echo \"line $i\"; echo; done; exit 3";
  const auto failed = run_capture(sh(twenty), 10s);
  ASSERT_FALSE(failed);
  const auto* captured = failed.error().get<err::CommandFailed>();
  ASSERT_NE(captured, nullptr) << failed.error().diagnostic();
  EXPECT_EQ(captured->command, "sh -c \"" + twenty + "\"");
  EXPECT_EQ(captured->code, 3);
  EXPECT_TRUE(captured->output.starts_with("line 9\nline 10\n")) << captured->output;
  EXPECT_TRUE(captured->output.ends_with("\nline 20")) << captured->output;

  std::vector<std::string> sunk;
  const auto sink_failed =
      run_with_sink(sh(twenty), 10s, [&](std::string_view line) { sunk.emplace_back(line); });
  ASSERT_FALSE(sink_failed);
  const auto* in_sink = sink_failed.error().get<err::CommandFailed>();
  ASSERT_NE(in_sink, nullptr);
  EXPECT_TRUE(in_sink->output.starts_with("line 11\n")) << in_sink->output;
  // 41 = the command line plus all 40 output lines, including the empty ones.
  ASSERT_EQ(sunk.size(), 41u);
  EXPECT_EQ(sunk[0], "$ sh -c \"" + twenty + "\"");
  EXPECT_EQ(sunk[1], "line 1");
  EXPECT_TRUE(run_with_sink(sh("echo fine"), 10s, [](std::string_view) {}));
}

TEST(Runner, LiveRunSendsTheCommandLineFirstEvenWhenTheStartFails) {
  auto shell = test::FakeShell::create();
  test::TempDir dir;
  // A live run publishes each line as a task-output event tagged with the task id; exit code 1
  // comes back as a value.
  const auto code = run_live(sh("echo hi; exit 1"), shell->app(), "task-1");
  ASSERT_TRUE(code) << code.error().diagnostic();
  EXPECT_EQ(*code, 1);  // not an error here

  const ToolCommand missing{(dir / "no-such-tool").string(), {"--x"}, dir.path(), {}};
  // When the program cannot start, the error still comes back, but the command line has already
  // been published for that task.
  const auto failed = run_live(missing, shell->app(), "task-2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            AppError::internal("no-such-tool --x başlatılamadı: No such file or directory"));

  std::vector<std::string> payloads;
  for (const test::FakeEvent& event : shell->events()) {
    EXPECT_EQ(event.name, "velnar:task-output");
    // No event is aimed at a window, and task-2 published nothing beyond its command line.
    EXPECT_FALSE(event.window);
    payloads.push_back(event.payload);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"({"taskId":"task-1","line":"$ sh -c \"echo hi; exit 1\""})",
                          R"({"taskId":"task-1","line":"hi"})",
                          R"({"taskId":"task-2","line":"$ no-such-tool --x"})",
                      }));
}

// Runs `script` with a limit of 1 s; answers the result and how long the run took.
std::pair<Result<std::int32_t>, Clock::duration> run_limited(const std::string& script,
                                                             const std::filesystem::path& cwd) {
  Collected lines;
  const auto started = Clock::now();
  // The 1 s limit is the only thing that ends these runs; the measured time covers the kill and
  // any cleanup after it.
  auto result = run_collecting(sh(script, cwd), lines, 1s);
  return {std::move(result), Clock::now() - started};
}

int pid_in(const std::filesystem::path& file) {
  // Waits up to 5 s, because a background child writes the file at its own pace; stoi ignores the
  // trailing newline.
  EXPECT_TRUE(test::eventually([&] { return !test::read_file(file).empty(); }, 5s)) << file;
  return std::stoi(test::read_file(file));
}

TEST(Runner, TheDeadlineEndsEveryKindOfRun) {
  struct Case {
    const char* name;
    std::string script;
  };
  // Each case would outlive the limit in its own way: silence, steady output, a grandchild in a
  // session of its own, closed streams, or a grandchild still holding the output pipe after the
  // shell exits with 0.
  const std::vector<Case> cases = {
      {"silent and endless", "sleep 100"},
      {"a line every 100 ms", "while :; do echo tick; sleep 0.1; done"},
      {"grandchild in a session of its own",
       "setsid sh -c 'echo $$ > escaped.pid; exec sleep 100' & sleep 100"},
      // The streams close at once; the deadline must still hold.
      {"closes its output and sleeps", "exec >&- 2>&-; sleep 100"},
      // The child is done, but what it left behind holds the pipe.
      {"grandchild holds the pipe", "sleep 100 & echo $! > escaped.pid; exit 0"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto [result, took] = run_limited(c.script, dir.path());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), AppError::internal("sh -c \"" + c.script + "\" zaman aşımına uğradı"))
        << c.name;
    // Between 1 s and 4 s: the deadline is never cut short and the kill does not hang.
    EXPECT_GE(took, 1s) << c.name;
    EXPECT_LT(took, 4s) << c.name;
    // When a script left a grandchild's pid, that process must end too, within 3 s.
    if (std::filesystem::exists(dir / "escaped.pid")) {
      const int escaped = pid_in(dir / "escaped.pid");
      EXPECT_TRUE(test::eventually([&] { return !test::process_running(escaped); }, 3s))
          << c.name << ": " << escaped;
    }
  }
}

}  // namespace
}  // namespace velnar
