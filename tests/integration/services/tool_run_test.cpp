/*
 * Checks run_tool_logged and spawn_hidden against real /bin/sh children. A run past its time limit
 * must kill the whole process group and still return what was printed so far. A run's nonzero exit
 * code is not an error, and the log keeps only the newest run. Start failures come back as errors
 * rather than output.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "services/processes.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

using namespace std::chrono_literals;

// The shell writes its PID to group.pid, and the test later treats that PID as the process group
// to check. Standard error must be captured along with standard output, so both "a" and "b" are
// expected despite the 30 s sleep.
TEST(ToolRunTest, PastItsTimeTheWholeGroupIsKilledAndTheOutputReturned) {
  test::TempDir dir;
  const auto logs = dir / "logs" / "deeper";
  const auto started = std::chrono::steady_clock::now();
  const auto text = run_tool_logged(
      "/bin/sh", {"-c", "echo $$ > group.pid; echo a; echo b >&2; sleep 30"}, dir.path(), 1s, logs);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(text) << text.error().diagnostic();
  EXPECT_EQ(*text, "a\nb\n");
  EXPECT_LT(took, 5s);  // it did not wait for the sleep
  const int group = std::stoi(test::read_file(dir / "group.pid"));
  // This polls, because the group's members may outlive the returned call briefly.
  EXPECT_TRUE(test::eventually([&] { return !test::process_group_alive(group); }));
}

// The log folder here is dir itself. Each run overwrites velnar-tool.log, so after two runs it
// holds only "second\n".
TEST(ToolRunTest, LogHoldsTheLatestRunOnly) {
  test::TempDir dir;
  ASSERT_EQ(
      run_tool_logged("/bin/sh", {"-c", "echo first; exit 3"}, dir.path(), 10s, dir.path()).value(),
      "first\n");  // the exit code is not an error
  EXPECT_EQ(run_tool_logged("/bin/sh", {"-c", "echo second"}, dir.path(), 10s, dir.path()).value(),
            "second\n");
  EXPECT_EQ(test::read_file(dir / "velnar-tool.log"), "second\n");
  // Output that is not UTF-8 reads as nothing.
  EXPECT_EQ(
      run_tool_logged("/bin/sh", {"-c", "printf 'a\\377b'"}, dir.path(), 10s, dir.path()).value(),
      "");
}

// The missing program and the log folder under a regular file both fail before anything runs, and
// both report Kind::Io.
TEST(ToolRunTest, StartFailures) {
  test::TempDir dir;
  const auto missing = run_tool_logged(dir / "no-tool", {}, dir.path(), 10s, dir / "logs");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
  test::write_file(dir / "file", "");
  const auto no_folder = run_tool_logged("/bin/true", {}, dir.path(), 10s, dir / "file" / "logs");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind(), AppError::Kind::Io);

  const auto server = spawn_hidden(dir / "nginx", {}, dir.path());
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message(), "nginx: başlatılamadı: No such file or directory");
}

}  // namespace
}  // namespace velnar
