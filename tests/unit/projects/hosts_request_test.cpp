// The elevated hosts helper reads its request as the user who asked for it: what that user may not
// read, and anything that is no plain request file, is one and the same refusal, found at once.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "projects/hosts_sync.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr std::size_t kMiB = std::size_t{1} << 20;

std::vector<gid_t> own_groups() {
  std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
  ::getgroups(static_cast<int>(groups.size()), groups.data());
  return groups;
}

TEST(HostsRequest, OnlyAPlainFileTheCallerMayReadIsARequest) {
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const bool root = ::geteuid() == 0;
  const uid_t caller = root ? kNobody : ::geteuid();
  const std::string request = R"(["shop.test"])";
  test::write_file(dir / "request.json", request);
  test::write_file(dir / "full.json", std::string(kMiB, ' '));
  test::write_file(dir / "too-long.json", std::string(kMiB + 1, ' '));
  test::write_file(dir / "private.json", request);
  fs::permissions(dir / "private.json", fs::perms::owner_read | fs::perms::owner_write);
  test::write_file(dir / "group.json", request);  // root's group, which the caller is not in
  fs::permissions(dir / "group.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(dir / "request.json", dir / "link.json");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);

  struct Case {
    std::string what;
    fs::path path;
    std::optional<std::string> text;  // none: refused
    bool root_only = false;           // a refusal only another user meets
  };
  const std::vector<Case> cases = {
      {"a readable request", dir / "request.json", request},
      {"exactly 1 MiB", dir / "full.json", std::string(kMiB, ' ')},
      {"one byte more", dir / "too-long.json", std::nullopt},
      {"missing", dir / "missing.json", std::nullopt},
      {"a link to a request", dir / "link.json", std::nullopt},
      {"a folder", dir / "folder", std::nullopt},
      {"a fifo nobody writes", dir / "fifo", std::nullopt},
      {"an endless device", "/dev/zero", std::nullopt},
      {"the owner's alone", dir / "private.json", std::nullopt, true},
      {"the owner's group's alone", dir / "group.json", std::nullopt, true},
      {"the system's secrets", "/etc/shadow", std::nullopt, true},
  };
  const auto groups = own_groups();
  for (const Case& c : cases) {
    if (c.root_only && !root) continue;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_hosts_request(c.path, caller), c.text);
  }
  // The helper's own rights are back: root reads what the caller could not.
  EXPECT_EQ(own_groups(), groups);
  if (root) {
    EXPECT_EQ(read_hosts_request(dir / "private.json", 0), request);
  }
  // A user the system does not know is refused outright.
  EXPECT_EQ(read_hosts_request(dir / "request.json", 4'000'000'000u), std::nullopt);
}

}  // namespace
}  // namespace velnar
