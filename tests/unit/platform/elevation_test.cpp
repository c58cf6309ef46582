// The way up to administrator rights: the plan, the Windows command line, and the system runner
// against stand-in pkexec scripts.

#include "platform/elevation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::platform {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The user id decides the plan. Id 0 runs the program itself with the arguments unchanged, even
// when pkexec exists. Any other id runs pkexec with the program path put before the arguments.
// With no pkexec path, the plan for a non-root user is Unavailable.
TEST(ElevationPlan, RootStartsDirectlyOthersThroughPkexecOrNotAtAll) {
  const Strings args{"--velnar-hosts-helper", "/data/hosts-request.json"};
  EXPECT_EQ(plan_elevation({0, "/usr/bin/pkexec"}, "/opt/velnar", args),
            (ElevationPlan{ElevationPlan::Kind::Direct, "/opt/velnar", args}));
  EXPECT_EQ(plan_elevation({0, std::nullopt}, "/opt/velnar", args).kind,
            ElevationPlan::Kind::Direct);
  EXPECT_EQ(plan_elevation({1000, "/usr/bin/pkexec"}, "/opt/velnar", args),
            (ElevationPlan{ElevationPlan::Kind::Pkexec,
                           "/usr/bin/pkexec",
                           {"/opt/velnar", "--velnar-hosts-helper", "/data/hosts-request.json"}}));
  EXPECT_EQ(plan_elevation({1000, std::nullopt}, "/opt/velnar", args).kind,
            ElevationPlan::Kind::Unavailable);
}

// Each row turns one argument into its command-line text. Plain arguments pass unchanged, and
// C:\plain\path shows that backslashes alone need no quoting. A space, a quote or an empty
// argument brings surrounding quotes. A quote inside gets a backslash, and backslashes are doubled
// only before a quote, including the closing quote that is added: "C:\My Dir\" ends in two
// backslashes before it.
TEST(WindowsCommandLine, QuotingRows) {
  struct Case {
    std::string arg;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"--velnar-hosts-helper", "--velnar-hosts-helper"},
      {"C:\\Users\\Ada Lovelace\\hosts-request.json",
       "\"C:\\Users\\Ada Lovelace\\hosts-request.json\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\My Dir\\", "\"C:\\My Dir\\\\\""},
      {"", "\"\""},
      {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},  // two backslashes before a quote become five
      {"C:\\plain\\path", "C:\\plain\\path"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows_command_line(Strings{c.arg}), c.expected) << c.arg;
  // Several arguments are joined by one space, and each is quoted or left alone on its own.
  EXPECT_EQ(windows_command_line(Strings{"--velnar-hosts-helper", "C:\\a b\\r.json"}),
            "--velnar-hosts-helper \"C:\\a b\\r.json\"");
  // Two empty arguments must stay two, so each becomes its own pair of quotes.
  EXPECT_EQ(windows_command_line(Strings{"", ""}), "\"\" \"\"");
}

// A stand-in pkexec: records its arguments, then answers as told.
fs::path stand_in(const fs::path& folder, const std::string& name, const std::string& body) {
  // The script prints each argument it got on its own line into <name>.argv next to it, then runs
  // body. Mode 0755 lets the runner start it.
  const fs::path script = folder / name;
  test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                               (folder / (name + ".argv")).string() + "'\n" + body + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(SystemElevationRunner, PkexecOutcomes) {
  test::TempDir dir;
  const Strings args{"--velnar-hosts-helper", dir.path().string() + "/a b.json"};
  struct Case {
    std::string body;
    ElevationResult expected;
  };
  // The script's body decides what the runner sees. With exec "$@" the program runs and its exit
  // code 4 comes back. An exit of 126 is read as a refusal and 127 as pkexec's own failure
  // carrying that code. A kill by signal 9 comes back as the code 137, which is 128 + 9.
  const std::vector<Case> cases = {
      {"exec \"$@\"", ElevationResult(4u)},  // the program's own code
      {"exit 126", std::unexpected(ElevationFailure{ElevationFailure::Kind::Refused, 0})},
      {"exit 127", std::unexpected(ElevationFailure{ElevationFailure::Kind::PkexecFailed, 127})},
      {"kill -9 $$", ElevationResult(137u)},
  };
  // The program always exits 4, so a code that passed through can be told apart from pkexec's own
  // codes.
  const fs::path program = dir / "helper";
  test::write_file(program, "#!/bin/sh\nexit 4\n");
  ::chmod(program.c_str(), 0755);
  for (const Case& c : cases) {
    // The script is rewritten for each case, so the argv file holds only this run's arguments.
    const fs::path pkexec = stand_in(dir.path(), "pkexec", c.body);
    SystemElevationRunner runner({1000, pkexec});
    EXPECT_EQ(runner.run(program, args), c.expected) << c.body;
    // The program path comes first, and "a b.json" arrives as one argument with its space kept.
    EXPECT_EQ(test::read_file(dir / "pkexec.argv"),
              program.string() + "\n--velnar-hosts-helper\n" + args[1] + "\n");
  }
}

TEST(SystemElevationRunner, StartFailuresAndNoPkexec) {
  test::TempDir dir;
  const fs::path not_executable = dir / "pkexec";
  // The file exists but has no execute bits, so starting it fails with EACCES instead of giving an
  // exit code.
  test::write_file(not_executable, "#!/bin/sh\n");
  ::chmod(not_executable.c_str(), 0644);
  EXPECT_EQ(SystemElevationRunner({1000, not_executable}).run("/bin/true", {}),
            std::unexpected(ElevationFailure{ElevationFailure::Kind::StartFailed, EACCES}));
  EXPECT_EQ(SystemElevationRunner({1000, std::nullopt}).run("/bin/true", {}),
            std::unexpected(ElevationFailure{ElevationFailure::Kind::NoPkexec, 0}));
  // As root the program itself starts: a missing one is a start failure, never an exit code.
  EXPECT_EQ(SystemElevationRunner({0, std::nullopt}).run(dir / "missing", {}),
            std::unexpected(ElevationFailure{ElevationFailure::Kind::StartFailed, ENOENT}));
  // As root the program's own exit code 3 comes back with no pkexec involved.
  EXPECT_EQ(SystemElevationRunner({0, std::nullopt}).run("/bin/sh", {"-c", "exit 3"}),
            ElevationResult(3u));
}

// The runner waits only 200 ms for a program that sleeps 1 s. run must return TimedOut well before
// the sleep ends, the file must not exist yet, and it must appear later, which shows the program
// was left running rather than killed.
TEST(SystemElevationRunner, AProgramPastTheWaitIsLeftToFinish) {
  test::TempDir dir;
  const fs::path done = dir / "done";
  SystemElevationRunner runner({0, std::nullopt}, std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "sleep 1; echo finished > '" + done.string() + "'"}),
            std::unexpected(ElevationFailure{ElevationFailure::Kind::TimedOut, 0}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_FALSE(fs::exists(done));
  EXPECT_TRUE(test::eventually([&] { return fs::exists(done); }));
}

}  // namespace
}  // namespace velnar::platform
