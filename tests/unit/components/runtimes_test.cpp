/*
 * Tests the scan of a bin folder laid out as bin/<kind>/<folder> and the PHP choice rules built on
 * it. list_installed_components reads each folder name as a version and keeps only real folders
 * holding the kind's executable for the target. It orders the result by kind, then newest version
 * first, and flags unsupported PHP builds. pick_active_php, pick_project_php and
 * pick_new_project_php pick from that list by exact version text, and pick_new_project_php returns
 * an AppError when nothing fits.
 */
#include "components/runtimes.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using platform::Target;

// Reduces a scan result to its version texts for comparison. The overload below does the same for
// a list of pointers, such as installed_php_versions returns.
std::vector<std::string> versions_of(const std::vector<InstalledComponent>& list) {
  std::vector<std::string> out;
  for (const auto& c : list)
    out.push_back(c.version);
  return out;
}
std::vector<std::string> versions_of(const std::vector<const InstalledComponent*>& list) {
  std::vector<std::string> out;
  for (const auto* c : list)
    out.push_back(c->version);
  return out;
}

// build creates bin/<kind>/<folder> under a temporary home and writes each listed file inside it,
// so a test controls exactly which executables exist.
class RuntimeScan : public ::testing::Test {
 protected:
  fs::path bin() const { return m_home / "bin"; }
  // A build folder holding the given files (relative to the folder).
  fs::path build(std::string_view kind, std::string_view folder,
                 std::initializer_list<std::string_view> files) {
    const fs::path dir = bin() / kind / folder;
    fs::create_directories(dir);
    for (std::string_view f : files)
      test::write_file(dir / f, "#!/bin/sh\n");
    return dir;
  }
  test::TempDir m_home;
};

TEST_F(RuntimeScan, PhpFoldersAreOrderedNewestFirstWithUnsupportedBuildsFlagged) {
  // The folder names mix php and PHP prefixes with bare versions.
  for (std::string_view folder : {"8.3.14", "php8.3.2", "PHP8.2.20", "7.4.33", "8.4.1"}) {
    build("php", folder, {"php-cgi"});
  }
  const auto installed = list_installed_components(bin(), Target::Linux);
  // The order is numeric, so 8.3.14 comes before 8.3.2.
  EXPECT_EQ(versions_of(installed),
            (std::vector<std::string>{"8.4.1", "8.3.14", "8.3.2", "8.2.20", "7.4.33"}));
  for (const auto& c : installed) {
    EXPECT_EQ(c.kind, RuntimeKind::Php);
    // Of these builds, only 7.4.33 is flagged unsupported.
    EXPECT_EQ(c.supported, c.version != "7.4.33") << c.version;
    EXPECT_EQ(c.executable, c.dir / "php-cgi");
  }
  // dir keeps the folder as found, prefix included, while version drops the prefix.
  EXPECT_EQ(installed[2].dir, bin() / "php" / "php8.3.2");
  // One build per minor is kept, the newest supported one, so 8.3.2 and 7.4.33 are gone.
  EXPECT_EQ(versions_of(installed_php_versions(installed)),
            (std::vector<std::string>{"8.4.1", "8.3.14", "8.2.20"}));
}

// Each build but one lacks something: the right executable, a version name, a clean version
// without a suffix or leading dot, an executable file rather than a folder, a folder rather than a
// plain file, or a real folder rather than a link. Only 8.3.9 passes.
TEST_F(RuntimeScan, OnlyRealVersionFoldersWithTheirExecutableCount) {
  build("php", "8.2.1", {"php"});    // a download that held only the CLI
  build("php", "php", {"php-cgi"});  // the kind word alone is no version
  build("php", "8.3-nts", {"php-cgi"});
  build("php", ".staging-8.4.1", {"php-cgi"});
  build("php", "8.1.2", {});
  fs::create_directories(bin() / "php" / "8.1.2" / "php-cgi");  // a folder of that name
  test::write_file(bin() / "php" / "8.3.1", "a file, not a folder");
  const fs::path real = build("php", "8.3.9", {"php-cgi"});
  fs::create_directory_symlink(real, bin() / "php" / "8.3.5");  // a link to a build is no build
  EXPECT_EQ(versions_of(list_installed_components(bin(), Target::Linux)),
            (std::vector<std::string>{"8.3.9"}));
}

// Kinds come in the fixed order nginx, apache, mariadb, php, node. Within a kind, 8.3.0 sorts
// before 8.3, and the folder named nginx alone is left out.
TEST_F(RuntimeScan, KindsComeInTableOrderWithTheirCandidateExecutables) {
  build("node", "node22.11.0", {"node"});
  build("mariadb", "11.4.2", {"bin/mysqld"});
  build("mariadb", "Mariadb11.8.1", {"bin/mysqld", "bin/mariadbd"});
  build("php", "8.3", {"php-cgi"});
  build("php", "8.3.0", {"php-cgi"});
  build("apache", "2.4.62", {"bin/httpd"});
  build("nginx", "nginx", {"nginx"});
  build("nginx", "1.26.2", {"nginx"});
  const auto all = list_installed_components(bin(), Target::Linux);
  // Seven of the eight folders pass; the bare nginx folder is the one left out.
  ASSERT_EQ(all.size(), 7u);
  const std::vector<std::pair<RuntimeKind, std::string>> expected = {
      {RuntimeKind::Nginx, "1.26.2"},   {RuntimeKind::Apache, "2.4.62"},
      {RuntimeKind::Mariadb, "11.8.1"}, {RuntimeKind::Mariadb, "11.4.2"},
      {RuntimeKind::Php, "8.3.0"},      {RuntimeKind::Php, "8.3"},
      {RuntimeKind::Node, "22.11.0"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(all[i].kind, expected[i].first) << i;
    EXPECT_EQ(all[i].version, expected[i].second) << i;
  }
  EXPECT_EQ(all[1].executable, bin() / "apache" / "2.4.62" / "bin" / "httpd");
  // When both candidate executables exist, mariadbd is chosen; a build holding only mysqld uses
  // mysqld.
  EXPECT_EQ(all[2].executable, bin() / "mariadb" / "Mariadb11.8.1" / "bin" / "mariadbd");
  EXPECT_EQ(all[3].executable, bin() / "mariadb" / "11.4.2" / "bin" / "mysqld");
  EXPECT_EQ(all[6].executable, bin() / "node" / "node22.11.0" / "node");
}

// On Windows the executable must carry .exe, so the php-cgi build without it is skipped.
TEST_F(RuntimeScan, WindowsBuildsNeedTheirExeNames) {
  build("php", "8.3.14", {"php-cgi.exe"});
  build("php", "8.2.20", {"php-cgi"});
  build("mariadb", "11.4.2", {"bin/mysqld.exe"});
  const auto all = list_installed_components(bin(), Target::Windows);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].executable, bin() / "mariadb" / "11.4.2" / "bin" / "mysqld.exe");
  EXPECT_EQ(all[1].executable, bin() / "php" / "8.3.14" / "php-cgi.exe");
}

TEST_F(RuntimeScan, MissingOrBrokenBinGivesNothing) {
  // These calls leave out the target. A missing bin and a bin that is a plain file both give an
  // empty list rather than an error.
  EXPECT_TRUE(list_installed_components(bin()).empty());
  test::write_file(bin(), "not a folder");
  EXPECT_TRUE(list_installed_components(bin()).empty());
}

// The choice rules on a fixed list: PHP 8.4.1, 8.3.14, 8.3.2 (second 8.3), 8.2.20, 7.4.33.
class PhpChoice : public RuntimeScan {
 protected:
  // The fixed list is scanned once per test, and the picks work on it in scan order, newest first.
  void SetUp() override {
    for (std::string_view folder : {"8.3.14", "8.3.2", "8.2.20", "7.4.33", "8.4.1"}) {
      build("php", folder, {"php-cgi"});
    }
    m_installed = list_installed_components(bin(), Target::Linux);
  }
  // A null pick maps to the text none, so misses compare as plain strings.
  static std::string version(const InstalledComponent* c) { return c ? c->version : "none"; }
  std::vector<InstalledComponent> m_installed;
};

// The active setting must exactly match the newest supported build of its minor, else the newest
// build is picked. A project version must match the same way, else the active pick is used.
TEST_F(PhpChoice, ActiveAndProjectPhpFollowExactTextsElseTheNewest) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt active_setting, project_version;
    std::string active, project;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "8.4.1", "8.4.1"},
      {"8.2.20", std::nullopt, "8.2.20", "8.2.20"},
      {"8.1.29", std::nullopt, "8.4.1", "8.4.1"},  // the named build was deleted
      {"8.3", std::nullopt, "8.4.1", "8.4.1"},     // no prefix matching
      {"7.4.33", std::nullopt, "8.4.1", "8.4.1"},  // unsupported builds are never chosen
      {"8.3.2", std::nullopt, "8.4.1", "8.4.1"},   // only the newest build of a minor counts
      {"8.2.20", "8.3.14", "8.2.20", "8.3.14"},
      {"8.2.20", "8.3", "8.2.20", "8.2.20"},  // project text not installed: the active one
      {std::nullopt, "7.4.33", "8.4.1", "8.4.1"},
      {std::nullopt, "", "8.4.1", "8.4.1"},
  };
  for (const Case& c : cases) {
    const std::string label =
        c.active_setting.value_or("-") + "/" + c.project_version.value_or("-");
    EXPECT_EQ(version(pick_active_php(m_installed, c.active_setting)), c.active) << label;
    EXPECT_EQ(version(pick_project_php(m_installed, c.project_version, c.active_setting)),
              c.project)
        << label;
  }
}

// A requested version must be an eligible build by the same rules, else a not-installed error
// naming PHP and that text is returned. Without a request the active setting decides.
TEST_F(PhpChoice, NewProjectPhpIsTheRequestOrTheActiveOne) {
  auto requested = pick_new_project_php(m_installed, "8.3.14", "8.2.20");
  ASSERT_TRUE(requested);
  EXPECT_EQ((*requested)->version, "8.3.14");
  auto active = pick_new_project_php(m_installed, std::nullopt, "8.2.20");
  ASSERT_TRUE(active);
  EXPECT_EQ((*active)->version, "8.2.20");
  for (std::string_view missing : {"8.3", "7.4.33", "8.3.2", "9.0.0"}) {
    auto refused = pick_new_project_php(m_installed, std::string(missing), std::nullopt);
    ASSERT_FALSE(refused) << missing;
    EXPECT_EQ(refused.error(), AppError::not_installed("PHP " + std::string(missing)));
  }
}

// With no builds, both picks give null and creation fails; the message names a version only when
// one was asked for.
TEST(PhpChoiceWithoutPhp, NothingIsChosenAndCreationFails) {
  const std::vector<InstalledComponent> none;
  EXPECT_EQ(pick_active_php(none, "8.2.20"), nullptr);
  EXPECT_EQ(pick_project_php(none, "8.2.20", std::nullopt), nullptr);
  auto without = pick_new_project_php(none, std::nullopt, std::nullopt);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message(), "PHP kurulu değil");
  auto with = pick_new_project_php(none, "8.2.20", std::nullopt);
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error().message(), "PHP 8.2.20 kurulu değil");
}

}  // namespace
}  // namespace velnar
