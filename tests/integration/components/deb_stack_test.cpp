// The web stack from the distribution's packages, through velnar-invoke on a fresh home: installed
// with install_components, run on free high ports (the welcome page and a project's page through
// the PHP pool, MariaDB answering), stopped, and installed again without a download or a change.
//
// Offline: .deb files built here from the installed packages' files, offered by stand-in apt-get
// and apt-cache on PATH. Real: the distribution's own archive through apt, skipped when it cannot
// be reached.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "app/paths.hpp"
#include "components/deb.hpp"
#include "components/manifest.hpp"
#include "components/package_index.hpp"
#include "services/mariadb.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/apt_fixture.hpp"
#include "tests/support/file_snapshot.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The built-in Linux manifest's servers and CA bundle (Composer, WP-CLI and phpMyAdmin are the
// publishers' downloads, tested elsewhere), each keeping only the distribution packages `keep`
// accepts.
std::string servers_manifest(const std::function<bool(const std::string&)>& keep) {
  Json packages = Json::array();
  for (const Package& p : load_manifest(platform::Target::Linux).packages) {
    if (p.format == PackageFormat::System) {
      packages.push_back({{"kind", enum_text(p.kind)},
                          {"default", p.is_default},
                          {"format", "system"},
                          {"path", p.system_path.string()}});
    }
    if (p.format != PackageFormat::Deb || !p.is_default) continue;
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
  void install_run_and_reinstall(const std::vector<std::pair<std::string, std::string>>& env) {
    auto out = invoke({{"install_components", "{}"}, {"get_packages", "{}"}}, env);
    const auto replies = out.replies();
    ASSERT_EQ(replies.size(), 2u) << out.stderr_text;
    ASSERT_TRUE(replies[0].ok) << replies[0].json;
    EXPECT_EQ(replies[0].json, "3");  // the CA bundle is the system's
    for (const Json& p : test::parse_json(replies[1].json)) {
      EXPECT_TRUE(p["installed"].get<bool>()) << test::dump_json(p);
    }
    // One package after the other, each: downloads, verify, extract, done.
    std::map<std::string, std::vector<std::string>> phases;
    for (const auto& e : out.events("velnar:install-progress")) {
      const Json p = test::parse_json(e.json);
      auto& list = phases[p["kind"].get<std::string>()];
      if (list.empty() || list.back() != p["phase"]) list.push_back(p["phase"]);
    }
    for (const char* kind : {"nginx", "php", "mariadb"}) {
      EXPECT_EQ(phases[kind], (std::vector<std::string>{"download", "verify", "extract", "done"}))
          << kind;
    }
    EXPECT_EQ(phases["cacert"], std::vector<std::string>{"skipped"});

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
    // nginx keeps the package its program came from, which the low-port grant proves it by.
    EXPECT_TRUE(
        fs::is_regular_file(paths().bin / "nginx" / installed("nginx") / kNginxPackageFile));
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
        if (!version || !p.is_default) continue;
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
    if (!p.is_default) continue;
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

// The distribution's archive itself: skipped when it cannot be reached.
class RealDebStack : public DebStack {
 protected:
  void SetUp() override {
    DebStack::SetUp();
    if (IsSkipped()) return;
    // The address apt would fetch nginx from, asked for once.
    const auto uris = test::run({"/usr/bin/apt-get", "download", "--print-uris", "nginx"});
    const auto start = uris.output.find('\'');
    const auto end = start == std::string::npos ? start : uris.output.find('\'', start + 1);
    if (uris.code != 0 || end == std::string::npos) {
      GTEST_SKIP() << "the package index has no nginx to download: " << uris.output;
    }
    const std::string url = uris.output.substr(start + 1, end - start - 1);
    const auto head = test::run({"/usr/bin/curl", "-sSfI", "--max-time", "15", url});
    if (head.code != 0) GTEST_SKIP() << "the package archive cannot be reached: " << head.output;
    test::write_file(m_dir / "components.json",
                     servers_manifest([](const std::string&) { return true; }));
  }
};

TEST_F(RealDebStack, InstallRunStopAndInstallAgainWithoutADownload) {
  install_run_and_reinstall({});
}

}  // namespace
}  // namespace velnar
