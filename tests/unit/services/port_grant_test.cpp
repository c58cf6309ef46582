// The grant helper's side of low ports: whose request it serves and which file it will give the
// capability to, and how a start asks for it (the elevated run itself is in the integration
// tests).

#include "services/port_grant.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/bytes.hpp"
#include "platform/file_caps.hpp"
#include "tests/support/deb_fixture.hpp"
#include "tests/support/fake_elevation.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

TEST(PortGrant, TheHelpersCommandLine) {
  EXPECT_TRUE(is_port_grant_call(
      std::vector<std::string>{"velnar", "--velnar-port-grant", "/h", "/h/bin/nginx/1/nginx"}));
  EXPECT_FALSE(is_port_grant_call(std::vector<std::string>{"velnar", "--velnar-hosts-helper"}));
  EXPECT_EQ(run_port_grant_helper(std::vector<std::string>{"velnar", "--velnar-port-grant", "/h"},
                                  ::geteuid(), {}),
            kGrantBadRequest);
  EXPECT_EQ(run_port_grant_helper(std::vector<std::string>{"velnar", "--velnar-port-grant", "h",
                                                           "h/bin/nginx/1/nginx"},
                                  ::geteuid(), {}),
            kGrantBadRequest);
}

TEST(PortGrant, OnlyTheUsersOwnNginxOfThatHomeIsGranted) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path binary = home / "bin" / "nginx" / "1.22.1" / "nginx";
  test::write_file(binary, "#!/bin/sh\n");
  fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  test::write_file(dir / "elsewhere" / "nginx", "x");
  const uid_t me = ::geteuid();

  struct Case {
    std::string what;
    fs::path home, binary;
    std::function<void()> setup;
    bool granted;
  };
  const std::vector<Case> cases = {
      {"the home's nginx", home, binary, [] {}, true},
      {"a file outside the home", home, dir / "elsewhere" / "nginx", [] {}, false},
      {"another program", home, home / "bin" / "nginx" / "1.22.1" / "php-cgi",
       [&] { test::write_file(home / "bin" / "nginx" / "1.22.1" / "php-cgi", "x"); }, false},
      {"a folder that is no version", home, home / "bin" / "nginx" / "latest" / "nginx",
       [&] { test::write_file(home / "bin" / "nginx" / "latest" / "nginx", "x"); }, false},
      {"a path with ..", home, home / "bin" / "nginx" / "1.22.1" / ".." / "1.22.1" / "nginx", [] {},
       false},
      {"a link to another program", home, home / "bin" / "nginx" / "2.0" / "nginx",
       [&] {
         fs::create_directories(home / "bin" / "nginx" / "2.0");
         fs::create_symlink(dir / "elsewhere" / "nginx", home / "bin" / "nginx" / "2.0" / "nginx");
       },
       false},
      {"a version folder that is a link", home, home / "bin" / "nginx" / "3.0" / "nginx",
       [&] { fs::create_directory_symlink(dir / "elsewhere", home / "bin" / "nginx" / "3.0"); },
       false},
      {"a file others may write", home, home / "bin" / "nginx" / "4.0" / "nginx",
       [&] {
         test::write_file(home / "bin" / "nginx" / "4.0" / "nginx", "x");
         fs::permissions(home / "bin" / "nginx" / "4.0" / "nginx", fs::perms::group_write,
                         fs::perm_options::add);
       },
       false},
      {"a folder in place of the file", home, home / "bin" / "nginx" / "5.0" / "nginx",
       [&] { fs::create_directories(home / "bin" / "nginx" / "5.0" / "nginx"); }, false},
  };
  for (const Case& c : cases) {
    c.setup();
    const auto opened = open_grant_target(c.home, c.binary, me);
    EXPECT_EQ(opened.has_value(), c.granted) << c.what << (opened ? "" : ": " + opened.error());
  }
  // Somebody else's request for our file.
  EXPECT_FALSE(open_grant_target(home, binary, me + 1)) << "another user's file";
}

// The distribution's nginx package as a fixture: its program at usr/sbin/nginx.
struct DistributionPackage {
  std::string program =
      "\x7f"
      "ELF nginx " +
      std::string(70000, 'n');
  std::string bytes;
  IndexRecord record;
};

DistributionPackage make_package(const fs::path& folder) {
  DistributionPackage p;
  const auto deb = test::make_deb(
      folder / "nginx_1.22.1-9+deb12u12_amd64.deb", "nginx",
      {{"./usr/sbin/nginx", p.program, 0755}, {"./usr/share/doc/nginx/copyright", "c"}});
  p.bytes = test::read_file(deb.path);
  p.record.package = "nginx";
  p.record.version = "1.22.1-9+deb12u12";
  p.record.filename = "pool/main/n/nginx/" + deb.path.filename().string();
  p.record.size = deb.size;
  p.record.sha256 = deb.sha256;
  return p;
}

IndexShow show_records(std::vector<IndexRecord> records) {
  return [records](std::string_view package) -> Result<std::vector<IndexRecord>> {
    EXPECT_EQ(package, "nginx");
    return records;
  };
}

// The package kept beside the binary is the distribution's when the index records it, by size and
// digest, at a version of the binary's folder; its program is what may be granted.
TEST(PortGrant, OnlyAPackageTheIndexRecordsProvesTheProgram) {
  test::TempDir dir;
  const DistributionPackage p = make_package(dir.path());
  IndexRecord other_digest = p.record;
  other_digest.sha256 = std::string(64, '0');
  IndexRecord other_package = p.record;
  other_package.package = "nginx-light";
  std::string changed = p.bytes;
  changed[changed.size() / 2] ^= 0x01;
  const auto without = test::make_deb(dir / "empty.deb", "nginx", {{"./usr/share/x", "x"}});
  IndexRecord without_record = p.record;
  without_record.size = without.size;
  without_record.sha256 = without.sha256;

  struct Case {
    std::string what;
    std::string package;
    std::string version;
    IndexShow show;
    bool proven;
  };
  const std::vector<Case> cases = {
      {"recorded", p.bytes, "1.22.1", show_records({other_digest, p.record}), true},
      {"recorded under another digest", p.bytes, "1.22.1", show_records({other_digest}), false},
      {"another package's record", p.bytes, "1.22.1", show_records({other_package}), false},
      {"one byte changed", changed, "1.22.1", show_records({p.record}), false},
      {"another version's folder", p.bytes, "1.24.0", show_records({p.record}), false},
      {"no program in it", test::read_file(without.path), "1.22.1", show_records({without_record}),
       false},
      {"no index", p.bytes, "1.22.1",
       [](std::string_view) -> Result<std::vector<IndexRecord>> {
         return fail(AppError::not_installed("apt-cache"));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto program = distribution_program(c.package, c.version, c.show);
    ASSERT_EQ(program.has_value(), c.proven) << (program ? "" : program.error());
    if (program) {
      EXPECT_EQ(*program, p.program);
    }
  }
}

// The whole helper as root for root's own home: exactly what setcap would write for
// cap_net_bind_service=+ep, and nothing else; a write takes it away.
TEST(PortGrant, TheHelperGivesTheOneCapabilityAndAWriteTakesItAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting a file capability needs root";
  test::TempDir dir;
  const DistributionPackage p = make_package(dir.path());
  const fs::path binary = dir / "home" / "bin" / "nginx" / "1.22.1" / "nginx";
  test::write_file(binary, p.program);
  fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::vector<std::string> args = {"velnar", "--velnar-port-grant", (dir / "home").string(),
                                         binary.string()};
  // Without the package it came from, nothing proves the program.
  EXPECT_EQ(run_port_grant_helper(args, 0, show_records({p.record})), kGrantRefused);
  test::write_file(binary.parent_path() / "nginx.deb", p.bytes);
  EXPECT_EQ(run_port_grant_helper(args, 0, show_records({})), kGrantRefused);
  EXPECT_FALSE(platform::has_bind_capability(binary));

  ASSERT_EQ(run_port_grant_helper(args, 0, show_records({p.record})), kGrantDone);
  EXPECT_TRUE(platform::has_bind_capability(binary));
  unsigned char raw[64];
  const ssize_t n = ::getxattr(binary.c_str(), "security.capability", raw, sizeof raw);
  ASSERT_EQ(n, 20);
  EXPECT_EQ(platform::hex({raw, 20}), "0100000200040000000000000000000000000000");

  test::write_file(binary, p.program + "x");  // a changed program loses the grant
  EXPECT_FALSE(platform::has_bind_capability(binary));

  // Root asking for a file root does not own.
  test::write_file(binary, p.program);
  ASSERT_EQ(::chown(binary.c_str(), 65534, 65534), 0);
  EXPECT_EQ(run_port_grant_helper(args, 0, show_records({p.record})), kGrantRefused);
  EXPECT_FALSE(platform::has_bind_capability(binary));
}

// Whether the account `uid` (primary group `gid`, no other) may use the file as `mode` says
// (W_OK, X_OK), asked of the kernel in a child that becomes that account.
bool allowed_for(const fs::path& file, uid_t uid, gid_t gid, int mode) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::access(file.c_str(), mode) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The grant on the opened file, the file held still from the reading to the grant: another
// program, a changed byte, a file open for writing and a writer who comes while it is granted are
// refused with the file as it was; a file swapped at its path after the check does not matter,
// the opened one is granted. The granted file is root's: its former owner cannot change it, and
// only that user can run it, not another account, even one of the same primary group.
TEST(PortGrant, TheGrantHoldsTheOpenedFileStill) {
  if (::geteuid() != 0) GTEST_SKIP() << "leases on other users' files and capabilities need root";
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kOther = 65533;
  const std::string program =
      "\x7f"
      "ELF nginx " +
      std::string(70000, 'n');
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));  // the accounts below reach the file
  const fs::path binary = dir / "nginx";
  const fs::path kept = dir / "kept";
  pid_t writer = 0;
  platform::UniqueFd open_for_writing;

  struct Case {
    std::string what;
    std::string content;
    std::function<void()> before;
    std::function<void(const platform::UniqueFd&)> after_check;
    PortGrantExit code;
  };
  std::string changed = program;
  changed[4000] ^= 0x01;
  const std::vector<Case> cases = {
      {"the program", program, {}, {}, kGrantDone},
      {"one byte changed", changed, {}, {}, kGrantRefused},
      {"another program", test::read_file("/bin/true"), {}, {}, kGrantRefused},
      {"open for writing elsewhere",
       program,
       [&] { open_for_writing.reset(::open(binary.c_str(), O_WRONLY | O_CLOEXEC)); },
       {},
       kGrantRefused},
      {"swapped at its path after the check",
       program,
       {},
       [&](const platform::UniqueFd&) {
         fs::create_hard_link(binary, kept);
         test::write_file(dir / "other", test::read_file("/bin/true"));
         fs::rename(dir / "other", binary);
       },
       kGrantDone},
      {"a writer comes while it is granted",
       program,
       {},
       [&](const platform::UniqueFd& file) {
         writer = ::fork();
         if (writer == 0) {
           const int fd = ::open(binary.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the lease
           ::_exit(fd >= 0 ? 0 : 1);
         }
         for (int i = 0; i < 500 && platform::read_lease_unbroken(file); ++i)
           ::usleep(10000);
       },
       kGrantRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(binary);
    fs::remove(kept);
    test::write_file(binary, c.content);
    ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
    ASSERT_EQ(::chown(binary.c_str(), kNobody, kNobody), 0);
    if (c.before) c.before();
    const platform::UniqueFd file(::open(binary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(file);
    const GrantAnswer answer = grant_if_same(file, program, kNobody, c.after_check);
    open_for_writing.reset();
    if (writer > 0) {
      int status = 0;
      ::waitpid(writer, &status, 0);
      writer = 0;
    }
    EXPECT_EQ(answer.code, c.code) << answer.reason;
    struct stat st {};
    ASSERT_EQ(::fstat(file.get(), &st), 0);
    const fs::path opened = fs::exists(kept) ? kept : binary;
    EXPECT_EQ(platform::has_bind_capability(opened), c.code == kGrantDone);
    EXPECT_EQ(st.st_uid, c.code == kGrantDone ? 0u : kNobody);
    EXPECT_EQ(st.st_mode & 07777, c.code == kGrantDone ? 0750u : 0755u);
    EXPECT_EQ(allowed_for(opened, kNobody, kNobody, W_OK), c.code != kGrantDone);
    EXPECT_TRUE(allowed_for(opened, kNobody, kNobody, X_OK));
    EXPECT_EQ(allowed_for(opened, kOther, kNobody, X_OK), c.code != kGrantDone);
    if (opened == kept) {
      EXPECT_FALSE(platform::has_bind_capability(binary));
    }
  }
}

// The start's request: this program as the helper for exactly the home's nginx, and every way it
// can go wrong as an Elevation error that names the port.
TEST(PortGrant, TheRequestStartsThisProgramAsTheHelper) {
  using Failure = platform::ElevationFailure;
  const fs::path home = "/home/u/.velnar";
  const fs::path binary = home / "bin" / "nginx" / "1.22.1" / "nginx";
  struct Case {
    std::string what;
    platform::ElevationResult answer;
    std::optional<std::string> error;  // none: granted
  };
  const std::vector<Case> cases = {
      {"granted", 0u, std::nullopt},
      {"refused by the user", std::unexpected(Failure{Failure::Kind::Refused, 0}),
       "yönetici izni verilmedi"},
      {"no pkexec", std::unexpected(Failure{Failure::Kind::NoPkexec, 0}),
       "yükseltilmiş işlem başlatılamadı (pkexec bulunamadı)"},
      {"refused by the helper", std::uint32_t{kGrantRefused},
       "port 80 için izin verilemedi (yardımcı çıkış kodu 4)"},
      {"killed", 137u, "port 80 için izin verilemedi (yardımcı çıkış kodu 137)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeElevationRunner runner;
    runner.on_run = [&](const auto&) { return c.answer; };
    const Status result =
        request_bind_grant(runner, fs::path("/opt/velnar/velnar"), home, binary, 80);
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].program, "/opt/velnar/velnar");
    EXPECT_EQ(runner.calls()[0].args,
              (std::vector<std::string>{"--velnar-port-grant", home.string(), binary.string()}));
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "elevation");
    EXPECT_EQ(result.error().message(), *c.error);
  }
  // Without its own path the program cannot start itself: nothing is started.
  test::FakeElevationRunner runner;
  const Status unknown = request_bind_grant(
      runner,
      fail(AppError::io(std::make_error_code(std::errc::permission_denied), "/proc/self/exe")),
      home, binary, 80);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "io");
  EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace velnar
