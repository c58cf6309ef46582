// The web stack from the distribution's packages, through velnar-invoke on a fresh home: installed
// with install_components, run on free high ports (the welcome page and a project's page through
// the PHP pool, MariaDB answering), stopped, and installed again without a download or a change.
//
// Offline: .deb files built here from the installed packages' files, offered by stand-in apt-get
// and apt-cache on PATH; there also the candidate moving on and apt-cache failing. Real: the
// distribution's own archive through apt, skipped when it cannot be reached, with the Linux
// manifest's whole default list (the publishers' WP-CLI and phpMyAdmin served by a loopback
// stand-in) and Composer run in a project.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "app/paths.hpp"
#include "commands/component_commands.hpp"
#include "components/deb.hpp"
#include "components/manifest.hpp"
#include "components/package_index.hpp"
#include "components/php_settings.hpp"
#include "components/tool_env.hpp"
#include "platform/elf.hpp"
#include "services/mariadb.hpp"
#include "services/php_ini.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/apt_fixture.hpp"
#include "tests/support/file_snapshot.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The built-in Linux manifest's servers and CA bundle (Composer is tested with the real index,
// WP-CLI and phpMyAdmin are the publishers' downloads), each keeping only the distribution
// packages `keep` accepts.
std::string servers_manifest(const std::function<bool(const std::string&)>& keep) {
  Json packages = Json::array();
  for (const Package& p : load_manifest(platform::Target::Linux).packages) {
    if (p.format == PackageFormat::System) {
      packages.push_back({{"kind", enum_text(p.kind)},
                          {"default", p.is_default},
                          {"format", "system"},
                          {"path", p.system_path.string()}});
    }
    if (p.format != PackageFormat::Deb || !p.is_default || !package_runtime(p.kind)) continue;
    Json debs = Json::array();
    for (const std::string& name : p.debs) {
      if (keep(name)) debs.push_back(name);
    }
    packages.push_back(
        {{"kind", enum_text(p.kind)}, {"default", true}, {"format", "deb"}, {"debs", debs}});
  }
  return test::dump_json(Json{{"schema", 1}, {"packages", packages}}, 2);
}

std::string upstream(const std::string& version) {
  return upstream_version(version).value_or(version);
}

// Why the distribution's archive cannot be used here, if it cannot: the address apt would fetch
// nginx from, asked for once.
std::optional<std::string> archive_unreachable(const test::EnvChanges& env = {}) {
  const auto uris = test::run({"/usr/bin/apt-get", "download", "--print-uris", "nginx"}, env);
  const auto start = uris.output.find('\'');
  const auto end = start == std::string::npos ? start : uris.output.find('\'', start + 1);
  if (uris.code != 0 || end == std::string::npos) {
    return "the package index has no nginx to download: " + uris.output;
  }
  const std::string url = uris.output.substr(start + 1, end - start - 1);
  const auto head = test::run({"/usr/bin/curl", "-sSfI", "--max-time", "15", url});
  if (head.code != 0) return "the package archive cannot be reached: " + head.output;
  return std::nullopt;
}

class DebStack : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* package : {"nginx", "nginx-common", "php8.2-cgi", "php8.2-common",
                                "mariadb-server-core", "mariadb-client-core", "mariadb-client"}) {
      if (!test::installed_version(package)) GTEST_SKIP() << package << " is not installed";
    }
    m_state = test::open_test_state(m_dir.path());
    m_http = test::free_port();
    m_db = test::free_port();
    test::set_service_ports(state(), m_http, test::free_port(), m_db);
  }

  void TearDown() override {
    if (!m_state) return;
    for (const char* image : {"nginx", "php-cgi", "mariadbd"})
      kill_image(state(), image);
  }

  AppState& state() { return *m_state; }
  const Paths& paths() { return m_state->paths; }

  test::InvokeOutput invoke(const std::vector<test::InvokeCall>& calls,
                            const std::vector<std::pair<std::string, std::string>>& env) {
    auto all = env;
    all.emplace_back("VELNAR_TEST_MANIFEST", (m_dir / "components.json").string());
    auto out = test::run_velnar_invoke(m_dir / "home", m_dir / "appdata", calls, all);
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    return out;
  }

  fs::path installed_composer_dir() { return paths().bin / "composer" / installed("composer"); }

  // The version folder the installation made of a kind; empty when there is none.
  std::string installed(const std::string& kind) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(paths().bin / kind, ec)) {
      return e.path().filename().string();
    }
    return {};
  }

  std::size_t own_processes(std::string_view image) {
    platform::ProcessTable table;
    table.refresh();
    return own_processes_named(table, paths().home, image).size();
  }

  test::RunResult page(const std::string& host, const std::string& path = "/") {
    return test::run({"/usr/bin/curl", "-sS", "--max-time", "20", "-H", "Host: " + host,
                      "http://127.0.0.1:" + std::to_string(m_http) + path});
  }

  // Install, run, check, stop, install again: what both the offline and the real flow must do.
  // `downloaded` are the kinds installed with a download, in the order of their sizes.
  void install_run_and_reinstall(const std::vector<std::pair<std::string, std::string>>& env,
                                 const std::vector<std::string>& downloaded = {"nginx", "php",
                                                                               "mariadb"}) {
    auto out = invoke({{"install_components", "{}"}, {"get_packages", "{}"}}, env);
    const auto replies = out.replies();
    ASSERT_EQ(replies.size(), 2u) << out.stderr_text;
    ASSERT_TRUE(replies[0].ok) << replies[0].json;
    EXPECT_EQ(replies[0].json, std::to_string(downloaded.size()));  // the CA bundle is the system's
    for (const Json& p : test::parse_json(replies[1].json)) {
      EXPECT_TRUE(p["installed"].get<bool>()) << test::dump_json(p);
    }
    // One package after the other, each: downloads, verify, extract, done.
    std::map<std::string, std::vector<std::string>> phases;
    std::vector<std::string> order;
    for (const auto& e : out.events("velnar:install-progress")) {
      const Json p = test::parse_json(e.json);
      const std::string kind = p["kind"];
      if (order.empty() || order.back() != kind) order.push_back(kind);
      auto& list = phases[kind];
      if (list.empty() || list.back() != p["phase"]) list.push_back(p["phase"]);
    }
    for (const std::string& kind : downloaded) {
      EXPECT_EQ(phases[kind], (std::vector<std::string>{"download", "verify", "extract", "done"}))
          << kind;
    }
    EXPECT_EQ(phases["cacert"], std::vector<std::string>{"skipped"});
    std::vector<std::string> expected_order = {"cacert"};
    expected_order.insert(expected_order.end(), downloaded.begin(), downloaded.end());
    EXPECT_EQ(order, expected_order);

    // Nothing of the component is used from /usr at run time: the programs are in home.
    const fs::path php_dir = paths().bin / "php" / installed("php");
    const fs::path mariadb_dir = paths().bin / "mariadb" / installed("mariadb");
    for (const fs::path& program :
         {paths().bin / "nginx" / installed("nginx") / "nginx", php_dir / "php-cgi", php_dir / "php",
          mariadb_dir / "bin" / "mariadbd", mariadb_dir / "bin" / "mariadb-install-db",
          mariadb_dir / "bin" / "mariadb-admin", mariadb_dir / "bin" / "mariadb-dump"}) {
      EXPECT_TRUE(fs::is_regular_file(program)) << program;
    }
    EXPECT_TRUE(fs::is_regular_file(php_dir / "ext" / "mysqli.so"));
    EXPECT_TRUE(fs::is_regular_file(mariadb_dir / "share" / "mysql" / "mysql_system_tables.sql"));

    // A project of plain PHP beside the welcome page.
    const fs::path site = m_dir / "site" / "public";
    test::write_file(site / "index.php", "<?php echo 'page of ', PHP_VERSION;\n");
    test::add_project(state(), "site", site);
    test::put_pool_on_free_ports(state(), installed("php"));

    out = invoke({{"service_action", R"({"target":"all","action":"start"})"}}, env);
    ASSERT_TRUE(out.replies().at(0).ok) << out.replies().at(0).json << out.stderr_text;
    const auto welcome = page("localhost");
    ASSERT_EQ(welcome.code, 0) << welcome.output;
    EXPECT_EQ(welcome.output.find("<?php"), std::string::npos);
    EXPECT_NE(welcome.output.find("<dd>" + installed("php")), std::string::npos)
        << welcome.output;
    const auto project = page("site.test");
    EXPECT_EQ(project.output, "page of " + installed("php")) << project.output;
    EXPECT_EQ(own_processes("php-cgi"), 4u);

    const auto sql = test::run({(mariadb_dir / "bin" / "mariadb").string(),
                                "--defaults-file=" + my_ini_path(paths().etc).string(), "-N", "-e",
                                "SELECT VERSION()"});
    ASSERT_EQ(sql.code, 0) << sql.output;
    EXPECT_TRUE(sql.output.starts_with(installed("mariadb") + "-MariaDB")) << sql.output;

    out = invoke({{"service_action", R"({"target":"all","action":"stop"})"}}, env);
    ASSERT_TRUE(out.replies().at(0).ok) << out.replies().at(0).json;
    for (const char* image : {"nginx", "php-cgi", "mariadbd"})
      EXPECT_EQ(own_processes(image), 0u) << image;

    // Everything is present: nothing is downloaded, nothing changes.
    const test::FileSnapshot before = test::snapshot_files(paths().bin);
    out = invoke({{"install_components", "{}"}}, env);
    EXPECT_EQ(out.replies().at(0).json, "0");
    for (const auto& e : out.events("velnar:install-progress")) {
      EXPECT_EQ(test::parse_json(e.json)["phase"], "skipped") << e.json;
    }
    EXPECT_EQ(test::snapshot_files(paths().bin), before);
    EXPECT_TRUE(fs::is_empty(paths().home / "downloads"));
  }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  std::uint16_t m_http = 0, m_db = 0;
};

// The packages of the Linux manifest that are installed here, made into .deb files and offered by
// the stand-ins at their installed versions.
class OfflineDebStack : public DebStack {
 protected:
  void SetUp() override {
    DebStack::SetUp();
    if (IsSkipped()) return;
    test::write_file(m_dir / "components.json", servers_manifest([](const std::string& name) {
                       return test::installed_version(name).has_value();
                     }));
    for (const Package& p : load_manifest(platform::Target::Linux).packages) {
      for (const std::string& name : p.debs) {
        const auto version = test::installed_version(name);
        if (!version || !p.is_default || !package_runtime(p.kind)) continue;
        m_apt.add(name, *version, test::deb_of_installed(m_dir / "built", name));
      }
    }
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"PATH", m_apt.path_value()}};
  }

  std::size_t downloads() const {
    const auto calls = m_apt.calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const std::string& c) { return c.starts_with("apt-get download"); });
  }

  test::AptStandIn m_apt{m_dir / "apt"};
};

TEST_F(OfflineDebStack, InstallRunStopAndInstallAgainWithoutADownload) {
  install_run_and_reinstall(env());
  // Every .deb was fetched once, by the first installation.
  std::size_t debs = 0;
  for (const Package& p : load_manifest(platform::Target::Linux).packages) {
    if (!p.is_default || !package_runtime(p.kind)) continue;
    debs += std::count_if(p.debs.begin(), p.debs.end(),
                          [](const std::string& name) { return test::installed_version(name); });
  }
  EXPECT_EQ(downloads(), debs);
}

TEST_F(OfflineDebStack, AWrongDigestIsAChecksumErrorAndNothingIsPlaced) {
  const std::string version = *test::installed_version("nginx");
  m_apt.add("nginx", version, test::deb_of_installed(m_dir / "built", "nginx"),
            std::string(64, 'b'));
  const auto out = invoke({{"install_package", R"({"kind":"nginx","version":")" +
                                                   upstream(version) + R"("})"}},
                          env());
  const auto reply = out.replies().at(0);
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error_code(), "checksum") << reply.json;
  EXPECT_NE(reply.error_detail().find("(beklenen " + std::string(64, 'b')), std::string::npos);
  EXPECT_FALSE(fs::exists(paths().bin / "nginx"));
  EXPECT_TRUE(fs::is_empty(paths().home / "downloads"));
  const auto progress = out.events("velnar:install-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(test::parse_json(progress.back().json)["phase"], "failed");
}

TEST_F(OfflineDebStack, AProgramWhoseLibraryIsMissingIsRefusedWithNothingPlaced) {
  const std::string version = *test::installed_version("nginx");
  std::vector<test::DebMember> members = test::installed_package_members("nginx");
  for (test::DebMember& m : members) {
    if (m.path == "./usr/sbin/nginx") {
      m.data = test::read_file(test::helper_program("velnar-test-needs-missing-lib"));
    }
  }
  m_apt.add("nginx", version, test::make_deb(m_dir / "built" / "broken.deb", "nginx", members));
  const auto out = invoke({{"install_package", R"({"kind":"nginx","version":")" +
                                                   upstream(version) + R"("})"}},
                          env());
  const auto reply = out.replies().at(0);
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error_code(), "not_installed") << reply.json;
  EXPECT_EQ(reply.error_detail(), "libdoesnotexist.so.1 kitaplığı (nginx için) kurulu değil");
  EXPECT_FALSE(fs::exists(paths().bin / "nginx" / upstream(version)));
}

TEST_F(OfflineDebStack, AStaleIndexNamesAptGetUpdate) {
  fs::remove(m_dir / "apt" / "debs" / ("nginx=" + *test::installed_version("nginx") + ".deb"));
  const auto out = invoke({{"install_components", "{}"}}, env());
  const auto reply = out.replies().at(0);
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error_code(), "download");
  EXPECT_NE(reply.error_detail().find("'sudo apt-get update'"), std::string::npos)
      << reply.error_detail();
  EXPECT_FALSE(fs::exists(paths().bin / "nginx"));
}

// PHP alone, offered by the stand-ins at the installed php8.2-cgi's version; then the
// distribution publishes a point release, or apt-cache stops answering.
class MovingCandidate : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto version = test::installed_version("php8.2-cgi");
    if (!version) GTEST_SKIP() << "php8.2-cgi is not installed";
    m_version = *version;
    m_deb = test::deb_of_installed(m_dir / "built", "php8.2-cgi");
    m_apt.add("php8.2-cgi", m_version, m_deb);
    test::write_file(m_dir / "components.json",
                     test::dump_json(Json{{"schema", 1},
                                          {"packages", Json::array({{{"kind", "php"},
                                                                     {"default", true},
                                                                     {"format", "deb"},
                                                                     {"debs", {"php8.2-cgi"}}}})}},
                                     2));
    // apt-cache that cannot answer at all (a broken or locked index).
    test::write_file(m_dir / "broken" / "apt-cache", "#!/bin/sh\necho 'E: broken' >&2\nexit 100\n");
    fs::permissions(m_dir / "broken" / "apt-cache", fs::perms::owner_all);
  }

  test::InvokeOutput invoke(const std::vector<test::InvokeCall>& calls, bool broken = false) {
    const std::string path =
        broken ? (m_dir / "broken").string() + ":" + std::getenv("PATH") : m_apt.path_value();
    auto out = test::run_velnar_invoke(
        m_dir / "home", m_dir / "appdata", calls,
        {{"PATH", path}, {"VELNAR_TEST_MANIFEST", (m_dir / "components.json").string()}});
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    return out;
  }

  std::vector<std::string> php_folders() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_dir / "home" / "bin" / "php", ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir m_dir;
  test::AptStandIn m_apt{m_dir / "apt"};
  std::string m_version;
  test::FixtureFile m_deb;
};

TEST_F(MovingCandidate, APointReleaseLeavesTheInstalledBuildAndTheActivePhpAlone) {
  const std::string installed = upstream(m_version);
  auto out = invoke({{"install_components", "{}"}});
  ASSERT_EQ(out.replies().at(0).json, "1") << out.stderr_text;

  // The distribution moves on to a newer point release.
  const std::string moved = "8.2.999-1~deb12u1";
  m_apt.add("php8.2-cgi", moved, m_deb);
  out = invoke({{"get_packages", "{}"}, {"install_components", "{}"}, {"list_runtimes", "{}"}});
  auto replies = out.replies();
  ASSERT_EQ(replies.size(), 3u);
  const Json packages = test::parse_json(replies[0].json);
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0]["version"], installed);
  EXPECT_TRUE(packages[0]["installed"].get<bool>());
  EXPECT_EQ(replies[1].json, "0");  // nothing new, nothing beside it
  EXPECT_EQ(php_folders(), std::vector<std::string>{installed});
  const auto progress = out.events("velnar:install-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(test::parse_json(progress[0].json)["phase"], "skipped");
  EXPECT_EQ(test::parse_json(progress[0].json)["version"], installed);
  // The runtime list: the installed build active, the point release on offer.
  const Json runtimes = test::parse_json(replies[2].json);
  ASSERT_EQ(runtimes.size(), 2u);
  EXPECT_EQ(runtimes[0]["version"], "8.2.999");
  EXPECT_FALSE(runtimes[0]["installed"].get<bool>());
  EXPECT_TRUE(runtimes[0]["available"].get<bool>());
  EXPECT_EQ(runtimes[1]["version"], installed);
  EXPECT_TRUE(runtimes[1]["installed"].get<bool>());
  EXPECT_TRUE(runtimes[1]["active"].get<bool>());

  // apt-cache cannot answer: the installed build still reads as installed, and nothing without
  // a version is offered.
  out =
      invoke({{"get_packages", "{}"}, {"list_runtimes", "{}"}, {"install_components", "{}"}}, true);
  replies = out.replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(test::parse_json(replies[0].json)[0]["version"], installed);
  EXPECT_TRUE(test::parse_json(replies[0].json)[0]["installed"].get<bool>());
  const Json offline = test::parse_json(replies[1].json);
  ASSERT_EQ(offline.size(), 1u) << replies[1].json;
  EXPECT_EQ(offline[0]["version"], installed);
  EXPECT_TRUE(offline[0]["installed"].get<bool>());
  EXPECT_TRUE(offline[0]["active"].get<bool>());
  EXPECT_EQ(replies[2].json, "0");

  // Asked for by version, the point release goes beside the installed build.
  out = invoke({{"install_package", R"({"kind":"php","version":"8.2.999"})"}});
  ASSERT_EQ(out.replies().at(0).json, "null") << out.replies().at(0).json;
  EXPECT_EQ(php_folders(), (std::vector<std::string>{installed, "8.2.999"}));
}

// The distribution's archive itself: skipped when it cannot be reached. The Linux manifest as it
// is built in, with nothing left out; only the publishers' WP-CLI and phpMyAdmin, which this
// machine cannot fetch, come from a loopback stand-in (under their own names and sizes, with the
// stand-ins' digests).
class RealDebStack : public DebStack {
 protected:
  void SetUp() override {
    DebStack::SetUp();
    if (IsSkipped()) return;
    if (auto why = archive_unreachable()) GTEST_SKIP() << *why;

    std::vector<Package> packages = load_manifest(platform::Target::Linux).packages;
    for (Package& p : packages) {
      if (p.kind != PackageKind::Wpcli && p.kind != PackageKind::Phpmyadmin) continue;
      const std::string body =
          p.kind == PackageKind::Wpcli
              ? std::string("<?php echo 'wp-cli stand-in ', PHP_VERSION, \"\\n\";\n")
              : test::read_file(
                    test::make_zip(m_dir / "pma.zip", {{"phpMyAdmin-5.2.3-all-languages/index.php",
                                                        "<?php echo 'admin';\n"}})
                        .path);
      m_publishers.route("/" + p.file, {.body = body});
      p.sha256 = test::sha256_hex(body);
      p.urls = {m_publishers.url("/" + p.file)};
    }
    test::write_file(m_dir / "components.json", test::manifest_text(packages));

    // The order a full installation must take: the real index's sizes, smallest first.
    Manifest offered = load_manifest(platform::Target::Linux);
    resolve_manifest(offered, package_tools_run());
    for (const Package* p : default_packages(offered.packages)) {
      if (p->kind != PackageKind::Cacert) m_order.emplace_back(enum_text(p->kind));
      m_versions[std::string(enum_text(p->kind))] = p->version;
    }
  }

  std::string install_package(const std::string& kind) {
    return R"({"kind":")" + kind + R"(","version":")" + m_versions[kind] + R"("})";
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"COMPOSER_ALLOW_SUPERUSER", "1"}};
  }

  test::LoopbackHttpServer m_publishers;
  std::vector<std::string> m_order;
  std::map<std::string, std::string> m_versions;
};

TEST_F(RealDebStack, TheWholeDefaultListInstallsRunsAndInstallsAgainWithoutADownload) {
  ASSERT_EQ(m_order.size(), 6u);
  EXPECT_EQ(m_versions["composer"], "2.5.5");  // Debian 12's
  install_run_and_reinstall(env(), m_order);
  EXPECT_EQ(installed("composer"), "2.5.5");
}

// Composer as the distribution ships it, run by the home's PHP through the shim: a blank project
// gets its autoloader without any network, and a page of the home's nginx and php-cgi uses it.
// Not one file of the system's PHP library folder is opened.
TEST_F(RealDebStack, ComposerMakesAProjectsAutoloaderWithTheHomesPhpAlone) {
  const auto out = invoke({{"install_package", install_package("composer")},
                           {"install_package", install_package("php")},
                           {"install_package", install_package("nginx")}},
                          env());
  for (const auto& reply : out.replies())
    ASSERT_TRUE(reply.ok) << reply.json << out.stderr_text;
  // The shims come with a full installation; this one writes them itself. A terminal's
  // environment: the shims and the home's PHP first on PATH, its php.ini alone.
  ASSERT_TRUE(write_tool_shims(paths().bin));
  const auto builds = list_installed_components(paths().bin);
  const InstalledComponent* php = first_installed(builds, RuntimeKind::Php);
  ASSERT_NE(php, nullptr);
  ASSERT_TRUE(write_php_ini(paths(), *php, PhpSettings{}, host_config_target()));
  test::EnvChanges tool_env = {{"COMPOSER_ALLOW_SUPERUSER", "1"}};
  for (const auto& [name, value] : tool_environment(paths(), php, nullptr))
    tool_env[name] = value;
  const std::string shim = (paths().bin / "shims" / "composer").string();

  const auto version = test::run({shim, "--version"}, tool_env);
  ASSERT_EQ(version.code, 0) << version.output;
  EXPECT_NE(version.output.find("Composer version 2.5.5"), std::string::npos) << version.output;

  const auto traced = test::run({"/usr/bin/strace", "-f", "-qq", "-e",
                                 "trace=openat,open,stat,"
                                 "newfstatat,access",
                                 "-o", (m_dir / "trace").string(), shim, "--version"},
                                tool_env);
  ASSERT_EQ(traced.code, 0) << traced.output;
  const std::string trace = test::read_file(m_dir / "trace");
  EXPECT_NE(trace.find(installed_composer_dir().string()), std::string::npos);  // it did look
  EXPECT_EQ(trace.find("/usr/share/php"), std::string::npos) << trace.substr(0, 4000);

  // A blank project, no network needed.
  const fs::path project = m_dir / "blank";
  fs::create_directories(project / "public");
  test::write_file(
      project / "src" / "Greeting.php",
      "<?php\nnamespace Velnar\\Blank;\nclass Greeting { public static function text(): string "
      "{ return 'hello from the autoloader'; } }\n");
  const auto sh = [&](const std::string& command) {
    return test::run({"/bin/sh", "-c", "cd '" + project.string() + "' && " + command}, tool_env);
  };
  // The autoloader's namespace comes from the package's name: the namespace Velnar\Blank in src/.
  const auto init = sh("'" + shim + "' init --no-interaction --name velnar/blank --autoload src/");
  ASSERT_EQ(init.code, 0) << init.output;
  const auto dump = sh("'" + shim + "' dump-autoload");
  ASSERT_EQ(dump.code, 0) << dump.output;
  ASSERT_TRUE(fs::is_regular_file(project / "vendor" / "autoload.php"));

  test::write_file(project / "public" / "index.php",
                   "<?php require __DIR__ . '/../vendor/autoload.php';\n"
                   "echo \\Velnar\\Blank\\Greeting::text();\n");
  test::add_project(state(), "blank", project / "public");
  test::put_pool_on_free_ports(state(), installed("php"));
  const auto started =
      invoke({{"service_action", R"({"target":"nginx","action":"start"})"}}, env());
  ASSERT_TRUE(started.replies().at(0).ok) << started.replies().at(0).json << started.stderr_text;
  const auto served = page("blank.test");
  EXPECT_EQ(served.output, "hello from the autoloader");
  (void)invoke({{"service_action", R"({"target":"nginx","action":"stop"})"}}, env());
}

// Node.js from the distribution's archive, as on a machine without a Node of its own: apt is
// given a configuration with an empty package status, so the candidate is the distribution's
// even where another Node is installed.
TEST(RealNode, TheProgramRunsFromTheHomeWithItsLibraryBesideIt) {
  test::TempDir dir;
  test::write_file(dir / "status", "");
  test::write_file(dir / "apt.conf", "Dir::State::status \"" + (dir / "status").string() +
                                         "\";\nDir::Cache::pkgcache \"\";\n"
                                         "Dir::Cache::srcpkgcache \"\";\n");
  const test::EnvChanges env = {{"APT_CONFIG", (dir / "apt.conf").string()}};
  if (auto why = archive_unreachable(env)) GTEST_SKIP() << *why;
  const auto policy = test::run({"/usr/bin/apt-cache", "policy", "nodejs"}, env);
  const auto candidate = parse_apt_policy(policy.output)["nodejs"];
  if (!candidate) GTEST_SKIP() << "the distribution offers no nodejs: " << policy.output;
  const std::string version = upstream(*candidate);

  const auto out = test::run_velnar_invoke(
      dir / "home", dir / "appdata",
      {{"install_package", R"({"kind":"node","version":")" + version + R"("})"}},
      {env.begin(), env.end()});
  const auto reply = out.replies().at(0);
  const fs::path node_dir = dir / "home" / "bin" / "node" / version;

  // Debian's node reads some of its modules from the system: without them it is refused.
  bool system_modules = true;
  for (const char* file :
       {"/usr/share/nodejs/cjs-module-lexer/lexer.js",
        "/usr/share/nodejs/cjs-module-lexer/dist/lexer.js",
        "/usr/share/nodejs/undici/undici-fetch.js", "/usr/share/nodejs/acorn/dist/acorn.js",
        "/usr/share/nodejs/acorn-walk/dist/walk.js"}) {
    system_modules = system_modules && fs::is_regular_file(file);
  }
  fs::path placed = node_dir;
  if (system_modules) {
    ASSERT_TRUE(reply.ok) << reply.json << out.stderr_text;
    const auto script = test::run({(node_dir / "node").string(), "-e", "console.log(6 * 7)"});
    EXPECT_EQ(script.output, "42\n");
  } else {
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.error_code(), "not_installed") << reply.json;
    EXPECT_NE(reply.error_detail().find("dağıtım paketi: node-"), std::string::npos)
        << reply.error_detail();
    EXPECT_FALSE(fs::exists(node_dir));
    // The files the refusal kept in the download cache, mapped as the installation maps them.
    DebInstall install;
    for (const auto& e : fs::directory_iterator(dir / "home" / "downloads")) {
      if (e.path().extension() == ".deb") install.files.push_back(e.path());
    }
    ASSERT_EQ(install.files.size(), 2u);
    install.layout = {deb_layout(PackageKind::Node).rules, {}, {}};
    install.executables = {"node"};
    install.max_bytes = std::uint64_t{1} << 32;
    install.library_dirs = platform::system_library_dirs();
    placed = dir / "placed" / version;
    const Status done = install_debs(install, placed);
    ASSERT_TRUE(done) << done.error().diagnostic();
  }
  // The program and its library, and nothing of a system Node: libnode is found beside it.
  EXPECT_TRUE(fs::is_regular_file(placed / "libnode.so.108"));
  const auto shown =
      test::run({(placed / "node").string(), "--version"}, {{"LD_LIBRARY_PATH", ""}});
  EXPECT_EQ(shown.code, 0) << shown.output;
  EXPECT_EQ(shown.output, "v" + version + "\n");
}

}  // namespace
}  // namespace velnar
