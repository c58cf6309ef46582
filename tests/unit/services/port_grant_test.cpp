// The grant helper's side of low ports: whose request it serves and which file it will give the
// capability to, and how a start asks for it (the elevated run itself is in the integration
// tests).

#include "services/port_grant.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/bytes.hpp"
#include "platform/file_caps.hpp"
#include "tests/support/fake_elevation.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

TEST(PortGrant, TheHelpersCommandLine) {
  EXPECT_TRUE(is_port_grant_call(std::vector<std::string>{"velnar", "--velnar-port-grant", "/h",
                                                          "/h/bin/nginx/1/nginx"}));
  EXPECT_FALSE(is_port_grant_call(std::vector<std::string>{"velnar", "--velnar-hosts-helper"}));
  EXPECT_EQ(run_port_grant_helper(std::vector<std::string>{"velnar", "--velnar-port-grant", "/h"}),
            kGrantBadRequest);
  EXPECT_EQ(run_port_grant_helper(
                std::vector<std::string>{"velnar", "--velnar-port-grant", "h", "h/bin/nginx/1/nginx"}),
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
      {"a path with ..", home, home / "bin" / "nginx" / "1.22.1" / ".." / "1.22.1" / "nginx",
       [] {}, false},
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

// As root the helper really sets the attribute: exactly what setcap would write for
// cap_net_bind_service=+ep, and nothing else.
TEST(PortGrant, TheHelperGivesTheOneCapabilityAndAWriteTakesItAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting a file capability needs root";
  test::TempDir dir;
  const fs::path binary = dir / "bin" / "nginx" / "1.22.1" / "nginx";
  test::write_file(binary, "#!/bin/sh\n");
  EXPECT_FALSE(platform::has_bind_capability(binary));
  const std::vector<std::string> args = {"velnar", "--velnar-port-grant", dir.path().string(),
                                         binary.string()};
  ASSERT_EQ(run_port_grant_helper(args), kGrantDone);
  EXPECT_TRUE(platform::has_bind_capability(binary));
  unsigned char raw[64];
  const ssize_t n = ::getxattr(binary.c_str(), "security.capability", raw, sizeof raw);
  ASSERT_EQ(n, 20);
  EXPECT_EQ(platform::hex({raw, 20}), "0100000200040000000000000000000000000000");

  test::write_file(binary, "#!/bin/sh\nexit 0\n");  // a changed program loses the grant
  EXPECT_FALSE(platform::has_bind_capability(binary));

  // Root asking for a file root does not own.
  ASSERT_EQ(::chown(binary.c_str(), 65534, 65534), 0);
  EXPECT_EQ(run_port_grant_helper(args), kGrantRefused);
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
      runner, fail(AppError::io(std::make_error_code(std::errc::permission_denied), "/proc/self/exe")),
      home, binary, 80);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "io");
  EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace velnar
