// install_components with small packages from a loopback server: a failing package ends the run,
// and the next run goes on from there.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/paths.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The first run differs from the second only in a wrong WP-CLI digest. Installing by size puts
// cacert and composer before WP-CLI and phpMyAdmin's zip after it.
TEST(InstallComponents, TheFirstFailureEndsTheRunAndTheNextRunGoesOn) {
  test::TempDir tmp;
  test::LoopbackHttpServer server;
  // Sizes 1, 2, 3 and the zip's: the installation goes in this order.
  const auto cacert = test::make_file(tmp / "f" / "cacert.pem", "c");
  const auto composer = test::make_file(tmp / "f" / "composer.phar", "cc");
  const auto wpcli = test::make_file(tmp / "f" / "wp-cli.phar", "www");
  const auto admin = test::make_zip(tmp / "f" / "pma.zip", {{"pma/index.php", "<?php\n"}});
  struct Entry {
    PackageKind kind;
    PackageFormat format;
    test::FixtureFile file;
  };
  // The manifest lists the packages in this order, which is not the size order the installation
  // follows.
  const std::vector<Entry> entries = {{PackageKind::Wpcli, PackageFormat::File, wpcli},
                                      {PackageKind::Phpmyadmin, PackageFormat::Zip, admin},
                                      {PackageKind::Cacert, PackageFormat::File, cacert},
                                      {PackageKind::Composer, PackageFormat::File, composer}};
  for (const Entry& e : entries)
    server.route(fmt::format("/{}", e.file.path.filename().string()),
                 {.body = test::read_file(e.file.path)});
  const auto write_manifest = [&](const std::string& wpcli_digest) {
    std::vector<Package> packages;
    for (const Entry& e : entries) {
      const std::string file = e.file.path.filename().string();
      packages.push_back(
          test::fixture_package(e.kind, "1.0", e.format, file, e.file, {server.url("/" + file)}));
      // Only WP-CLI's digest is replaced, so each run's outcome turns on that one package.
      if (e.file.path == wpcli.path) packages.back().sha256 = wpcli_digest;
    }
    test::write_file(tmp / "m.json", test::manifest_text(packages));
  };
  // Points the program at the manifest file that write_manifest rewrites before each run.
  test::ScopedEnv manifest("VELNAR_TEST_MANIFEST", (tmp / "m.json").string());

  auto shell = test::FakeShell::create();
  test::serve_commands(*shell, test::open_test_state(tmp.path()));
  const Paths& paths = shell->app().state<AppState>().paths;
  const auto run = [&] { return test::reply_of(*shell->invoke("install_components", "{}")); };

  // Sixty-four hex digits, the length of a SHA-256 digest, that do not match "www", so
  // verification fails at WP-CLI. By then cacert and composer (sizes 1 and 2) are installed,
  // pma.zip is never requested and no shims are written.
  write_manifest(std::string(64, 'f'));
  const auto failed = run();
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(test::parse_json(failed.json)["code"], "checksum") << failed.json;
  EXPECT_TRUE(fs::is_regular_file(paths.etc / "ssl" / "cacert.pem"));
  EXPECT_TRUE(fs::is_regular_file(paths.bin / "composer" / "composer.phar"));
  EXPECT_FALSE(fs::exists(paths.bin / "wp-cli" / "wp-cli.phar"));
  EXPECT_EQ(server.requests("/pma.zip"), 0u);  // not tried after the failure
  EXPECT_FALSE(fs::exists(paths.bin / "shims"));

  write_manifest(wpcli.sha256);
  const auto finished = run();
  // The reply counts the packages this run installed: WP-CLI and phpMyAdmin, the two left after
  // the failure.
  EXPECT_EQ(finished.json, "2");
  EXPECT_EQ(server.requests("/cacert.pem"), 1u);  // present: not fetched again
  EXPECT_TRUE(fs::is_regular_file(phpmyadmin_dir(paths.home) / "index.php"));
  EXPECT_TRUE(fs::is_regular_file(paths.bin / "shims" / "composer"));
  EXPECT_TRUE(fs::is_regular_file(paths.bin / "shims" / "wp"));
}

}  // namespace
}  // namespace velnar
