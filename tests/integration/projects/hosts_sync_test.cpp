// Synchronising the hosts file: the core against a fake runner and against stand-in pkexec and
// helper scripts (every file a temporary one), the helper mode of the real executable, the
// commands through velnar-invoke, and, as root in a mount namespace of our own, the system's
// hosts file itself.

#include "projects/hosts_sync.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/bytes.hpp"
#include "projects/hosts.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/fake_elevation.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using platform::ElevationFailure;

// Tests hosts-file synchronisation at four levels: sync_hosts_with called directly against a hosts
// file in a temporary folder, the real executable's helper mode run through velnar-invoke, the
// command dispatcher end to end, and, as root, the real /etc/hosts. For the first level, elevation
// comes either from a FakeElevationRunner or from shell scripts that play pkexec and the helper.
// The HostsSync fixture writes kLocalhost into its hosts file before each test. Its scripts leave
// their arguments, environment and request bytes in files that the tests read afterwards.
// SystemHosts runs its work in a forked child behind an overlay on /etc, gets a text report back
// over a pipe, and compares SHA-256 digests of /etc/hosts taken before and after.
const std::string kLocalhost = "127.0.0.1 localhost\n";
// The user on whose behalf the elevated helper runs in these tests.
const std::string kNobody = "65534";

// Sets mode 0755 so the runner can start the fixture's scripts as programs; the chmod result is
// not checked.
void make_executable(const fs::path& path) {
  ::chmod(path.c_str(), 0755);
}

// Every path hangs off m_dir, so each test starts with a fresh hosts file, app data folder and
// script folder.
class HostsSync : public ::testing::Test {
 protected:
  fs::path hosts() const { return m_dir / "etc" / "hosts"; }
  fs::path data() const { return m_dir / "appdata"; }
  // The sync writes this file for the helper to read; the tests check whether it is left behind
  // afterwards.
  fs::path request() const { return data() / "hosts-request.json"; }

  // Tests that need a different starting text overwrite this one.
  void SetUp() override { test::write_file(hosts(), kLocalhost); }

  // Passing false in the target pair sends the write through the runner and helper;
  // DirectWriteNeedsNoHelper passes true to write directly. The fake runner never executes the
  // default path, but FakeRunnerCases checks that it reaches the call as the program.
  Result<bool> sync(const Names& names, platform::ElevationRunner& runner,
                    const Result<fs::path>& exe = fs::path("/opt/velnar/velnar")) {
    return sync_hosts_with(names, data(), {hosts(), false}, runner, exe);
  }

  // A stand-in pkexec that records its arguments and then does `body` ("$@" is the program and
  // its arguments).
  fs::path pkexec(const std::string& body) {
    // The script rewrites pkexec.argv on every run, one argument per line, so the file always
    // holds the last call. The body then either execs the helper under `env -i` with only
    // PKEXEC_UID=1000 set, or exits with a code of its own.
    const fs::path script = m_dir / "bin" / "pkexec";
    test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                 (m_dir / "pkexec.argv").string() + "'\n" + body + "\n");
    make_executable(script);
    return script;
  }
  // A stand-in for the elevated helper: keeps its environment and the request's bytes, then does
  // `body`. It writes only the temporary hosts file, whatever its environment says.
  fs::path helper(const std::string& body) {
    // `$2` is the request path, because `$1` is the --velnar-hosts-helper flag that the sync puts
    // first.
    const fs::path script = m_dir / "bin" / "helper";
    test::write_file(script, "#!/bin/sh\n/usr/bin/env > '" + (m_dir / "helper.env").string() +
                                 "'\n/bin/cat \"$2\" > '" + (m_dir / "helper.request").string() +
                                 "'\n" + body + "\n");
    make_executable(script);
    return script;
  }
  // A shell command that writes `text` over the hosts file.
  std::string write_hosts(const std::string& text) {
    // Each call gets its own numbered source file, so several write_hosts commands in one test
    // cannot overwrite each other's text.
    const fs::path source = m_dir / ("wanted-" + std::to_string(m_sources++));
    test::write_file(source, text);
    return "/bin/cat '" + source.string() + "' > '" + hosts().string() + "'";
  }

  test::TempDir m_dir;
  int m_sources = 0;
};

TEST_F(HostsSync, ThroughStandInPkexecAndHelper) {
  const Names names{"shop.test", "blog.test"};
  const std::string wanted = rebuild_hosts_text(kLocalhost, names);
  // Each row pairs a pkexec behaviour and a helper behaviour with the expected result, request
  // file and hosts text.
  struct Case {
    std::string name;
    std::string pkexec_body;
    std::string helper_body;
    std::optional<std::string> error;  // none: true
    bool request_left;
    std::string hosts_after;
  };
  // Exits 126 and 127 come from pkexec itself, so the helper never runs and the request stays. The
  // helper's own failures remove the request: exit 4, and a kill -9 that shows up as 128 + 9 =
  // 137. In the last row the helper exits 0 without writing, and the sync sees on reading back
  // that the text did not change.
  const std::vector<Case> cases = {
      {"written", "exec /usr/bin/env -i PKEXEC_UID=1000 \"$@\"", write_hosts(wanted), std::nullopt,
       false, wanted},
      {"refused", "exit 126", "", "yönetici izni verilmedi", true, kLocalhost},
      {"not authorised", "exit 127", "", "yükseltilmiş işlem başlatılamadı (pkexec çıkış kodu 127)",
       true, kLocalhost},
      {"bad name", "exec /usr/bin/env -i PKEXEC_UID=1000 \"$@\"", "exit 4",
       "hosts dosyası yazılamadı (yardımcı çıkış kodu 4)", false, kLocalhost},
      {"killed", "exec /usr/bin/env -i PKEXEC_UID=1000 \"$@\"", "kill -9 $$",
       "hosts dosyası yazılamadı (yardımcı çıkış kodu 137)", false, kLocalhost},
      {"written, then restored by someone else", "exec /usr/bin/env -i PKEXEC_UID=1000 \"$@\"",
       "exit 0", "hosts dosyası güncellenmedi; bir güvenlik yazılımı engelliyor olabilir", false,
       kLocalhost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset is needed because each case's hosts text and request file would otherwise carry
    // into the next case.
    test::write_file(hosts(), kLocalhost);
    fs::remove(request());
    // A fresh pkexec script is written for every case, and the runner calls it as uid 1000.
    platform::SystemElevationRunner runner({1000, pkexec(c.pkexec_body)});
    const fs::path program = helper(c.helper_body);
    const auto result = sync(names, runner, program);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code(), "elevation");
      EXPECT_EQ(result.error().message(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_TRUE(*result);
    }
    // The request disappears once the helper has run, and stays when pkexec refused or could not
    // start.
    EXPECT_EQ(fs::exists(request()), c.request_left);
    if (c.request_left) {
      EXPECT_EQ(test::read_file(request()), R"(["shop.test","blog.test"])");
    }
    EXPECT_EQ(test::read_file(hosts()), c.hosts_after);
    // pkexec must receive exactly three arguments: the helper program, the flag and the request
    // path.
    EXPECT_EQ(test::read_file(m_dir / "pkexec.argv"),
              program.string() + "\n--velnar-hosts-helper\n" + request().string() + "\n");
  }
  // What the helper got: the request's exact bytes, and pkexec's cleared environment.
  EXPECT_EQ(test::read_file(m_dir / "helper.request"), R"(["shop.test","blog.test"])");
  // These files hold what the last case that ran the helper left, because the pkexec cases never
  // start it.
  const std::string env = test::read_file(m_dir / "helper.env");
  EXPECT_NE(env.find("PKEXEC_UID=1000"), std::string::npos);
  // `env -i` in the pkexec body keeps the test process's override away from the helper.
  EXPECT_EQ(env.find("VELNAR_HOSTS_FILE"), std::string::npos);
}

TEST_F(HostsSync, AHelperPastTheWaitIsNotKilled) {
  const Names names{"shop.test"};
  const std::string wanted = rebuild_hosts_text(kLocalhost, names);
  // The runner waits only 300 ms, but the helper sleeps 1 s before writing.
  platform::SystemElevationRunner runner({1000, pkexec("exec \"$@\"")},
                                         std::chrono::milliseconds(300));
  // The sync gives up with an error and leaves the request for the helper, which keeps running and
  // writes the file later.
  const auto result = sync(names, runner, helper("sleep 1\n" + write_hosts(wanted)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "yükseltilmiş işlem zamanında bitmedi");
  EXPECT_TRUE(fs::exists(request()));
  EXPECT_TRUE(test::eventually([&] { return test::read_file(hosts()) == wanted; }));
}

TEST_F(HostsSync, NoPkexecAndACurrentFileNeedNoStart) {
  // A runner with no pkexec path fails before anything is written or started.
  platform::SystemElevationRunner none({1000, std::nullopt});
  const auto missing = sync({"shop.test"}, none);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "yükseltilmiş işlem başlatılamadı (pkexec bulunamadı)");

  // Already current (names in another order, with repeats): nothing written, nothing started.
  test::write_file(hosts(), rebuild_hosts_text(kLocalhost, Names{"a.test", "b.test"}));
  fs::remove(request());
  test::FakeElevationRunner fake;
  // The executable's path is given as a failure, and the call still answers false: the path is
  // only resolved when a write is needed. Names are compared as a set, ignoring order and repeats.
  EXPECT_EQ(sync({"b.test", "a.test", "b.test"}, fake, fail(AppError::io_text("no exe"))), false);
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_FALSE(fs::exists(request()));
}

TEST_F(HostsSync, FakeRunnerCases) {
  test::FakeElevationRunner fake;
  std::string seen_request;
  // args[1] is the request path. Rebuilding with no names strips the managed block, as the real
  // helper would for "[]".
  fake.on_run = [&](const test::FakeElevationRunner::Call& call) -> platform::ElevationResult {
    seen_request = test::read_file(call.args.at(1));
    test::write_file(hosts(), rebuild_hosts_text(test::read_file(hosts()), Names{}));
    return 0u;
  };
  // An empty list removes the block; the request is "[]".
  test::write_file(hosts(), rebuild_hosts_text(kLocalhost, Names{"old.test"}));
  EXPECT_EQ(sync({}, fake), true);
  EXPECT_EQ(seen_request, "[]");
  EXPECT_EQ(test::read_file(hosts()), kLocalhost);
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0].program, "/opt/velnar/velnar");
  EXPECT_FALSE(fs::exists(request()));

  // An exit code past the signed range is shown unsigned.
  fake.on_run = [](const auto&) -> platform::ElevationResult { return 0xC0000005u; };
  auto crashed = sync({"shop.test"}, fake);
  EXPECT_EQ(crashed.error().message(), "hosts dosyası yazılamadı (yardımcı çıkış kodu 3221225477)");

  // The executable's path is needed now: its failure is the sync's.
  auto no_exe = sync({"shop.test"}, fake, fail(AppError::io_text("no exe")));
  EXPECT_EQ(no_exe.error().code(), "io");
  EXPECT_EQ(fake.calls().size(), 2u);
}

TEST_F(HostsSync, InvalidNamesAndUnreadableFilesStopBeforeAnything) {
  test::FakeElevationRunner fake;
  // These hosts bytes are not valid UTF-8, yet the first call reports invalid_input: the names are
  // checked before the file is read.
  test::write_file(hosts(), "127.0.0.1 bad\xFF\n");
  // Only the first bad name, Bad.test with its capital letter, appears in the message, even though
  // x_y.test follows it.
  const auto invalid = sync({"shop.test", "Bad.test", "x_y.test"}, fake);
  EXPECT_EQ(invalid.error().code(), "invalid_input");
  EXPECT_EQ(invalid.error().message(), "geçersiz istek: geçersiz alan adı: Bad.test");

  const auto unreadable = sync({"shop.test"}, fake);
  EXPECT_EQ(unreadable.error().code(), "io");
  EXPECT_EQ(test::read_file(hosts()), "127.0.0.1 bad\xFF\n");
  EXPECT_TRUE(fake.calls().empty());
  // Neither failure created the app data folder.
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(HostsSync, DirectWriteNeedsNoHelper) {
  test::FakeElevationRunner fake;
  // An empty executable path is enough, because the direct write never needs the helper.
  const auto written = sync_hosts_with({"shop.test"}, data(), {hosts(), true}, fake, fs::path());
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written);
  EXPECT_EQ(test::read_file(hosts()), rebuild_hosts_text(kLocalhost, Names{"shop.test"}));
  // The earlier text is kept next to the hosts file as hosts.velnar.bak.
  EXPECT_EQ(test::read_file(m_dir / "etc" / "hosts.velnar.bak"), kLocalhost);
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_FALSE(fs::exists(data()));
  // The second call finds the file already current and answers false.
  EXPECT_EQ(sync_hosts_with({"shop.test"}, data(), {hosts(), true}, fake, fs::path()), false);
}

TEST_F(HostsSync, ConcurrentSyncsNeverOverlap) {
  test::FakeElevationRunner fake;
  std::atomic<int> active = 0, most = 0;
  // active counts runs in progress and most keeps its peak. The 20 ms sleep widens the window in
  // which two runs could overlap. Since each run reads the file and writes it back, overlapping
  // runs would lose names.
  fake.on_run = [&](const test::FakeElevationRunner::Call& call) -> platform::ElevationResult {
    most = std::max(most.load(), ++active);
    const std::string text = test::read_file(call.args.at(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto names = test::parse_json(text).get<Names>();
    test::write_file(hosts(), rebuild_hosts_text(test::read_file(hosts()), names));
    --active;
    return 0u;
  };
  std::vector<std::jthread> threads;
  std::atomic<int> failures = 0;
  // Six threads each run four syncs, each with its own name, for 6 × 4 = 24 runner calls.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        const auto result = sync({fmt::format("t{}-{}.test", t, i)}, fake);
        if (!result || !*result) ++failures;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // A peak of 1 means the syncs are serialised around the runner call.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fake.calls().size(), 24u);
}

// The helper mode of the real executable (velnar-invoke's entry is the program's), with the hosts
// file chosen through the override.
class HostsHelper : public HostsSync {
 protected:
  // The extra arguments follow the flag, and the hosts file is redirected only through the child's
  // environment.
  int helper_exit(const std::vector<std::string>& extra) {
    std::vector<std::string> argv{test::helper_program("velnar-invoke").string(),
                                  "--velnar-hosts-helper"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::run(argv, {{"VELNAR_HOSTS_FILE", hosts().string()}}).code;
  }
};

// The expected codes are 2 for a missing or non-UTF-8 request, 3 for anything that is not exactly
// a JSON array of strings (including a byte-order mark), 4 for an invalid name, 5 for an unusable
// hosts file, and 0 on success. Trailing whitespace after the array is accepted.
TEST_F(HostsHelper, ExitCodes) {
  const std::string block = rebuild_hosts_text(kLocalhost, Names{"a.test"});
  struct Case {
    std::string name;
    std::optional<std::string> request;  // none: no file
    std::string hosts_before;
    int code;
    std::string hosts_after;
  };
  const std::vector<Case> cases = {
      {"missing request", std::nullopt, kLocalhost, 2, kLocalhost},
      {"request not UTF-8", "[\"a\xFF.test\"]", kLocalhost, 2, kLocalhost},
      {"byte-order mark", "\xEF\xBB\xBF[\"a.test\"]", kLocalhost, 3, kLocalhost},
      {"object", R"({"a":"a.test"})", kLocalhost, 3, kLocalhost},
      {"number", "1", kLocalhost, 3, kLocalhost},
      {"null", "null", kLocalhost, 3, kLocalhost},
      {"number among strings", R"(["a.test",1])", kLocalhost, 3, kLocalhost},
      {"text after the array", R"(["a.test"] x)", kLocalhost, 3, kLocalhost},
      {"malformed", R"(["a.test")", kLocalhost, 3, kLocalhost},
      {"one invalid name", R"(["a.test","B.test"])", kLocalhost, 4, kLocalhost},
      {"blank lines after the array", "[\"a.test\"]\r\n\n \t", kLocalhost, 0, block},
      {"already current", R"(["a.test"])", block, 0, block},
      {"empty array removes the block", "[]", block, 0, kLocalhost},
      {"hosts not UTF-8", R"(["a.test"])", "127.0.0.1 x\xFE\n", 5, "127.0.0.1 x\xFE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing etc clears any backup from the previous case, so the no-backup check below concerns
    // only this run.
    fs::remove_all(m_dir / "etc");
    fs::remove(request());
    test::write_file(hosts(), c.hosts_before);
    if (c.request) test::write_file(request(), *c.request);
    const auto before = fs::last_write_time(hosts());
    // The arguments after the request path do not change any expected code.
    EXPECT_EQ(helper_exit({request().string(), "ignored", "extra"}), c.code);
    EXPECT_EQ(test::read_file(hosts()), c.hosts_after);
    // Unchanged text must also mean no write at all: the same modification time and no backup.
    if (c.hosts_after == c.hosts_before) {
      EXPECT_EQ(fs::last_write_time(hosts()), before);
      EXPECT_FALSE(fs::exists(m_dir / "etc" / "hosts.velnar.bak"));
    }
    if (c.request) {
      EXPECT_EQ(test::read_file(request()), *c.request);  // left as it was
    }
  }
  // With no request path at all the helper exits 2.
  EXPECT_EQ(helper_exit({}), 2);
}

TEST_F(HostsHelper, AMissingHostsFileIsCreatedAFolderIsNotReplaced) {
  test::write_file(request(), R"(["a.test"])");
  fs::remove(hosts());
  EXPECT_EQ(helper_exit({request().string()}), 0);
  // A missing hosts file is built from empty text, and no backup is made because there was nothing
  // to keep.
  EXPECT_EQ(test::read_file(hosts()), rebuild_hosts_text("", Names{"a.test"}));
  EXPECT_FALSE(fs::exists(m_dir / "etc" / "hosts.velnar.bak"));

  fs::remove(hosts());
  fs::create_directories(hosts() / "inside");
  // A folder at the hosts path gives exit 5 and is left in place with its contents.
  EXPECT_EQ(helper_exit({request().string()}), 5);
  EXPECT_TRUE(fs::is_directory(hosts() / "inside"));
}

// The commands through the real dispatcher, the override only in velnar-invoke's environment.
TEST_F(HostsSync, CommandsWithTheOverride) {
  {
    // The inner scope closes the state before velnar-invoke opens it.
    auto state = test::open_test_state(m_dir.path());
    test::add_project(*state, "shop", m_dir / "sites" / "shop" / "public");
    test::add_project(*state, "blog", m_dir / "sites" / "blog" / "public");
  }
  const std::vector<std::pair<std::string, std::string>> env = {
      {"VELNAR_HOSTS_FILE", hosts().string()}};
  // All four commands run in one velnar-invoke process, in the order given.
  const auto out = test::run_velnar_invoke(
      m_dir / "home", data(), {{"hosts_status"}, {"sync_hosts"}, {"sync_hosts"}, {"hosts_status"}},
      env);
  ASSERT_EQ(out.status, 0) << out.stderr_text;
  const auto replies = out.replies();
  ASSERT_EQ(replies.size(), 4u);
  // wanted lists blog.test before shop.test, although shop was added first.
  EXPECT_EQ(test::parse_ordered_json(replies[0].json),
            nlohmann::ordered_json({{"path", hosts().string()},
                                    {"readable", true},
                                    {"present", nlohmann::json::array()},
                                    {"wanted", {"blog.test", "shop.test"}},
                                    {"inSync", false}}));
  EXPECT_EQ(replies[1].text(), "updated");
  EXPECT_EQ(replies[2].text(), "unchanged");
  EXPECT_EQ(test::parse_json(replies[3].json)["inSync"], true);
  EXPECT_EQ(test::read_file(hosts()),
            rebuild_hosts_text(kLocalhost, Names{"blog.test", "shop.test"}));
  // The backup holds the text from before the first sync; the second sync, which was unchanged,
  // made none.
  EXPECT_EQ(test::read_file(m_dir / "etc" / "hosts.velnar.bak"), kLocalhost);
  EXPECT_FALSE(fs::exists(request()));

  // An empty override names no usable file: an error, never the system's file.
  const auto empty = test::run_velnar_invoke(
      m_dir / "home", data(), {{"sync_hosts"}, {"hosts_status"}}, {{"VELNAR_HOSTS_FILE", ""}});
  ASSERT_EQ(empty.replies().size(), 2u);
  EXPECT_EQ(empty.replies()[0].error_code(), "io");
  EXPECT_EQ(test::parse_json(empty.replies()[1].json)["readable"], false);
}

// As root, in a forked child with a mount namespace of its own and an overlay over /etc: the
// system's hosts file, which the parent checks is untouched afterwards.
class SystemHosts : public ::testing::Test {
 protected:
  // Runs `work` in the namespace; answers its report ("" when all went well), or skips.
  template <class Work>
  std::optional<std::string> in_namespace(Work work) {
    // The pipe carries the child's report text back to the parent.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string report;
      // Making / recursively private keeps the overlay mount below from spreading outside this
      // namespace.
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        report = "skip: no mount namespace of our own (" + std::string(std::strerror(errno)) + ")";
      } else {
        // With /etc as the lower layer, every write lands in upper, and the real /etc stays as it
        // was.
        const std::string options = "lowerdir=/etc,upperdir=" + (m_dir / "upper").string() +
                                    ",workdir=" + (m_dir / "work").string();
        if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
          report = "skip: no overlay on /etc (" + std::string(std::strerror(errno)) + ")";
        } else {
          // Only here may programs we start use the system's hosts file.
          ::unsetenv("VELNAR_HOSTS_FILE");
          ::setenv("VELNAR_TEST_SYSTEM_HOSTS", "1", 1);
          // The two variable changes above apply only to this child and the programs it starts.
          report = work();
        }
      }
      // The child always exits 0 through _exit, skipping the test framework's exit handlers. An
      // abnormal end therefore means it crashed.
      [[maybe_unused]] auto n = ::write(fds[1], report.data(), report.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    // The read loop ends at EOF, which comes once the child's write end is closed when it exits.
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
      report.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "the child died";
    // The six-character "skip: " prefix is removed and the reason is kept in m_skip; nullopt tells
    // the caller to skip.
    if (report.starts_with("skip: ")) {
      m_skip = report.substr(6);
      return std::nullopt;
    }
    return report;
  }

  void SetUp() override {
    // The fixture is skipped here for anyone but root, and then m_before stays empty.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    // The helper reads its request as the user who asked (nobody here): the folder is passable.
    fs::permissions(m_dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(m_dir / "upper");
    fs::create_directories(m_dir / "work");
    m_before = platform::sha256_hex(test::read_file("/etc/hosts"));
  }
  void TearDown() override {
    // An empty m_before means SetUp skipped, so there is no digest to compare.
    if (!m_before.empty()) {
      EXPECT_EQ(platform::sha256_hex(test::read_file("/etc/hosts")), m_before);
    }
  }

  std::string invoke() const { return test::helper_program("velnar-invoke").string(); }

  test::TempDir m_dir;
  std::string m_before;
  std::string m_skip;
};

// The macro expects a std::string named report in scope and adds one line to it for each failed
// condition.
#define CHECK_THAT(cond, text) \
  if (!(cond)) report += std::string(text) + "\n"

// What the user who asked may not read, or what is no plain file, is one refusal (2), found at
// once: the helper's own rights never open the request.
TEST_F(SystemHosts, TheHelperReadsTheRequestWithTheCallersRights) {
  // Mode 0600 on a root-owned file keeps uid 65534 from reading it.
  const fs::path root_only = m_dir / "root-only.json";
  test::write_file(root_only, R"(["evil.test"])");
  fs::permissions(root_only, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0666), 0);
  const fs::path request = m_dir / "request.json";
  test::write_file(request, R"(["shop.test"])");
  const auto report = in_namespace([&]() -> std::string {
    std::string report;
    const std::string original = test::read_file("/etc/hosts");
    // Every path here must be refused with 2: a root-only file, a file only its owner can read, a
    // FIFO that would block on open, and an endless device.
    for (const fs::path& path :
         {fs::path("/etc/shadow"), root_only, m_dir / "fifo", fs::path("/dev/zero")}) {
      const auto run =
          test::run({invoke(), "--velnar-hosts-helper", path.string()}, {{"PKEXEC_UID", kNobody}});
      CHECK_THAT(run.code == 2, path.string() + ": exit " + std::to_string(run.code));
    }
    CHECK_THAT(test::read_file("/etc/hosts") == original, "a refused request changed the file");
    // The readable request from the same caller must then succeed and add its block.
    const auto run =
        test::run({invoke(), "--velnar-hosts-helper", request.string()}, {{"PKEXEC_UID", kNobody}});
    CHECK_THAT(run.code == 0, "the caller's request: exit " + std::to_string(run.code));
    CHECK_THAT(test::read_file("/etc/hosts") == rebuild_hosts_text(original, Names{"shop.test"}),
               "the caller's request was not written");
    return report;
  });
  if (!report) GTEST_SKIP() << m_skip;
  EXPECT_EQ(*report, "");
}

TEST_F(SystemHosts, TheElevatedHelperIgnoresADecoyAndABindMountIsWrittenInPlace) {
  const fs::path decoy = m_dir / "decoy";
  const fs::path request = m_dir / "request.json";
  const fs::path outside = m_dir / "bound-hosts";
  test::write_file(decoy, "decoy\n");
  test::write_file(request, R"(["shop.test"])");
  const auto report = in_namespace([&]() -> std::string {
    std::string report;
    const std::string original = test::read_file("/etc/hosts");
    // The helper ignores VELNAR_HOSTS_FILE in this environment and writes /etc/hosts, so the decoy
    // must keep its text.
    const auto run = test::run({invoke(), "--velnar-hosts-helper", request.string()},
                               {{"PKEXEC_UID", kNobody}, {"VELNAR_HOSTS_FILE", decoy.string()}});
    CHECK_THAT(run.code == 0, "helper exit " + std::to_string(run.code) + ": " + run.output);
    CHECK_THAT(test::read_file(decoy) == "decoy\n", "the decoy was written");
    CHECK_THAT(test::read_file("/etc/hosts") == rebuild_hosts_text(original, Names{"shop.test"}),
               "/etc/hosts lacks the block: " + test::read_file("/etc/hosts"));

    test::write_file(outside, kLocalhost);
    // The bind mount puts a file from outside /etc at the hosts path.
    if (::mount(outside.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      return report + "bind mount refused\n";
    }
    // The helper must change the bound file's contents in place rather than put a new file at the
    // path.
    const auto bound =
        test::run({invoke(), "--velnar-hosts-helper", request.string()}, {{"PKEXEC_UID", kNobody}});
    CHECK_THAT(bound.code == 0, "helper exit on the bind mount " + std::to_string(bound.code));
    CHECK_THAT(test::read_file(outside) == rebuild_hosts_text(kLocalhost, Names{"shop.test"}),
               "the bound file was not written in place: " + test::read_file(outside));
    // The backup is made beside /etc/hosts, so it lands in the overlay's upper layer.
    CHECK_THAT(test::read_file("/etc/hosts.velnar.bak") == kLocalhost,
               "no backup of the bound file");
    return report;
  });
  if (!report) GTEST_SKIP() << m_skip;
  EXPECT_EQ(*report, "");
}

TEST_F(SystemHosts, SyncWithoutOverrideWritesTheSystemFileAndResolves) {
  {
    auto state = test::open_test_state(m_dir.path());
    test::add_project(*state, "shop", m_dir / "sites" / "shop" / "public");
  }
  const auto report = in_namespace([&]() -> std::string {
    std::string report;
    // Without an override, the sync inside the namespace writes /etc/hosts as overlaid.
    auto first = test::run_velnar_invoke(m_dir / "home", m_dir / "appdata", {{"sync_hosts"}});
    CHECK_THAT(
        first.replies().size() == 1 && first.replies()[0].ok &&
            first.replies()[0].text() == "updated",
        "first sync: " + (first.replies().empty() ? first.stderr_text : first.replies()[0].json));
    const auto resolved = test::run({"/usr/bin/getent", "hosts", "shop.test"});
    CHECK_THAT(resolved.code == 0 && resolved.output.starts_with("127.0.0.1"),
               "getent: " + resolved.output);
    // A second sync finds the file current and answers unchanged.
    auto second = test::run_velnar_invoke(m_dir / "home", m_dir / "appdata", {{"sync_hosts"}});
    CHECK_THAT(second.replies().size() == 1 && second.replies()[0].ok &&
                   second.replies()[0].text() == "unchanged",
               "second sync: " +
                   (second.replies().empty() ? second.stderr_text : second.replies()[0].json));
    return report;
  });
  if (!report) GTEST_SKIP() << m_skip;
  EXPECT_EQ(*report, "");
}

}  // namespace
}  // namespace velnar
