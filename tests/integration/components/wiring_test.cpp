// The components side inside the running program: get_packages through the real dispatcher, the
// package index's answers kept between the pages' calls, and an installation whose progress
// reaches the pages through the shell and whose outcome reaches the event log.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "app/program_search.hpp"
#include "app/state.hpp"
#include "components/installer.hpp"
#include "components/package_index.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/apt_fixture.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"
#include "tools/runner.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// Collects each item's "kind" in list order; at() throws when an item has none, which fails the
// test rather than skipping that item.
std::vector<std::string> kinds_of(const nlohmann::json& list) {
  std::vector<std::string> kinds;
  for (const auto& item : list)
    kinds.push_back(item.at("kind"));
  return kinds;
}

TEST(ComponentsWiring, GetPackagesAnswersThroughTheDispatcher) {
  test::TempDir tmp;
  // The Windows manifest, whose sizes are fixed (on Linux the package index gives the servers').
  test::write_file(tmp / "windows.json",
                   test::manifest_text(load_manifest(platform::Target::Windows).packages));
  // Runs get_packages through velnar_invoke with a fresh home and appdata. VELNAR_TEST_MANIFEST
  // points it at the written Windows manifest, so the reply lists exactly those packages.
  auto out = test::run_velnar_invoke(tmp / "home", tmp / "appdata", {{"get_packages", "{}"}},
                                     {{"VELNAR_TEST_MANIFEST", (tmp / "windows.json").string()}});
  ASSERT_EQ(out.status, 0) << out.stderr_text;
  ASSERT_EQ(out.replies().size(), 1u);
  ASSERT_TRUE(out.replies()[0].ok) << out.replies()[0].json;
  const auto list = test::parse_json(out.replies()[0].json);
  // The expected kinds, in this order, are what the reply must list for the Windows manifest.
  // Nothing has been put under tmp/home yet, so every entry reports installed as false.
  EXPECT_EQ(kinds_of(list), (std::vector<std::string>{"cacert", "nginx", "composer", "wpcli",
                                                      "phpmyadmin", "php", "mariadb"}));
  for (const auto& item : list)
    EXPECT_FALSE(item.at("installed").get<bool>());

  // A test build reads the manifest that VELNAR_TEST_MANIFEST names, so end-to-end tests can
  // install from loopback servers.
  fs::create_directories(tmp / "home" / "bin" / "node" / "1.0");
  test::write_file(
      tmp / "m.json",
      test::manifest_text({test::fixture_package(PackageKind::Node, "1.0", PackageFormat::Zip,
                                                 "n.zip", {{}, 3, std::string(64, 'a')})}));
  out = test::run_velnar_invoke(tmp / "home", tmp / "appdata", {{"get_packages", "{}"}},
                                {{"VELNAR_TEST_MANIFEST", (tmp / "m.json").string()}});
  ASSERT_EQ(out.status, 0) << out.stderr_text;
  // The whole reply is compared as text, so it must contain exactly these four fields in this
  // order and no others.
  EXPECT_EQ(out.replies().at(0).json,
            R"([{"kind":"node","version":"1.0","size":3,"installed":true}])");
}

TEST(ComponentsWiring, ThePagesAskThePackageIndexOnceWhileItIsUnchanged) {
  const auto version = test::installed_version("nginx");
  if (!version) GTEST_SKIP() << "nginx is not installed";
  test::TempDir dir;
  test::AptStandIn apt(dir / "apt");
  apt.add("nginx", *version, test::deb_of_installed(dir / "built", "nginx"));
  test::write_file(dir / "components.json",
                   R"({"schema": 1, "packages": [{"kind": "nginx", "default": true,)"
                   R"( "format": "deb", "debs": ["nginx"]}]})");
  // Three calls go to one process, so whatever the index answered for the first get_packages can
  // be reused by the third.
  const auto out = test::run_velnar_invoke(
      dir / "home", dir / "appdata",
      {{"get_packages", "{}"}, {"list_runtimes", "{}"}, {"get_packages", "{}"}},
      {{"PATH", apt.path_value()}, {"VELNAR_TEST_MANIFEST", (dir / "components.json").string()}});
  const auto replies = out.replies();
  ASSERT_EQ(replies.size(), 3u) << out.stderr_text;
  for (const auto& reply : replies)
    ASSERT_TRUE(reply.ok) << reply.json;
  // The reported version is the upstream part of the machine's package version.
  EXPECT_NE(replies[0].json.find(R"("version":")" + *upstream_version(*version)),
            std::string::npos)
      << replies[0].json;
  // The third reply must match the first byte for byte.
  EXPECT_EQ(replies[2].json, replies[0].json);
  const auto calls = apt.calls();
  // Only two apt-cache runs are allowed across all three calls: a policy query, then a show of the
  // exact version the policy gave. The second get_packages adds no runs.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "apt-cache policy nginx");
  EXPECT_EQ(calls[1], "apt-cache show nginx=" + *version);
}

// This machine's own package index, asked through apt-cache itself.
TEST(RealPackageIndex, ItsAnswersAreKeptWhileItIsUnchanged) {
  if (!find_in_path("apt-cache")) GTEST_SKIP() << "apt-cache is not installed";
  int runs = 0;
  // Wraps run_capture so each apt-cache run is counted. TRY passes a failed run back as the
  // Result's error instead of counting output.
  const CaptureRun run = [&](const ToolCommand& command,
                             std::chrono::seconds limit) -> Result<std::string> {
    ++runs;
    return TRY(run_capture(command, limit)).out;
  };
  // The kept answers are shared by both loads below. Reusing them is what lets the second load run
  // nothing.
  Mutex<KeptIndexAnswers> kept;
  // The index stamp is taken before the first load, so any change up to the check after the second
  // load skips the test.
  const auto stamp = apt_index_stamp();
  ASSERT_TRUE(stamp);
  const Manifest first = load_offered_manifest(kept, run);
  const int asked = runs;
  EXPECT_GE(asked, 1);
  const Manifest second = load_offered_manifest(kept, run);
  // Other work on this machine may install packages meanwhile; then apt must be asked again.
  if (apt_index_stamp() != stamp) GTEST_SKIP() << "the package index changed during the test";
  // The second load must not start any command.
  EXPECT_EQ(runs, asked);
  ASSERT_EQ(second.packages.size(), first.packages.size());
  // Both loads must give the same versions and .deb files for every package, in the same
  // positions.
  for (std::size_t i = 0; i < first.packages.size(); ++i) {
    EXPECT_EQ(second.packages[i].version, first.packages[i].version);
    EXPECT_EQ(second.packages[i].deb_files, first.packages[i].deb_files);
  }
}

TEST(ComponentsWiring, ProgressGoesToThePagesAndTheOutcomeToTheEventLog) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  auto shell = test::FakeShell::create();
  test::LoopbackHttpServer server;
  const std::string pem = "bundle";
  // The loopback server serves the six bytes "bundle" at /c.pem. describe_bytes(pem) gives the
  // package a description that matches exactly those bytes, so the first installation verifies.
  server.route("/c.pem", {.body = pem});

  Package p = test::fixture_package(PackageKind::Cacert, "2026-11-05", PackageFormat::File,
                                    "cacert-2026-11-05.pem", test::describe_bytes(pem),
                                    {server.url("/c.pem")});

  // The empty braces pass default options. Each progress event is pushed through the fake shell,
  // which records it for the checks below.
  const auto installed = install_manifest_package(shell->app(), *state, p, {});
  ASSERT_TRUE(installed) << installed.error().diagnostic();

  std::vector<std::string> phases;
  for (const auto& e : shell->events()) {
    EXPECT_EQ(e.name, "velnar:install-progress");
    EXPECT_FALSE(e.window.has_value());  // to every page
    const auto payload = test::parse_json(e.payload);
    EXPECT_EQ(payload.at("kind"), "cacert");
    phases.push_back(payload.at("phase"));
  }
  // Two download events, then verify, extract and done: this exact sequence is required.
  EXPECT_EQ(phases,
            (std::vector<std::string>{"download", "download", "verify", "extract", "done"}));

  // A failing installation records its error; both entries are in the log, newest first.
  p.version = "2027-01-01";
  // The version and checksum are changed, so the checksum no longer describes the served bytes and
  // the install fails. The logged detail starts with the checksum-mismatch text.
  p.sha256 = std::string(64, '0');
  // The first installation wrote etc/ssl/cacert.pem. Removing it means the second attempt starts
  // without that file.
  fs::remove(state->paths.etc / "ssl" / "cacert.pem");
  ASSERT_FALSE(install_manifest_package(shell->app(), *state, p, {}));

  // Asks for up to ten entries, newest first. Exactly two must be there: the failure, then the
  // earlier success.
  const auto events = load_recent_events(*state, 10);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].level, "error");
  EXPECT_EQ((*events)[0].source, "installer");
  EXPECT_EQ((*events)[0].code, "install_failed");
  EXPECT_TRUE((*events)[0].detail->starts_with("cacert 2027-01-01: sağlama toplamı uyuşmuyor: "));
  EXPECT_EQ((*events)[1].level, "info");
  EXPECT_EQ((*events)[1].code, "package_installed");
  EXPECT_EQ((*events)[1].detail, "cacert 2026-11-05");
}

}  // namespace
}  // namespace velnar
