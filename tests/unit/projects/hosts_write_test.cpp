// Writing the hosts file: the backup first, the new text through a temporary that keeps the old
// mode and owner, a failure at any byte leaving the old bytes, and a bind-mounted file rewritten in
// place.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <random>

#include "projects/hosts.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `work` in a forked child and answers its exit code (-1: killed by a signal).
template <class Work>
int in_child(Work work) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WriteHostsFile, BackupOfTheOldTextAndNoneForAnEmptyOne) {
  test::TempDir dir;
  const fs::path hosts = dir / "etc" / "hosts";
  ASSERT_TRUE(write_hosts_file(hosts, "", "first\n"));  // a missing file is created
  EXPECT_EQ(entries(dir / "etc"), std::vector<std::string>{"hosts"});
  ASSERT_TRUE(write_hosts_file(hosts, "first\n", "second\n"));
  EXPECT_EQ(test::read_file(hosts), "second\n");
  EXPECT_EQ(test::read_file(dir / "etc" / "hosts.velnar.bak"), "first\n");
  EXPECT_EQ(entries(dir / "etc"), (std::vector<std::string>{"hosts", "hosts.velnar.bak"}));
}

// Distributions and containers link /etc/hosts: the link stays, the file it leads to is written
// in its own folder. A link that leads nowhere is an error and nothing is written.
TEST(WriteHostsFile, ALinkStaysAndItsTargetIsWritten) {
  test::TempDir dir;
  const fs::path hosts = dir / "etc" / "hosts";
  test::write_file(dir / "run" / "hosts", "old\n");
  fs::create_directories(dir / "etc");
  fs::create_symlink("../run/hosts", hosts);
  ASSERT_TRUE(write_hosts_file(hosts, "old\n", "new\n"));
  ASSERT_TRUE(fs::is_symlink(hosts));
  EXPECT_EQ(fs::read_symlink(hosts), "../run/hosts");
  EXPECT_EQ(test::read_file(dir / "run" / "hosts"), "new\n");
  EXPECT_EQ(entries(dir / "run"), (std::vector<std::string>{"hosts", "hosts.velnar.bak"}));
  EXPECT_EQ(test::read_file(dir / "run" / "hosts.velnar.bak"), "old\n");
  EXPECT_EQ(entries(dir / "etc"), std::vector<std::string>{"hosts"});

  fs::remove(hosts);
  fs::create_symlink("../run/missing", hosts);
  const Status dangling = write_hosts_file(hosts, "", "new\n");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().code(), "io");
  EXPECT_TRUE(fs::is_symlink(hosts));
  EXPECT_EQ(entries(dir / "etc"), std::vector<std::string>{"hosts"});
  EXPECT_EQ(entries(dir / "run"), (std::vector<std::string>{"hosts", "hosts.velnar.bak"}));
}

TEST(WriteHostsFile, KeepsTheModeAndOwnerOfTheFile) {
  test::TempDir dir;
  const fs::path hosts = dir / "hosts";
  test::write_file(hosts, "old\n");
  ASSERT_EQ(::chmod(hosts.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(hosts.c_str(), 4321, 4322), 0);
  }
  ASSERT_TRUE(write_hosts_file(hosts, "old\n", "new\n"));
  struct stat st {};
  ASSERT_EQ(::stat(hosts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(test::read_file(hosts), "new\n");
}

TEST(WriteHostsFile, AFileThatIsAFolderOrAnEmptyPathFails) {
  test::TempDir dir;
  fs::create_directories(dir / "hosts");
  EXPECT_EQ(write_hosts_file(dir / "hosts", "", "x\n").error().code(), "io");
  EXPECT_EQ(write_hosts_file("", "", "x\n").error().code(), "io");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"hosts"});
}

// The write fails at a random byte (the file size limit of a child process): the file keeps its
// bytes and no temporary is left; when it succeeds, the new text stands and the backup holds the
// old one, unless the limit already stopped the backup, which is best effort.
TEST(WriteHostsFile, AFailureAtAnyByteLeavesTheOldBytes) {
  const std::uint32_t seed = std::random_device{}();
  std::printf("write failure seed: %u\n", seed);
  std::mt19937 rng(seed);
  const std::vector<std::string> olds = {"", "127.0.0.1 localhost\n", std::string(3000, 'x') + "\n",
                                         "127.0.0.1 localhost\r\n::1 ip6\r\n# \xC3\xA7ok\r\n"};
  int failures = 0, successes = 0;
  for (int round = 0; round < 120; ++round) {
    test::TempDir dir;
    const fs::path hosts = dir / "hosts";
    const std::string& old_text = olds[rng() % olds.size()];
    if (!old_text.empty()) test::write_file(hosts, old_text);
    std::vector<std::string> names;
    for (int i = static_cast<int>(rng() % 40); i >= 0; --i)
      names.push_back(fmt::format("n{}.test", i));
    const std::string new_text = rebuild_hosts_text(old_text, names);
    const rlim_t limit = rng() % (old_text.size() + new_text.size() + 2);

    const int code = in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);  // the write answers EFBIG instead of ending the process
      const rlimit lim{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
      return write_hosts_file(hosts, old_text, new_text) ? 0 : 1;
    });
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " limit " +
                 std::to_string(limit));
    ASSERT_TRUE(code == 0 || code == 1) << code;
    const auto names_now = entries(dir.path());
    for (const std::string& name : names_now)
      EXPECT_EQ(name.find("tmp-"), std::string::npos) << name;
    if (code == 1) {
      ++failures;
      EXPECT_GT(new_text.size(), limit);
      if (old_text.empty()) {
        EXPECT_FALSE(fs::exists(hosts) && !test::read_file(hosts).empty());
      } else {
        EXPECT_EQ(test::read_file(hosts), old_text);
      }
    } else {
      ++successes;
      EXPECT_EQ(test::read_file(hosts), new_text);
      const fs::path backup = dir / "hosts.velnar.bak";
      if (old_text.empty() || limit < old_text.size()) {
        EXPECT_FALSE(fs::exists(backup));
      } else {
        EXPECT_EQ(test::read_file(backup), old_text);
      }
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

// Writers killed at random moments of their writes: whatever they left, the next write leaves
// nothing but the file and its backup.
TEST(WriteHostsFile, TheNextWriteClearsWhatKilledWritersLeft) {
  test::TempDir dir;
  const fs::path hosts = dir / "hosts";
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i)
    many.push_back(fmt::format("site{}.test", i));
  const std::string big = rebuild_hosts_text("127.0.0.1 localhost\n", many);
  const std::string small = rebuild_hosts_text("127.0.0.1 localhost\n", {"a.test"});
  test::write_file(hosts, small);
  std::mt19937 rng(std::random_device{}());
  for (int kill = 0; kill < 12; ++kill) {
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0;; ++i) {
        const bool even = i % 2 == 0;
        (void)write_hosts_file(hosts, even ? small : big, even ? big : small);
        if (i == 0) (void)!::write(started[1], "x", 1);
      }
    }
    ::close(started[1]);
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    ::close(started[0]);
    ::usleep(static_cast<useconds_t>(rng() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  const std::string now = test::read_file(hosts);
  ASSERT_TRUE(write_hosts_file(hosts, now, now == big ? small : big));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"hosts", "hosts.velnar.bak"}));
}

// A file that is a mount point cannot be renamed over (EBUSY), as a hosts file bind-mounted into a
// container: it is written in place after the backup. The file behind the mount lies on a full
// file system here, so the first, longer text cannot be written and the old text is put back.
TEST(WriteHostsFile, ABindMountedFileIsWrittenInPlaceAndRestoredOnFailure) {
  test::TempDir dir;
  const fs::path small = dir / "small";
  const fs::path source = small / "outside";
  const fs::path hosts = dir / "etc" / "hosts";
  fs::create_directories(small);
  test::write_file(hosts, "");
  const std::string old_text = "127.0.0.1 localhost\n";
  std::vector<std::string> many;
  for (int i = 0; i < 400; ++i)
    many.push_back("site" + std::to_string(i) + ".test");
  const std::string too_long = rebuild_hosts_text(old_text, many);
  const std::string new_text = rebuild_hosts_text(old_text, std::vector<std::string>{"shop.test"});
  ASSERT_GT(too_long.size(), 4096u);

  std::string source_after;
  const int code = in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    // Two pages: the file's and a filler's.
    if (::mount("none", small.c_str(), "tmpfs", 0, "size=8k") != 0) return 77;
    test::write_file(source, old_text);
    test::write_file(small / "filler", std::string(4096, 'f'));
    if (::mount(source.c_str(), hosts.c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
    if (write_hosts_file(hosts, old_text, too_long)) return 10;
    if (test::read_file(hosts) != old_text) return 11;
    if (!write_hosts_file(hosts, old_text, new_text)) return 12;
    if (test::read_file(source) != new_text) return 13;
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "no mount namespace of our own here (unshare or mount refused)";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(test::read_file(dir / "etc" / "hosts.velnar.bak"), old_text);
  EXPECT_EQ(entries(dir / "etc"), (std::vector<std::string>{"hosts", "hosts.velnar.bak"}));
}

TEST(ReadHostsText, MissingIsEmptyOtherFailuresAndBadBytesAreIo) {
  test::TempDir dir;
  EXPECT_EQ(read_hosts_text(dir / "missing").value(), "");
  test::write_file(dir / "bad", "127.0.0.1 a\xFF\n");
  EXPECT_EQ(read_hosts_text(dir / "bad").error().code(), "io");
  fs::create_directories(dir / "folder");
  EXPECT_EQ(read_hosts_text(dir / "folder").error().code(), "io");
  EXPECT_EQ(read_hosts_text("").error().code(), "io");
  test::write_file(dir / "file", "x");
  EXPECT_EQ(read_hosts_text(dir / "file" / "below").error().code(), "io");  // not a folder
}

}  // namespace
}  // namespace velnar
