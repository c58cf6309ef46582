// The whole stack installed from a manifest and run, through velnar-invoke (a fresh core for every
// run, as after a restart of the program): packages built from Debian's binaries and served by a
// loopback server with their true digests, and the distribution's Composer from the real package
// index (its files put in the download cache beforehand), installed into a temporary home,
// started on free high ports, reconfigured, switched to another PHP version and stopped again.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app/paths.hpp"
#include "app/service_rows.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/distribution_composer.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/served.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/stack_packages.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kDefaultPhp = test::kPackagedPhp;
constexpr const char* kSecondPhp = test::kSecondPackagedPhp;  // the same binary, another version

// "<kind> <version>", as the progress events name a package.
std::string key_of(const Package& p) {
  return fmt::format("{} {}", enum_text(p.kind), p.version);
}

// The replies and events of one velnar-invoke run, each event given to the command whose reply
// follows it.
struct CommandRun {
  test::InvokeLine reply;
  std::vector<Json> progress;  // velnar:install-progress payloads
};

class StackInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::debian_servers_present() || !fs::exists("/usr/bin/php8.2")) {
      GTEST_SKIP() << "Debian's servers are not installed";
    }
    std::string why;
    const auto composer = test::distribution_composer(why);
    if (!composer) GTEST_SKIP() << why;
    if (auto unreachable = test::seed_composer_debs(*composer, m_dir / "home" / "downloads")) {
      GTEST_SKIP() << *unreachable;
    }
    m_composer = *composer;
    m_state = test::open_test_state(m_dir.path());
    m_http = test::free_port();
    m_https = test::free_port();
    m_db = test::free_port();
    test::set_service_ports(state(), m_http, m_https, m_db);
    test::put_pool_on_free_ports(state(), kDefaultPhp);
    test::put_pool_on_free_ports(state(), kSecondPhp);

    test::serve_stack_packages(m_server);
    test::write_file(m_dir / "components.json", test::stack_manifest(m_server, true));
  }

  // Whatever a step started, even when it failed half-way.
  void TearDown() override {
    if (!m_state) return;
    for (const char* image : {"nginx", "php-cgi", "mariadbd"})
      kill_image(state(), image);
  }

  AppState& state() { return *m_state; }
  const Paths& paths() { return m_state->paths; }

  std::vector<CommandRun> invoke(const std::vector<test::InvokeCall>& calls) {
    const auto out =
        test::run_velnar_invoke(m_dir / "home", m_dir / "appdata", calls,
                                {{"VELNAR_TEST_MANIFEST", (m_dir / "components.json").string()}});
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    std::vector<CommandRun> runs(1);
    for (const test::InvokeLine& line : out.lines) {
      if (line.event) {
        if (line.name == "velnar:install-progress")
          runs.back().progress.push_back(test::parse_json(line.json));
      } else {
        runs.back().reply = line;
        runs.emplace_back();
      }
    }
    runs.pop_back();
    EXPECT_EQ(runs.size(), calls.size()) << out.stderr_text;
    runs.resize(calls.size());
    return runs;
  }
  test::InvokeLine invoke_one(const std::string& command, const std::string& args) {
    return invoke({{command, args}})[0].reply;
  }

  // phpMyAdmin's stand-in page through nginx: "<memory_limit> <pid of the worker>".
  std::string admin_page() {
    const auto page = test::local_page(m_http, "/phpmyadmin/");
    EXPECT_EQ(page.code, 0) << page.output;
    return page.output;
  }
  std::set<std::uint32_t> pool_workers(const std::string& version) {
    const fs::path dir = paths().bin / "php" / version;
    return test::pool_workers(state(), {RuntimeKind::Php, version, dir, dir / "php-cgi", true});
  }
  std::size_t own_processes(std::string_view image) {
    platform::ProcessTable table;
    table.refresh();
    return own_processes_named(table, paths().home, image).size();
  }

  test::TempDir m_dir;
  test::LoopbackHttpServer m_server;
  std::unique_ptr<AppState> m_state;
  Package m_composer;  // as the index resolves it
  std::uint16_t m_http = 0, m_https = 0, m_db = 0;
};

// The phases of one package's events, with the download events folded into one entry each time
// the received count starts again at 0.
std::vector<std::string> phases(const std::vector<Json>& events, std::uint64_t size) {
  std::vector<std::string> out;
  std::uint64_t last = 0;
  for (const Json& e : events) {
    const std::string phase = e["phase"];
    const auto received = e["received"].get<std::uint64_t>();
    if (phase == "download") {
      EXPECT_EQ(e["total"], size) << test::dump_json(e);
      if (received == 0) {
        out.push_back("download");
      } else {
        EXPECT_GE(received, last) << test::dump_json(e);
      }
      last = received;
      continue;
    }
    if (!out.empty() && out.back() == "download") {
      EXPECT_EQ(last, size) << "the last download event has the whole body";
    }
    EXPECT_EQ(e["received"], size) << test::dump_json(e);
    EXPECT_EQ(e["total"], size) << test::dump_json(e);
    out.push_back(phase);
  }
  return out;
}

TEST_F(StackInstall, InstallRunReconfigureSwitchPhpAndStop) {
  const auto& fixtures = test::StackPackages::get().packages();
  const std::uint64_t php_size = std::find_if(fixtures.begin(), fixtures.end(), [](const auto& p) {
                                   return p.kind == PackageKind::Php;
                                 })->size;
  // The default packages in the order of a full installation: smallest download first.
  std::vector<const Package*> defaults;
  for (const Package& p : fixtures) {
    if (p.is_default) defaults.push_back(&p);
  }
  defaults.push_back(&m_composer);
  std::stable_sort(defaults.begin(), defaults.end(),
                   [](const auto* a, const auto* b) { return a->size < b->size; });
  ASSERT_EQ(defaults.size(), 7u);

  // 1. A full installation, the package list, and a second run that finds everything present.
  const auto install =
      invoke({{"install_components", "{}"}, {"get_packages", "{}"}, {"install_components", "{}"}});
  ASSERT_TRUE(install[0].reply.ok) << install[0].reply.json;
  EXPECT_EQ(install[0].reply.json, "7");
  std::map<std::string, std::vector<Json>> by_package;
  std::vector<std::string> package_order;
  for (const Json& e : install[0].progress) {
    const std::string key = e["kind"].get<std::string>() + " " + e["version"].get<std::string>();
    if (by_package[key].empty()) package_order.push_back(key);
    by_package[key].push_back(e);
  }
  std::vector<std::string> expected_order;
  for (const Package* p : defaults) {
    const std::string key = key_of(*p);
    expected_order.push_back(key);
    // Composer's files were in the download cache already: nothing to download or verify.
    const std::vector<std::string> expected =
        p == &m_composer ? std::vector<std::string>{"extract", "done"}
                         : std::vector<std::string>{"download", "verify", "extract", "done"};
    EXPECT_EQ(phases(by_package[key], p->size), expected) << key;
  }
  EXPECT_EQ(package_order, expected_order);  // one package after the other

  ASSERT_TRUE(install[1].reply.ok) << install[1].reply.json;
  const Json packages = test::parse_json(install[1].reply.json);
  ASSERT_EQ(packages.size(), 7u);
  for (const Json& p : packages)
    EXPECT_TRUE(p["installed"].get<bool>()) << test::dump_json(p);

  EXPECT_EQ(install[2].reply.json, "0");
  ASSERT_EQ(install[2].progress.size(), 7u);
  for (const Json& e : install[2].progress)
    EXPECT_EQ(e["phase"], "skipped") << test::dump_json(e);
  EXPECT_TRUE(fs::is_empty(paths().home / "downloads"));

  // The shims run Composer and WP-CLI on the installed PHP.
  const fs::path php_dir = paths().bin / "php" / kDefaultPhp;
  const std::string path = php_dir.string() + ":" + std::getenv("PATH");
  for (const char* shim : {"composer", "wp"}) {
    const fs::path file = paths().bin / "shims" / shim;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0111, 0111u) << file;
  }
  const auto composer = test::run({(paths().bin / "shims" / "composer").string(), "--version"},
                                  {{"PATH", path}, {"COMPOSER_ALLOW_SUPERUSER", "1"}});
  EXPECT_EQ(composer.code, 0) << composer.output;
  EXPECT_NE(composer.output.find("Composer version " + m_composer.version), std::string::npos)
      << composer.output;
  const auto wp = test::run({(paths().bin / "shims" / "wp").string()}, {{"PATH", path}});
  EXPECT_TRUE(wp.output.starts_with("wp-cli stand-in 8.2.")) << wp.output;

  // 2. A second PHP version, and the runtime list.
  const auto second =
      invoke({{"install_package", test::dump_json(Json{{"kind", "php"}, {"version", kSecondPhp}})},
              {"list_runtimes", "{}"}});
  ASSERT_EQ(second[0].reply.json, "null");
  EXPECT_EQ(phases(second[0].progress, php_size),
            (std::vector<std::string>{"download", "verify", "extract", "done"}));
  const auto entry = [](const char* kind, const char* version, bool installed, bool active,
                        std::uint64_t size) {
    return Json{{"kind", kind},      {"version", version},     {"installed", installed},
                {"supported", true}, {"active", active},       {"available", true},
                {"size", size},      {"usedBy", Json::array()}};
  };
  ASSERT_TRUE(second[1].reply.ok) << second[1].reply.json;
  EXPECT_EQ(test::parse_json(second[1].reply.json),
            Json({entry("php", kDefaultPhp, true, true, php_size),
                  entry("php", kSecondPhp, true, false, php_size),
                  entry("node", "26.13.1", false, false, 41166246)}));

  // 3. The stack runs; new PHP settings reach new workers at once.
  const auto started = invoke_one("service_action", R"({"target":"all","action":"start"})");
  ASSERT_TRUE(started.ok) << started.json;
  const std::set<std::uint32_t> before = pool_workers(kDefaultPhp);
  ASSERT_EQ(before.size(), 4u);
  std::string page = admin_page();
  ASSERT_TRUE(page.starts_with("512M ")) << page;
  EXPECT_TRUE(before.contains(static_cast<std::uint32_t>(std::stoul(page.substr(5)))));

  const auto changed = invoke_one("set_php_settings", R"({"settings":{"memoryLimit":"256M"}})");
  ASSERT_EQ(changed.json, "null");
  page = admin_page();
  EXPECT_TRUE(page.starts_with("256M ")) << page;
  const std::set<std::uint32_t> after = pool_workers(kDefaultPhp);
  EXPECT_EQ(after.size(), 4u);
  for (const std::uint32_t pid : after)
    EXPECT_FALSE(before.contains(pid)) << pid;

  {
    // phpMyAdmin opens in the browser at the web server's port.
    auto shell = test::FakeShell::create();
    test::serve_commands(*shell, test::open_test_state(m_dir.path()));
    const auto call = shell->invoke("open_phpmyadmin", "{}");
    ASSERT_TRUE(call->wait());
    EXPECT_EQ(call->reply()->json, "null");
    EXPECT_EQ(shell->opened(), std::vector<std::string>{phpmyadmin_url(m_http)});
  }

  // 4. The other version becomes the default and gets its pool; the old one still runs and so
  // cannot be removed.
  ASSERT_EQ(invoke_one("set_active_php", test::dump_json(Json{{"version", kSecondPhp}})).json,
            "null");
  EXPECT_EQ(pool_workers(kSecondPhp).size(), 4u);
  EXPECT_EQ(
      invoke_one("remove_runtime", test::dump_json(Json{{"kind", "php"}, {"version", kDefaultPhp}}))
          .error_detail(),
      "geçersiz istek: bu PHP sürümü çalışıyor; önce web sunucusunu durdurun");
  EXPECT_TRUE(fs::exists(php_dir / "php-cgi"));

  // 5. Everything stops; then the old version can go.
  const auto stopped = invoke_one("service_action", R"({"target":"all","action":"stop"})");
  ASSERT_TRUE(stopped.ok) << stopped.json;
  for (const char* image : {"nginx", "php-cgi", "mariadbd"})
    EXPECT_EQ(own_processes(image), 0u) << image;
  EXPECT_EQ(
      invoke_one("remove_runtime", test::dump_json(Json{{"kind", "php"}, {"version", kDefaultPhp}}))
          .json,
      "null");
  EXPECT_FALSE(fs::exists(php_dir));
}

}  // namespace
}  // namespace velnar
