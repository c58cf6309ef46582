// Components made of .deb files: the per-kind mapping, the member names, and unpacking real .deb
// archives (written here with libarchive) into a component folder, hostile ones included.

#include "components/deb.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "components/extract.hpp"
#include "platform/elf.hpp"
#include "tests/support/deb_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using test::DebMember;
using Type = test::DebMember::Type;

// umask can only be read by setting it, so this sets it to 0 and at once restores the old value.
// The mode checks below mask their expected modes with this result, because a created file gets
// the requested mode with the umask bits cleared.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Each case passes one archive path through map_deb_member with the kind's rules. The expected
// value is the path inside the component folder, or nullopt when the member is dropped. Versioned
// names lose their suffix ("usr/bin/php8.2" becomes "php"). Only direct children of the extension
// folder are kept, so "sub/x.so" is dropped. The bare folder "usr/share/mysql" maps to nothing,
// while files under it keep their relative path below "share/mysql".
TEST(DebLayout, PlacesWhatEachKindNeedsWhereTheScanAndTheWritersLook) {
  struct Case {
    PackageKind kind;
    std::string member;
    std::optional<std::string> placed;
  };
  const std::vector<Case> cases = {
      {PackageKind::Nginx, "usr/sbin/nginx", "nginx"},
      {PackageKind::Nginx, "etc/nginx/mime.types", "conf/mime.types"},
      {PackageKind::Nginx, "etc/nginx/fastcgi_params", "conf/fastcgi_params"},
      {PackageKind::Nginx, "etc/nginx/nginx.conf", std::nullopt},
      {PackageKind::Nginx, "usr/share/nginx/html/index.html", std::nullopt},
      {PackageKind::Php, "usr/bin/php-cgi8.2", "php-cgi"},
      {PackageKind::Php, "usr/bin/php8.2", "php"},
      {PackageKind::Php, "usr/bin/phar8.2", std::nullopt},
      {PackageKind::Php, "usr/lib/cgi-bin/php8.2", std::nullopt},
      {PackageKind::Php, "usr/lib/php/20220829/pdo_mysql.so", "ext/pdo_mysql.so"},
      {PackageKind::Php, "usr/lib/php/20220829/opcache.so", "ext/opcache.so"},
      {PackageKind::Php, "usr/lib/php/8.2/php.ini-production", std::nullopt},
      {PackageKind::Php, "usr/lib/php/20220829/sub/x.so", std::nullopt},
      {PackageKind::Mariadb, "usr/sbin/mariadbd", "bin/mariadbd"},
      {PackageKind::Mariadb, "usr/sbin/mysqld", std::nullopt},
      {PackageKind::Mariadb, "usr/bin/mariadb-install-db", "bin/mariadb-install-db"},
      {PackageKind::Mariadb, "usr/bin/my_print_defaults", "bin/my_print_defaults"},
      {PackageKind::Mariadb, "usr/bin/resolveip", "bin/resolveip"},
      {PackageKind::Mariadb, "usr/bin/mariadb", "bin/mariadb"},
      {PackageKind::Mariadb, "usr/bin/mariadb-admin", "bin/mariadb-admin"},
      {PackageKind::Mariadb, "usr/bin/mariadb-dump", "bin/mariadb-dump"},
      {PackageKind::Mariadb, "usr/bin/mariadb-slap", std::nullopt},
      {PackageKind::Mariadb, "usr/share/mysql/english/errmsg.sys",
       "share/mysql/english/errmsg.sys"},
      {PackageKind::Mariadb, "usr/share/mysql/mysql_system_tables.sql",
       "share/mysql/mysql_system_tables.sql"},
      {PackageKind::Mariadb, "usr/share/mysql", std::nullopt},
      {PackageKind::Node, "usr/bin/node", "node"},
      {PackageKind::Node, "usr/bin/nodejs", std::nullopt},
      {PackageKind::Node, "usr/lib/x86_64-linux-gnu/libnode.so.108", "libnode.so.108"},
      {PackageKind::Node, "usr/lib/x86_64-linux-gnu/nodejs/x.js", std::nullopt},
      {PackageKind::Composer, "usr/bin/composer", "bin/composer"},
      {PackageKind::Composer, "usr/share/php/Composer/autoload.php",
       "share/php/Composer/autoload.php"},
      {PackageKind::Composer, "usr/share/php/data/Composer/res/spdx-licenses.json",
       "share/php/data/Composer/res/spdx-licenses.json"},
      {PackageKind::Composer, "usr/share/php/data/Composer/res/cacert.pem", std::nullopt},
      {PackageKind::Composer, "usr/share/doc/composer/README.md", std::nullopt},
      {PackageKind::Composer, "usr/share/bash-completion/completions/composer", std::nullopt},
      {PackageKind::Wpcli, "usr/bin/wp", std::nullopt},
  };
  // Streaming the kind and the member into the failure message shows which of the many cases
  // broke.
  for (const Case& c : cases) {
    EXPECT_EQ(map_deb_member(deb_layout(c.kind).rules, c.member), c.placed)
        << enum_text(c.kind) << " " << c.member;
  }
  // The install program asks for the server in sbin when it is given the folder as base.
  ASSERT_EQ(deb_layout(PackageKind::Mariadb).links.size(), 1u);
  // The link lives in sbin/, so its relative target "../bin/mariadbd" resolves to bin/mariadbd
  // inside the same folder and never points outside it.
  EXPECT_EQ(deb_layout(PackageKind::Mariadb).links[0].path, "sbin/mariadbd");
  EXPECT_EQ(deb_layout(PackageKind::Mariadb).links[0].target, "../bin/mariadbd");
}

// deb_member_path removes "./" prefixes, "." segments and doubled slashes, and turns both "./" and
// "." into the empty package root. It returns nullopt for an absolute name, a name holding a NUL,
// or a ".." that climbs above the root. For "./usr/../../x", "usr/.." returns to the root and the
// next ".." leaves it, so that name is refused. The NUL case is built with an explicit length of 3
// so the string is not cut at the NUL.
TEST(DebMemberPath, DropsDotsAndRefusesWhatLeavesThePackage) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"./usr/sbin/nginx", "usr/sbin/nginx"}, {"usr//bin/./x", "usr/bin/x"},
      {"./", ""},                             {".", ""},
      {"../etc/passwd", std::nullopt},        {"./usr/../../x", std::nullopt},
      {"/etc/passwd", std::nullopt},          {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(deb_member_path(name), expected) << name;
}

// The fixture writes packages under m_dir/debs and installs them into one versioned folder under
// m_dir/home. Each test therefore checks both what lands in that folder and what must stay absent
// around it.
class DebInstallTest : public ::testing::Test {
 protected:
  // Writes name.deb holding the given members and returns only its path. Xz compression is used
  // unless another is asked for.
  fs::path deb(const std::string& name, const std::vector<DebMember>& members,
               test::DebCompression compression = test::DebCompression::Xz) {
    return test::make_deb(m_dir / "debs" / (name + ".deb"), name, members, compression).path;
  }

  // Builds a DebInstall from the kind's layout. The required executable is bin/mariadbd for
  // PackageKind::Mariadb and "nginx" for every other kind, so tests of other kinds call
  // install_debs themselves. The system library folders are passed in, so every install here also
  // runs the shared-library check.
  Status install(std::vector<fs::path> files, PackageKind kind = PackageKind::Nginx,
                 std::uint64_t max_bytes = kExtractFloor) {
    DebInstall install;
    install.files = std::move(files);
    install.layout = deb_layout(kind);
    install.executables = {kind == PackageKind::Mariadb ? "bin/mariadbd" : "nginx"};
    install.max_bytes = max_bytes;
    install.library_dirs = platform::system_library_dirs();
    return install_debs(install, target());
  }

  // The folder does not depend on the kind, so the Mariadb tests install into this same path.
  fs::path target() const { return m_dir / "home" / "bin" / "nginx" / "1.22.1"; }

  // Nothing but the target's own folder may be touched: no staging left, nothing beside it.
  void expect_nothing_placed() {
    // After a failed install the target, its staging sibling and any stray entry in the parent
    // must all be absent. The last check looks for the file that the hostile "../../../escaped"
    // names try to reach.
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(staging_path(target())));
    EXPECT_TRUE(fs::is_empty(target().parent_path()));
    EXPECT_FALSE(fs::exists(m_dir / "escaped"));
  }

  test::TempDir m_dir;
};

// Program body used across the tests. Reading it back byte for byte shows the member's content was
// copied unchanged.
const std::string kScript = "#!/bin/sh\necho nginx\n";

TEST_F(DebInstallTest, MapsEveryPackageIntoOneFolderWithModesCappedAndLinksKept) {
  // Two packages (as nginx and nginx-common are), each compression apt may use.
  const fs::path binary = deb("nginx", {{"./", "", 0755, Type::Dir},
                                        {"./usr/", "", 0755, Type::Dir},
                                        {"./usr/sbin/nginx", kScript, 04755},
                                        {"./usr/share/doc/nginx/copyright", "c"}});
  const fs::path common = deb("nginx-common",
                              {{"./etc/nginx/mime.types", "types {}\n", 0644},
                               {"./etc/nginx/fastcgi_params", "fastcgi_param A b;\n", 0666},
                               {"./usr/share/nginx/modules", "", 0777, Type::Link,
                                "../../lib/nginx/modules"}},
                              test::DebCompression::Zstd);
  const Status done = install({binary, common});
  ASSERT_TRUE(done) << done.error().diagnostic();

  EXPECT_EQ(test::read_file(target() / "nginx"), kScript);
  EXPECT_EQ(test::read_file(target() / "conf" / "fastcgi_params"), "fastcgi_param A b;\n");
  struct stat st {};
  ASSERT_EQ(::stat((target() / "nginx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755 & ~current_umask());  // no set-user-id bit
  ASSERT_EQ(::stat((target() / "conf" / "fastcgi_params").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644 & ~current_umask());  // nobody else may write
  // Only what the mapping names is there.
  std::vector<std::string> placed;
  // Only non-directory entries are gathered, relative to the target, so the folders created from
  // Dir members and from mapped paths do not count. The list is sorted so the comparison does not
  // depend on iteration order.
  for (const auto& e : fs::recursive_directory_iterator(target())) {
    if (!e.is_directory()) placed.push_back(fs::relative(e.path(), target()).string());
  }
  std::sort(placed.begin(), placed.end());
  EXPECT_EQ(placed, (std::vector<std::string>{"conf/fastcgi_params", "conf/mime.types", "nginx"}));
  // A successful install also removes its staging folder.
  EXPECT_FALSE(fs::exists(staging_path(target())));
}

// sbin/mariadbd is the layout's extra link, so reading it returns the script through
// ../bin/mariadbd. The charsets link points to "english", which stays inside the folder, so it is
// kept with its target unchanged. The mysqld link has no rule, so no bin/mysqld appears.
TEST_F(DebInstallTest, MariadbGetsItsShareFilesAndTheServerWhereTheInstallProgramLooks) {
  const fs::path server = deb("mariadb-server-core",
                              {{"./usr/sbin/mariadbd", kScript, 0755},
                               {"./usr/sbin/mysqld", "", 0777, Type::Link, "mariadbd"},
                               {"./usr/bin/mariadb-install-db", kScript, 0755},
                               {"./usr/share/mysql/english/errmsg.sys", "e"},
                               {"./usr/share/mysql/charsets", "", 0777, Type::Link, "english"}});
  const Status done = install({server}, PackageKind::Mariadb);
  ASSERT_TRUE(done) << done.error().diagnostic();
  EXPECT_EQ(test::read_file(target() / "sbin" / "mariadbd"), kScript);
  EXPECT_TRUE(fs::is_symlink(target() / "sbin" / "mariadbd"));
  EXPECT_EQ(test::read_file(target() / "share" / "mysql" / "english" / "errmsg.sys"), "e");
  EXPECT_EQ(fs::read_symlink(target() / "share" / "mysql" / "charsets"), "english");
  EXPECT_FALSE(fs::exists(target() / "bin" / "mysqld"));
}

// Whatever a package holds, nothing lands outside the folder, nothing is placed at all, and the
// error says what was wrong.
TEST_F(DebInstallTest, HostileMembersPlaceNothingAndSayWhy) {
  // Most cases include a valid server member, so the failure comes from the hostile member and not
  // from a missing program. Cases that list the server after the hostile member show that member
  // order does not change the outcome.
  const DebMember server{"./usr/sbin/nginx", kScript, 0755};
  struct Case {
    std::string what;
    std::vector<DebMember> members;
    AppError::Kind kind;
    std::string message;
  };
  // Each case names the error kind and the exact message. The messages quote the member name as
  // written in the archive, "./" included. The hard-link case fails because its source,
  // usr/share/doc/x, has no rule and is never placed. The last case has no bad member at all; it
  // fails with NotFound because the required executable is missing.
  const std::vector<Case> cases = {
      {"a name with ..",
       {server, {"./../../../escaped", "x"}},
       AppError::Kind::InvalidInput,
       "geçersiz istek: paket güvensiz bir yol içeriyor: ./../../../escaped"},
      {"an absolute name",
       {{"/etc/nginx/mime.types", "x"}, server},
       AppError::Kind::InvalidInput,
       "geçersiz istek: paket güvensiz bir yol içeriyor: /etc/nginx/mime.types"},
      {"a link to /etc",
       {{"./usr/sbin/nginx", "", 0777, Type::Link, "/etc"}},
       AppError::Kind::InvalidInput,
       "geçersiz istek: paket klasörün dışını gösteren bir bağlantı içeriyor (/etc): "
       "./usr/sbin/nginx"},
      {"a link up and out",
       {server, {"./etc/nginx/mime.types", "", 0777, Type::Link, "../../../../escaped"}},
       AppError::Kind::InvalidInput,
       "geçersiz istek: paket klasörün dışını gösteren bir bağlantı içeriyor "
       "(../../../../escaped): ./etc/nginx/mime.types"},
      {"a device",
       {server, {"./dev/mem", "", 0600, Type::CharDevice}},
       AppError::Kind::InvalidInput,
       "geçersiz istek: paket bir aygıt, FIFO ya da soket içeriyor: ./dev/mem"},
      {"a fifo",
       {server, {"./etc/nginx/fastcgi_params", "", 0600, Type::Fifo}},
       AppError::Kind::InvalidInput,
       "geçersiz istek: paket bir aygıt, FIFO ya da soket içeriyor: ./etc/nginx/fastcgi_params"},
      {"a hard link to what was not placed",
       {{"./usr/share/doc/x", "x"}, {"./usr/sbin/nginx", "", 0755, Type::HardLink, "./usr/share/doc/x"}},
       AppError::Kind::InvalidInput,
       "geçersiz istek: paket yerleştirilmeyen bir dosyaya sabit bağlantı içeriyor: ./usr/sbin/nginx"},
      {"no server program",
       {{"./etc/nginx/mime.types", "x"}},
       AppError::Kind::NotFound,
       "bulunamadı: paketlerde nginx yok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case writes a package under the same name. expect_nothing_placed runs after each
    // failure, so a refused install must leave nothing behind that could affect the next case.
    const Status done = install({deb("hostile", c.members)});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), c.kind);
    EXPECT_EQ(done.error().message(), c.message);
    expect_nothing_placed();
  }
}

// One link may lead up through another: only the real walk through both shows that it leaves.
TEST_F(DebInstallTest, LinksAreFollowedTheWayTheSystemWillBeforeAnythingIsPlaced) {
  // Trace from the link's folder share/mysql/a. "up" resolves to share/mysql. Through it,
  // "../../../.." goes to share, then the folder root, then two levels above the root. Read as
  // plain text instead, "a/up/../../../.." stays at the root. Only resolving "up" as a link shows
  // the escape. "way" comes before "up" in the archive, so the check has to wait until all members
  // are known.
  const Status done = install(
      {deb("mariadb-server-core", {{"./usr/sbin/mariadbd", kScript, 0755},
                                   {"./usr/share/mysql/a/way", "", 0777, Type::Link, "up/../../../.."},
                                   {"./usr/share/mysql/a/up", "", 0777, Type::Link, ".."}})},
      PackageKind::Mariadb);
  ASSERT_FALSE(done);
  // This message names the placed path "share/mysql/a/way", not the archive name.
  EXPECT_EQ(done.error().message(),
            "geçersiz istek: paket klasörün dışını gösteren bir bağlantı içeriyor (up/../../../..): "
            "share/mysql/a/way");
  expect_nothing_placed();
}

// A gigabyte of zeros compresses to about a megabyte; the cap stops it at the member's header.
TEST_F(DebInstallTest, AGigabyteMemberIsStoppedByTheSizeCap) {
  // The member declares 1 << 30 = 1073741824 bytes of zeros in a gzip package.
  const test::FixtureFile bomb =
      test::make_deb(m_dir / "debs" / "bomb.deb", "bomb",
                     {{"./usr/sbin/nginx", kScript, 0755},
                      {"./usr/share/doc/zeros", "", 0644, Type::File, "", std::uint64_t{1} << 30}},
                     test::DebCompression::Gzip);
  // The compressed package stays under 8 MiB, so only the unpacked size can trip the cap.
  EXPECT_LT(bomb.size, std::uint64_t{8} << 20);
  // extraction_cap derives the cap from the package size. The message reports 536870912 bytes,
  // which the declared 1073741824 exceeds, so the member is refused from its header alone.
  const Status done = install({bomb.path}, PackageKind::Nginx, extraction_cap(bomb.size));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(done.error().message(),
            "dosya sistemi hatası: arşivin açılmış boyutu 536870912 bayt sınırını aşıyor");
  expect_nothing_placed();
}

// Its header declares ten bytes, so the cap lets it through; its sparse map puts a byte 4 MiB in,
// and the reader hands out the hole before it as zeros, complaining only once all are given (a
// map may place its block a terabyte in).
TEST_F(DebInstallTest, AMemberGivingMoreThanItDeclaresStopsThereAndLeavesNothing) {
  // The cap is 1 << 20 = 1048576 bytes. The member declares 10 bytes but its sparse map puts "x"
  // at 4 << 20 = 4194304, so the reader would produce about four times the cap in zeros.
  const std::uint64_t cap = 1 << 20;
  const std::string data = test::sparse_member_tar("./usr/sbin/nginx", 10, 4 << 20, "x");
  const test::FixtureFile sparse =
      test::make_deb_with_data(m_dir / "debs" / "sparse.deb", "nginx", data);
  // The package itself must be under the cap, so any refusal comes from what the member yields.
  ASSERT_LT(sparse.size, cap);
  const Status done = install({sparse.path}, PackageKind::Nginx, cap);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), AppError::Kind::Io);
  // The text after the prefix is the archive reader's own message, passed through unchanged.
  EXPECT_EQ(done.error().message(),
            "dosya sistemi hatası: File is larger than its declared uncompressed size");
  expect_nothing_placed();
}

TEST_F(DebInstallTest, DamagedArchivesAreInternalErrors) {
  // Two damaged inputs: a text file that is no archive at all, and a real package with its last 40
  // bytes cut off.
  test::write_file(m_dir / "debs" / "text.deb", "not an archive");
  const fs::path real = deb("nginx", {{"./usr/sbin/nginx", kScript, 0755}});
  std::string bytes = test::read_file(real);
  bytes.resize(bytes.size() - 40);  // the data member ends early
  test::write_file(m_dir / "debs" / "cut.deb", bytes);
  for (const char* name : {"text.deb", "cut.deb"}) {
    const Status done = install({m_dir / "debs" / name});
    ASSERT_FALSE(done) << name;
    EXPECT_EQ(done.error().kind(), AppError::Kind::Internal) << name;
    // Only the prefix is checked, because the rest of the message comes from the archive reader.
    EXPECT_TRUE(done.error().message().starts_with("iç hata: deb açılamadı (")) << name;
    expect_nothing_placed();
  }
}

// Helper programs are found in the folder of the running test binary through /proc/self/exe, so
// they must be built beside it.
fs::path fixture_program(const char* name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

// The helper needs a library that no system library folder holds, so the install fails with
// NotInstalled. The message names both the library and the executable that needs it.
TEST_F(DebInstallTest, AProgramWhoseLibraryIsMissingIsRefusedNamingTheLibrary) {
  const std::string program = test::read_file(fixture_program("velnar-test-needs-missing-lib"));
  const fs::path package = deb("nginx", {{"./usr/sbin/nginx", program, 0755}});
  const Status done = install({package});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), AppError::Kind::NotInstalled);
  EXPECT_EQ(done.error().message(), "libdoesnotexist.so.1 kitaplığı (nginx için) kurulu değil");
  expect_nothing_placed();

  // With the package that provides it named when the package system knows one.
  const fs::path root = m_dir / "checked";
  test::write_file(root / "nginx", program);
  const std::vector<fs::path> files = {"nginx"};
  const auto dirs = platform::system_library_dirs();
  // Here the check runs on its own, with a lookup that maps a library name to the package that
  // provides it. When the lookup returns a name, the message adds that package after the
  // executable.
  const Status named = check_shared_libraries(
      root, files, dirs, [](std::string_view library) -> std::optional<std::string> {
        return std::string(library) == "libdoesnotexist.so.1" ? std::optional<std::string>("libx1")
                                                              : std::nullopt;
      });
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message(),
            "libdoesnotexist.so.1 kitaplığı (nginx için; dağıtım paketi: libx1) kurulu değil");
}

// Composer's packages: the launcher and the libraries of every package in one tree, the CA
// bundle's link to the system left out instead of refusing the whole set.
TEST_F(DebInstallTest, ComposerKeepsItsLibraryTreeAndLeavesTheSystemsBundleOut) {
  // install_debs is called directly because the helper would require "nginx". cacert.pem is a link
  // to an absolute system path, which would be refused if it were placed. The Composer rules map
  // it to nothing, so it is dropped and the rest of the set installs.
  const fs::path composer = deb(
      "composer", {{"./usr/bin/composer", "<?php require __DIR__ . '/../share/php/C.php';", 0755},
                   {"./usr/share/php/C.php", "<?php"}});
  const fs::path bundle =
      deb("php-composer-ca-bundle", {{"./usr/share/php/Composer/CaBundle/CaBundle.php", "<?php"},
                                     {"./usr/share/php/data/Composer/res/cacert.pem", "", 0777,
                                      Type::Link, "/etc/ssl/certs/ca-certificates.crt"}});
  DebInstall install;
  install.files = {composer, bundle};
  install.layout = deb_layout(PackageKind::Composer);
  install.executables = {"bin/composer"};
  install.max_bytes = kExtractFloor;
  const fs::path folder = m_dir / "home" / "bin" / "composer" / "2.5.5";
  const Status done = install_debs(install, folder);
  ASSERT_TRUE(done) << done.error().diagnostic();
  std::vector<std::string> placed;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_directory()) placed.push_back(fs::relative(e.path(), folder).string());
  }
  std::sort(placed.begin(), placed.end());
  EXPECT_EQ(placed, (std::vector<std::string>{"bin/composer", "share/php/C.php",
                                              "share/php/Composer/CaBundle/CaBundle.php"}));
}

// Files the programs read from fixed system paths must be there, else nothing is placed and the
// package that brings them is named.
TEST_F(DebInstallTest, AMissingSystemFileOfTheLayoutIsNamedWithItsPackage) {
  // A custom layout is built from a single rule, no links and two system files, each paired with
  // the package that provides it. The file that exists passes; the missing one fails with
  // NotInstalled, naming its path, the executable and the package.
  const fs::path present = m_dir / "share" / "lexer.js";
  test::write_file(present, "x");
  const std::string missing = (m_dir / "share" / "acorn.js").string();
  const std::string present_text = present.string();
  const DebSystemFile files[] = {{present_text, "node-lexer"}, {missing, "node-acorn"}};
  const DebRule rules[] = {{"usr/bin/node", "node"}};
  DebInstall install;
  install.files = {deb("nodejs", {{"./usr/bin/node", kScript, 0755}})};
  install.layout = {rules, {}, files};
  install.executables = {"node"};
  install.max_bytes = kExtractFloor;
  const Status done = install_debs(install, target());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), AppError::Kind::NotInstalled);
  EXPECT_EQ(done.error().message(),
            missing + " dosyası (node için; dağıtım paketi: node-acorn) kurulu değil");
  expect_nothing_placed();

  // Once the missing file exists, the same request succeeds, so a refused run leaves nothing that
  // blocks a retry.
  test::write_file(missing, "x");
  const Status placed = install_debs(install, target());
  ASSERT_TRUE(placed) << placed.error().diagnostic();
  EXPECT_TRUE(fs::is_regular_file(target() / "node"));
}

TEST_F(DebInstallTest, DebiansOwnServerFindsItsLibraries) {
  // The test needs the host's own server binary and is skipped where it is absent.
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "Debian's nginx is not installed";
  const Status done = install({deb("nginx", {{"./usr/sbin/nginx", test::read_file("/usr/sbin/nginx"),
                                              0755}})});
  ASSERT_TRUE(done) << done.error().diagnostic();
  // No library folder at all: even libc is missing.
  const std::vector<fs::path> files = {"nginx"};
  // With no library folders and an empty lookup, even libc cannot be found. Only the end of the
  // message is compared, because which library is named first depends on the binary. The empty
  // lookup means no providing package appears in the message.
  const Status bare = check_shared_libraries(target(), files, {}, {});
  ASSERT_FALSE(bare);
  EXPECT_NE(bare.error().message().find(" kitaplığı (nginx için) kurulu değil"), std::string::npos);
}

}  // namespace
}  // namespace velnar
