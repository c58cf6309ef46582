/*
 * Tests how processes listening on a port are sorted into owner kinds, how a conflict becomes a
 * PortInUse error, how an owner is written as JSON, and how find_foreign_owner_with decides
 * whether a port list is held by someone other than us. classify_owner judges one process id,
 * executable path, home and target. classify_owners first looks ids up in a ProcessTable.
 * find_foreign_owner_with combines an owner lookup with a bind test.
 */
#include "services/ports.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/json_text.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using platform::Target;

TEST(OwnerClassificationTest, WindowsAndLinuxPaths) {
  struct Case {
    std::uint32_t pid;
    std::optional<std::string> exe;
    std::string home;
    Target target;
    OwnerKind kind;
  };
  const std::string win_home = "C:\\Velnar";
  // PID 4 is the kernel HTTP service only on Windows; on Linux it is judged by its path like any
  // other. A stack folder counts only with its program folders beneath it: htdocs or www under
  // xampp or wamp64 is Other, while laragon\bin nested under htdocs is still Laragon. An empty
  // home never matches, and a trailing separator on home does not matter.
  const std::vector<Case> cases = {
      // The kernel's HTTP service, known to the table or not; only Windows has it.
      {4, std::nullopt, win_home, Target::Windows, OwnerKind::HttpSys},
      {4, "C:\\Windows\\System32\\ntoskrnl.exe", win_home, Target::Windows, OwnerKind::HttpSys},
      {4, "/usr/sbin/nginx", "/home/u/Velnar", Target::Linux, OwnerKind::Other},
      {4, "/home/u/Velnar/bin/nginx/1.27.4/nginx", "/home/u/Velnar", Target::Linux,
       OwnerKind::Velnar},
      {812, std::nullopt, win_home, Target::Windows, OwnerKind::Other},
      // Ours regardless of case and separator kind, but not a sibling whose name starts alike.
      {812, "c:/velnar/bin/nginx/1.27.4/NGINX.EXE", win_home, Target::Windows, OwnerKind::Velnar},
      {812, "C:\\VelnarOld\\nginx.exe", win_home, Target::Windows, OwnerKind::Other},
      {812, "C:\\xampp\\apache\\bin\\httpd.exe", win_home, Target::Windows, OwnerKind::Xampp},
      {812, "D:/Tools/XAMPP/mysql/bin/mysqld.exe", win_home, Target::Windows, OwnerKind::Xampp},
      {812, "C:\\xampp\\htdocs\\tool\\server.exe", win_home, Target::Windows, OwnerKind::Other},
      {812, "C:\\xampp\\htdocs\\laragon\\bin\\x.exe", win_home, Target::Windows,
       OwnerKind::Laragon},
      {812, "C:\\WAMP64\\BIN\\apache\\apache2.4\\bin\\httpd.exe", win_home, Target::Windows,
       OwnerKind::Wamp},
      {812, "C:\\wamp\\bin\\mysql\\mysqld.exe", win_home, Target::Windows, OwnerKind::Wamp},
      {812, "C:\\wamp64\\www\\x.exe", win_home, Target::Windows, OwnerKind::Other},
      {812, "C:\\laragon\\bin\\nginx\\nginx.exe", win_home, Target::Windows, OwnerKind::Laragon},
      {812, "/home/u/Velnar/bin/php/8.2.28/php-cgi", "/home/u/Velnar/", Target::Linux,
       OwnerKind::Velnar},
      {812, "/usr/bin/php-cgi8.2", "/home/u/Velnar", Target::Linux, OwnerKind::Other},
      // On Linux a folder named like home in other letters is someone else's.
      {812, "/home/u/velnar/bin/nginx/1.27.4/nginx", "/home/u/Velnar", Target::Linux,
       OwnerKind::Other},
      {812, "C:/VELNAR/bin/nginx.exe", win_home, Target::Windows, OwnerKind::Velnar},
      {812, "/home/u/Velnar/bin/php-cgi", "", Target::Linux, OwnerKind::Other},
  };
  for (const Case& c : cases) {
    // A missing path stays missing rather than becoming an empty path.
    const std::optional<fs::path> exe = c.exe ? std::optional<fs::path>(*c.exe) : std::nullopt;
    EXPECT_EQ(classify_owner(c.pid, exe, c.home, c.target), c.kind)
        << c.pid << " " << c.exe.value_or("(none)") << " in " << c.home;
  }
}

TEST(OwnerClassificationTest, OwnersComeFromTheRefreshedTable) {
  // The test binary's own folder serves as home, so the running test process classifies as Velnar.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  platform::ProcessTable table;
  // Ourselves, a listener we could not see, and a process that has ended (ids never reach
  // 2^22 + 1 on Linux).
  const std::uint32_t pids[] = {static_cast<std::uint32_t>(::getpid()), kUnknownPid, 4194305};
  // Owners come back one per id, in the order given, even for ids the table cannot resolve.
  const auto owners = classify_owners(pids, self.parent_path(), table);
  ASSERT_EQ(owners.size(), 3u);
  EXPECT_EQ(owners[0], (PortOwner{self.filename().string(), self, pids[0], OwnerKind::Velnar}));
  // kUnknownPid and an ended process both get no name or path and kind Other.
  EXPECT_EQ(owners[1], (PortOwner{std::nullopt, std::nullopt, kUnknownPid, OwnerKind::Other}));
  EXPECT_EQ(owners[2], (PortOwner{std::nullopt, std::nullopt, 4194305, OwnerKind::Other}));
}

TEST(PortOwnerTest, ConflictErrorAndWireForm) {
  // An empty owner list is no conflict, so the call succeeds.
  EXPECT_TRUE(port_conflict_error(80, {}));
  const std::vector<std::pair<PortOwner, std::string>> cases = {
      {{"nginx", "/usr/sbin/nginx", 512, OwnerKind::Other}, "port 80 kullanımda: nginx (PID 512)"},
      {{std::nullopt, std::nullopt, 512, OwnerKind::Other}, "port 80 kullanımda: ? (PID 512)"},
      {{std::nullopt, std::nullopt, kUnknownPid, OwnerKind::Other},
       "port 80 kullanımda: ? (PID ?)"},
  };
  for (const auto& [owner, message] : cases) {
    // A second owner is added each time, yet the message names only the first. A missing name or
    // unknown PID shows as a question mark.
    const PortOwner owners[] = {owner, {"second", std::nullopt, 9, OwnerKind::Other}};
    const auto error = port_conflict_error(80, owners);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().kind(), AppError::Kind::PortInUse);
    EXPECT_EQ(error.error().message(), message);
  }

  // Keys come out as pid, name, exe, kind. Absent name and exe become null, and the kind is
  // written in camel case.
  EXPECT_EQ(test::dump_json(
                serialize_port_owner({"nginx", "/home/u/Velnar/bin/nginx", 7, OwnerKind::Velnar})),
            R"({"pid":7,"name":"nginx","exe":"/home/u/Velnar/bin/nginx","kind":"velnar"})");
  EXPECT_EQ(
      test::dump_json(serialize_port_owner({std::nullopt, std::nullopt, 4, OwnerKind::HttpSys})),
      R"({"pid":4,"name":null,"exe":null,"kind":"httpSys"})");
}

TEST(PortOwnerTest, ForeignOwnerRules) {
  const PortOwner ours{"nginx", "/h/nginx", 1, OwnerKind::Velnar};
  const PortOwner theirs{"apache2", "/usr/sbin/apache2", 2, OwnerKind::Other};
  // Port -> its owners; 7003 has none and cannot be bound; 7004 is free.
  const std::map<std::uint16_t, std::vector<PortOwner>> machine = {
      {7001, {ours}}, {7002, {ours, theirs}}, {7003, {}}, {7004, {}}};
  const OwnersOf owners_of = [&](std::uint16_t port) -> Result<std::vector<PortOwner>> {
    if (port == 7999) return fail(AppError::internal("soket tablosu okunamadı: x"));
    return machine.at(port);
  };
  // Only 7003 fails the bind test, modelling a port with no visible listener that still cannot be
  // bound.
  const PortFreeTest is_free = [](std::uint16_t port) { return port != 7003; };
  const auto foreign = [&](std::vector<std::uint16_t> ports) {
    return find_foreign_owner_with(ports, owners_of, is_free);
  };
  EXPECT_EQ(foreign({}).value(), false);
  EXPECT_EQ(foreign({7001, 7004}).value(), false);  // held only by us, or free
  EXPECT_EQ(foreign({7001, 7002}).value(), true);   // ours and a foreign one
  EXPECT_EQ(foreign({7004, 7003}).value(), true);   // no listener, yet not bindable
  // The search stops at the first foreign owner, so 7999's failing lookup is never reached. With
  // only our own 7001 before it, the lookup failure is returned instead.
  EXPECT_EQ(foreign({7002, 7999}).value(), true);   // answered before the failing port
  EXPECT_EQ(foreign({7001, 7999}).error().kind(), AppError::Kind::Internal);
}

}  // namespace
}  // namespace velnar
