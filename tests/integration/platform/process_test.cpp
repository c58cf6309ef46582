/*
 * Runs real /bin/sh and sleep children through spawn, Child and ProcessWatch to pin down the
 * environment overrides, the working folder, redirects, which descriptors reach a child, start
 * failures, and session, group and signal handling. shell() wraps a script in a SpawnRequest, and
 * run() pipes its standard output, reads it to the end and then waits, so most tests only set
 * request fields before calling it. Children that would outlive a test are killed by group before
 * it returns.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "platform/procfs.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::platform {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Only the program and its arguments are set; every other request field keeps its default, which
// the tests rely on for stdin and stderr going to /dev/null.
SpawnRequest shell(std::string script) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", std::move(script)};
  return request;
}

// Runs to the end and answers standard output and the exit status.
std::pair<std::string, ExitStatus> run(SpawnRequest request) {
  // Any earlier choice for standard output is replaced with a pipe.
  request.out = Redirect::pipe();
  auto child = spawn(request);
  EXPECT_TRUE(child) << child.error().message();
  if (!child) return {};
  // Reading comes before waiting: a child that fills the pipe would block on its write while we
  // waited for it to end.
  std::string out = read_all(child->take_stdout()).value_or("");
  auto status = child->wait();
  EXPECT_TRUE(status);
  // ExitStatus{-1, 0} stands for a failed wait, so a later equality check fails instead of reading
  // an empty optional.
  return {out, status.value_or(ExitStatus{-1, 0})};
}

// Gives the parent, process group and session of a live process, as the kernel records them in
// /proc/<pid>/stat.
std::optional<ProcStat> stat_of(int pid) {
  return parse_proc_stat(test::read_file("/proc/" + std::to_string(pid) + "/stat"));
}

TEST(ProcessTest, OutputEnvironmentFolderAndExitCode) {
  test::TempDir dir;
  test::ScopedEnv removed("VELNAR_T_REMOVED", "x");
  test::ScopedEnv emptied("VELNAR_T_EMPTIED", "x");
  test::ScopedEnv inherited("VELNAR_T_KEPT", "kept");
  SpawnRequest request = shell(
      "echo \"$VELNAR_T_KEPT|${VELNAR_T_REMOVED-unset}|${VELNAR_T_EMPTIED-unset}|$NEW\"; "
      "pwd; cat; echo oops >&2; exit 7");
  request.working_dir = dir.path();
  // nullopt removes an inherited variable and "" keeps it set but empty, so ${VAR-unset} gives
  // "unset" for the first and an empty field for the second; the space in "n 1" survives as one
  // word: "kept|unset||n 1".
  request.env = {{"VELNAR_T_REMOVED", std::nullopt}, {"VELNAR_T_EMPTIED", ""}, {"NEW", "n 1"}};
  const auto [out, status] = run(request);
  // stdin is /dev/null (cat ends at once), stderr went to /dev/null.
  EXPECT_EQ(out, "kept|unset||n 1\n" + dir.path().string() + "\n");
  // Exit code 7 with no signal, because the shell ended through its own exit.
  EXPECT_EQ(status, (ExitStatus{7, 0}));
}

TEST(ProcessTest, WhatTheProgramSetsForItselfReachesChildrenOnlyWhenTheUserHadSetIt) {
  test::ScopedEnv users("VELNAR_T_USERS", "theirs");
  test::ScopedEnv ours("VELNAR_T_OURS", std::nullopt);
  // set_own_environment leaves a variable the user had already set alone (VELNAR_T_USERS stays
  // "theirs") and sets one that was unset (VELNAR_T_OURS becomes "ours").
  set_own_environment("VELNAR_T_USERS", "ours");
  set_own_environment("VELNAR_T_OURS", "ours");
  EXPECT_STREQ(std::getenv("VELNAR_T_USERS"), "theirs");
  EXPECT_STREQ(std::getenv("VELNAR_T_OURS"), "ours");
  const std::string script = "echo \"$VELNAR_T_USERS|${VELNAR_T_OURS-unset}\"";
  // A value the program set for itself is not passed on, so the child sees VELNAR_T_OURS unset
  // while VELNAR_T_USERS still arrives.
  EXPECT_EQ(run(shell(script)).first, "theirs|unset\n");
  // A request may still give it to its child.
  SpawnRequest given = shell(script);
  given.env = {{"VELNAR_T_OURS", "given"}};
  EXPECT_EQ(run(given).first, "theirs|given\n");
}

TEST(ProcessTest, StartFailuresAreErrorsNotExitCodes) {
  test::TempDir dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  SpawnRequest missing;
  missing.program = dir / "missing";
  SpawnRequest plain;
  plain.program = dir / "not-executable";
  SpawnRequest bad_folder = shell("true");
  bad_folder.working_dir = dir / "no-such-folder";
  SpawnRequest bad_log = shell("true");
  bad_log.out = Redirect::append_to(dir / "no-such-folder" / "x.log");
  SpawnRequest bad_name = shell("true");
  bad_name.env = {{"A=B", "c"}};

  // Each failure to start comes back as an error code from spawn, never as a child with an exit
  // status: a missing program, a file without execute permission, a missing working folder, a log
  // in a missing folder, and a variable name containing '='.
  EXPECT_EQ(spawn(missing).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(spawn(plain).error(), std::errc::permission_denied);
  EXPECT_EQ(spawn(bad_folder).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(spawn(bad_log).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(spawn(bad_name).error(), std::errc::invalid_argument);
}

TEST(ProcessTest, OnlyTheStandardDescriptorsReachTheChild) {
  // Opened without close-on-exec, as a careless library might.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are already taken, so a fresh open lands on 3 or above; it stays open while
  // the child starts.
  ASSERT_GE(leaked, 3);
  const auto [out, status] =
      run(shell("for fd in /proc/self/fd/*; do readlink \"$fd\"; done; echo end"));
  ::close(leaked);
  // The shell's own glob opened /proc/self/fd; besides that only 0 (/dev/null), 1 (our pipe) and
  // 2 (/dev/null) may be there.
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  // Lines starting with /proc/ are the glob's own directory descriptor; "end" stops the loop, so
  // only the child's inherited descriptors are counted.
  while (std::getline(lines, line) && line != "end") {
    if (line.starts_with("/proc/")) continue;
    ++count;
  }
  EXPECT_EQ(count, 3) << out;
}

TEST(ProcessTest, FilesAppendOrTruncateAndStderrCanShareStdout) {
  test::TempDir dir;
  const auto log = dir / "tool.log";
  SpawnRequest request = shell("echo a; echo b >&2; echo c");
  request.out = Redirect::append_to(log);
  // same_as_out makes stderr share stdout's file, so "b" lands between "a" and "c"; two runs in
  // append mode leave two copies.
  request.err = Redirect::same_as_out();
  for (int i = 0; i < 2; ++i) {
    auto child = spawn(request);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());
  }
  EXPECT_EQ(test::read_file(log), "a\nb\nc\na\nb\nc\n");

  // Truncate mode empties the log when the child starts, so a single run's three lines remain.
  request.out = Redirect::truncate(log);
  auto child = spawn(request);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(test::read_file(log), "a\nb\nc\n");
}

TEST(ProcessTest, StandardInputCanBeAFileTheCallerOpened) {
  test::TempDir dir;
  test::write_file(dir / "input.sql", "line 1\nline 2\n");
  auto input = open_read(dir / "input.sql");
  ASSERT_TRUE(input);
  // The child reads the file to its end, and still gets no other descriptor of ours.
  SpawnRequest request = shell("cat; ls /proc/self/fd | wc -l");
  request.in = Redirect::descriptor(*input);
  const auto [out, status] = run(request);
  // The listing shows four entries: the three standard ones and the descriptor ls opens on
  // /proc/self/fd; the input file arrives as descriptor 0 and adds nothing.
  EXPECT_EQ(out, "line 1\nline 2\n4\n");  // 0, 1, 2 and the listing's own
  EXPECT_TRUE(status.success());

  // Only the null device or an open descriptor can be an input.
  SpawnRequest piped = shell("true");
  piped.in = Redirect::pipe();
  // A pipe is refused as an input with invalid_argument.
  EXPECT_EQ(spawn(piped).error(), std::errc::invalid_argument);
}

TEST(ProcessTest, OwnSessionDeadlinesAndGroupKill) {
  auto child = spawn(shell("sleep 30 & sleep 30; exit 0"));
  ASSERT_TRUE(child);
  const int pid = child->pid();
  const auto stat = stat_of(pid);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->parent, ::getpid());
  // Group and session ids equal to the child's pid mean spawn put it in a new session of its own,
  // which kill_group relies on.
  EXPECT_EQ(stat->group, pid);
  EXPECT_EQ(stat->session, pid);

  const auto early = child->wait_for(100ms);
  ASSERT_TRUE(early);
  // After 100 ms the shell is still in its foreground sleep, so wait_for succeeds but holds no
  // status.
  EXPECT_EQ(*early, std::nullopt);
  EXPECT_EQ(child->try_wait().value(), std::nullopt);

  child->kill_group();
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // The shell convention adds the signal to 128: 128 + 9 = 137 for SIGKILL.
  EXPECT_EQ(status->shell_code(), 128 + SIGKILL);
  // The background sleep was in the same group, so it dies too.
  EXPECT_TRUE(eventually([&] { return !test::process_group_alive(pid); }));
  // Once the child has been reaped, kill_group sends nothing, so its pid, which may have been
  // reused, is never signalled.
  child->kill_group();  // reaped: no signal goes anywhere
}

TEST(ProcessTest, GroupStaysReachableAfterTheLeaderEnded) {
  // The leader ends at once; what it started lives on in its group.
  auto child = spawn(shell("sleep 30 & exit 3"));
  ASSERT_TRUE(child);
  const int pid = child->pid();
  const auto status = child->wait_for(10s);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, (ExitStatus{3, 0}));
  // The status is kept after the first reap, so try_wait gives it again.
  EXPECT_EQ(child->try_wait().value(), (ExitStatus{3, 0}));  // asking again is fine
  // The background sleep keeps the group alive after the leader has ended.
  EXPECT_TRUE(test::process_group_alive(pid));
  child->kill_group();
  EXPECT_TRUE(eventually([&] { return !test::process_group_alive(pid); }));
  EXPECT_EQ(child->wait().value(), (ExitStatus{3, 0}));
}

TEST(ProcessTest, IgnoredSignalsAreNotInherited) {
  struct sigaction ignore {
  }, old{};
  // SIGTERM is ignored in this process only around the spawn; the child must start with the
  // default disposition, or wait_for would time out.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &old);
  auto child = spawn(shell("exec sleep 30"));
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(child);
  child->signal(SIGTERM);  // posix_spawn returns only after the exec
  const auto status = child->wait_for(10s);
  // Cleans up whether or not SIGTERM ended the child.
  child->kill_group();
  ASSERT_TRUE(status && *status) << "SIGTERM was ignored";
  EXPECT_EQ((*status)->signal, SIGTERM);
}

TEST(ProcessTest, DroppedChildrenAreReaped) {
  const auto gone = [](int pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
  };
  int running_pid = 0;
  int ended_pid = 0;
  {
    auto running = spawn(shell("sleep 0.3"));
    auto ended = spawn(shell("exit 0"));
    ASSERT_TRUE(running && ended);
    running_pid = running->pid();
    ended_pid = ended->pid();
    // A true result means the process has ended and is a zombie until its Child is dropped.
    ASSERT_TRUE(ended->wait_for(10s).value());  // a zombie now, reaped when dropped
    Child moved = std::move(*running);
    // A moved-from Child is no longer valid; the moved-to one still owns the running sleep.
    EXPECT_FALSE(running->valid());
  }
  // Checked without waiting: dropping a Child whose process has ended reaps it at once, while the
  // still-running sleep is only gone once it ends, hence eventually.
  EXPECT_TRUE(gone(ended_pid));
  EXPECT_TRUE(eventually([&] { return gone(running_pid); }));
}

TEST(ProcessTest, AWatchWakesAsItsProcessesEndAndPassesOverOthers) {
  const auto sleeper = [](const char* seconds) {
    SpawnRequest request;
    request.program = "/bin/sleep";
    request.args = {seconds};
    return spawn(request);
  };
  // The brief one ends when the test says so, after the watch was made.
  auto brief = sleeper("30");
  auto long_one = sleeper("30");
  auto other = sleeper("30");
  ASSERT_TRUE(brief && long_one && other);
  const auto exe = [](const Child& child) {
    return std::filesystem::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe");
  };
  // The third is not the program it is said to run: never watched, never signalled.
  const std::vector<ProcessRef> targets = {{brief->pid(), exe(*brief)},
                                           {long_one->pid(), exe(*long_one)},
                                           {other->pid(), "/usr/bin/not-this-program"}};
  ProcessWatch watch(targets);
  EXPECT_EQ(watch.running(), 2u);

  brief->kill_group();
  ASSERT_TRUE(brief->wait());
  // False because long_one still runs when the 500 ms deadline passes.
  EXPECT_FALSE(watch.wait_until_ended(std::chrono::steady_clock::now() + 500ms));
  EXPECT_EQ(watch.running(), 1u);  // the brief one ended meanwhile

  // Returns the number signalled: only long_one, since brief has ended and other was never
  // watched.
  EXPECT_EQ(watch.kill(), 1u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch.wait_until_ended(start + 10s));
  // The wait must end soon after the kill rather than wait for the 10 s deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(long_one->wait().value().signal, SIGKILL);
  // other is untouched by the watch's kill and is killed by group here.
  EXPECT_FALSE(other->try_wait().value());  // still running
  other->kill_group();
}

}  // namespace
}  // namespace velnar::platform
