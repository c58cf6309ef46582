// A project's life against copies of Debian's nginx and php-cgi in a temporary home, every step
// through velnar-invoke: added and served over HTTP, switched to HTTPS and back, served from
// another folder, a second one added while the hosts file cannot be written, and removed. And the
// removal of a project whose queue worker runs, in process.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/events.hpp"
#include "components/php_settings.hpp"
#include "platform/bytes.hpp"
#include "projects/project_open.hpp"
#include "projects/project_registry.hpp"
#include "services/php_ini.hpp"
#include "services/processes.hpp"
#include "services/tls.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"
#include "tools/project_processes.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kCurl = "/usr/bin/curl";

class ProjectFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::debian_servers_present()) GTEST_SKIP() << "Debian's servers are not installed";
    if (!fs::exists(kCurl)) GTEST_SKIP() << "curl is not installed";
    m_state = test::open_test_state(m_dir.path());
    test::add_debian_nginx(paths());
    test::add_debian_php(paths());
    m_http = test::free_port();
    m_https = test::free_port();
    test::set_service_ports(*m_state, m_http, m_https, test::free_port());
    test::put_pool_on_free_ports(*m_state, test::kPhpVersion);
    test::write_file(m_hosts, "127.0.0.1 localhost\n");
  }
  void TearDown() override {
    if (!m_state) return;
    for (const char* image : {"nginx", "php-cgi"})
      kill_image(*m_state, image);
  }
  const Paths& paths() { return m_state->paths; }

  test::InvokeOutput run(const std::vector<test::InvokeCall>& calls, const fs::path& hosts) {
    auto out = test::run_velnar_invoke(paths().home, paths().app_data, calls,
                                       {{"VELNAR_HOSTS_FILE", hosts.string()}});
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    return out;
  }
  // One command's reply value; fails the test when it is an error.
  Json invoke(const std::string& command, const std::string& args = "{}") {
    return invoke_with(command, args, m_hosts);
  }
  Json invoke_with(const std::string& command, const std::string& args, const fs::path& hosts) {
    const auto replies = run({{command, args}}, hosts).replies();
    if (replies.size() != 1) {
      ADD_FAILURE() << command << ": no reply";
      return {};
    }
    EXPECT_TRUE(replies[0].ok) << command << ": " << replies[0].json;
    return test::parse_json(replies[0].json);
  }
  // What curl gets from 127.0.0.1 for the project's host name.
  test::RunResult get(const std::string& host, bool https = false) {
    if (!https) {
      return test::run({kCurl, "-sS", "--max-time", "10", "-H", "Host: " + host,
                        "http://127.0.0.1:" + std::to_string(m_http) + "/"});
    }
    const std::string port = std::to_string(m_https);
    return test::run({kCurl, "-sS", "--max-time", "10", "--cacert",
                      (paths().etc / "ssl" / "ca" / "velnar-ca.crt").string(), "--resolve",
                      host + ":" + port + ":127.0.0.1", "https://" + host + ":" + port + "/"});
  }
  fs::path laravel_folder();
  fs::path site_file(const std::string& name) {
    return paths().etc / "nginx" / "conf" / "sites" / (name + ".conf");
  }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  fs::path m_hosts = m_dir / "hosts";
  std::uint16_t m_http = 0;
  std::uint16_t m_https = 0;
};

TEST_F(ProjectFlow, AddServeSecureMoveAndRemove) {
  const std::string etc_hosts = platform::sha256_hex(test::read_file("/etc/hosts"));
  const fs::path root = m_dir / "Shop Site";
  test::write_file(root / "public" / "index.php", "<?php echo 'shop-', PHP_SAPI;\n");
  test::write_file(m_dir / "elsewhere" / "index.php", "<?php echo 'elsewhere-', PHP_SAPI;\n");

  // 1. Added while nginx runs: registered, in the hosts block, served by php-cgi.
  invoke("service_action", R"({"target":"nginx","action":"start"})");
  const Json created =
      invoke("add_project", Json{{"request", {{"root", root.string()}, {"https", false}}}}.dump());
  EXPECT_EQ(created["project"]["name"], "shop-site");
  EXPECT_EQ(created["url"], "http://shop-site.test:" + std::to_string(m_http) + "/");
  EXPECT_TRUE(created["hostsError"].is_null()) << created["hostsError"];
  const std::int64_t id = created["project"]["id"];
  EXPECT_NE(test::read_file(m_hosts).find("127.0.0.1 shop-site.test"), std::string::npos)
      << test::read_file(m_hosts);
  EXPECT_EQ(get("shop-site.test").output, "shop-cgi-fcgi");
  const Json views = invoke("list_projects");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0]["rootExists"].get<bool>());
  EXPECT_EQ(views[0]["phpEffective"], test::kPhpVersion);
  EXPECT_EQ(invoke("get_project", Json{{"id", id}}.dump()), views[0]);

  // 2. HTTPS on: served with a certificate of the local authority; off: the files go.
  const auto https_on =
      run({{"set_project_https", Json{{"id", id}, {"enabled", true}}.dump()}}, m_hosts);
  ASSERT_EQ(https_on.replies().size(), 1u);
  EXPECT_EQ(https_on.replies()[0].json, "null");
  EXPECT_EQ(get("shop-site.test", true).output, "shop-cgi-fcgi");
  const auto cert = site_certificate_paths(paths().etc, "shop-site.test");
  const auto verified =
      test::run({"/usr/bin/openssl", "verify", "-CAfile",
                 (paths().etc / "ssl" / "ca" / "velnar-ca.crt").string(), "-verify_hostname",
                 "shop-site.test", cert.certificate.string()});
  EXPECT_EQ(verified.code, 0) << verified.output;
  const auto events = load_recent_events(*m_state, 20).value();
  EXPECT_TRUE(std::ranges::any_of(
      events, [](const Event& e) { return e.code == "https_enabled" && e.detail == "shop-site"; }));
  EXPECT_TRUE(invoke("set_project_https", Json{{"id", id}, {"enabled", false}}.dump()).is_null());
  for (const fs::path& gone :
       {cert.certificate, cert.key, fs::path(cert.certificate).replace_extension("expires")})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_NE(get("shop-site.test", true).code, 0);
  EXPECT_EQ(get("shop-site.test").output, "shop-cgi-fcgi");

  // 3. Another web root serves its own page.
  EXPECT_TRUE(invoke("set_project_web_root",
                     Json{{"id", id}, {"webRoot", (m_dir / "elsewhere").string()}}.dump())
                  .is_null());
  EXPECT_EQ(get("shop-site.test").output, "elsewhere-cgi-fcgi");

  // 4. With the hosts file's place taken by a folder the second project is still registered,
  // with the hosts step's error, and nginx serves it at once all the same.
  fs::create_directories(m_dir / "hosts-folder");
  const Json second = invoke_with(
      "add_project",
      Json{{"request", {{"root", (m_dir / "elsewhere").string()}, {"https", false}}}}.dump(),
      m_dir / "hosts-folder");
  ASSERT_TRUE(second["hostsError"].is_string()) << second;
  EXPECT_TRUE(second["hostsError"].get<std::string>().starts_with("dosya sistemi hatası: "))
      << second["hostsError"];
  EXPECT_EQ(get("elsewhere.test").output, "elsewhere-cgi-fcgi");
  EXPECT_EQ(invoke("list_projects").size(), 2u);

  // 5. Removed: the domain leaves the block, the site goes, the catch-all closes the request;
  // the folder stays and the system's hosts file was never touched.
  const Json removed = invoke("remove_project", Json{{"id", id}}.dump());
  EXPECT_TRUE(removed.is_null()) << removed;
  EXPECT_EQ(test::read_file(m_hosts).find("shop-site.test"), std::string::npos);
  EXPECT_FALSE(fs::exists(site_file("shop-site")));
  EXPECT_EQ(get("shop-site.test").code, 52);
  EXPECT_TRUE(fs::exists(root / "public" / "index.php"));
  EXPECT_EQ(platform::sha256_hex(test::read_file("/etc/hosts")), etc_hosts);
}

// A stored project whose folder nginx cannot hold (a row kept from before such folders were
// refused) is left out of every regeneration: nginx starts, the project beside it is served, and
// the log and the next project command's warning name it.
TEST_F(ProjectFlow, ARefusedProjectNeverKeepsTheOthersFromBeingServed) {
  const fs::path good = m_dir / "good";
  test::write_file(good / "index.php", "<?php echo 'good-', PHP_SAPI;\n");
  const fs::path bad = m_dir / "x$y" / "bad";
  test::write_file(bad / "index.php", "<?php echo 'bad';\n");
  test::add_project(*m_state, {.name = "bad", .web_root = bad});
  const std::string left_out =
      "'bad' projesinin site dosyası yazılamadı: geçersiz istek: web kökü nginx yapılandırmasına "
      "yazılamaz, izin verilmeyen karakter içeriyor: " +
      bad.string();

  EXPECT_TRUE(invoke("service_action", R"({"target":"nginx","action":"start"})").is_null());
  const Json added =
      invoke("add_project", Json{{"request", {{"root", good.string()}, {"https", true}}}}.dump());
  EXPECT_EQ(added["hostsError"], left_out);
  EXPECT_EQ(get("good.test").output, "good-cgi-fcgi");
  EXPECT_EQ(get("good.test", true).output, "good-cgi-fcgi");
  EXPECT_FALSE(fs::exists(site_file("bad")));
  EXPECT_EQ(get("bad.test").code, 52);
  // Both projects are in the hosts block: the hosts step knows nothing of nginx's refusal.
  EXPECT_NE(test::read_file(m_hosts).find("127.0.0.1 bad.test"), std::string::npos);
  const auto events = load_recent_events(*m_state, 50).value();
  EXPECT_TRUE(std::ranges::any_of(events, [&](const Event& e) {
    return e.code == "site_left_out" && e.level == "warn" && e.detail == left_out;
  }));
  EXPECT_TRUE(std::ranges::none_of(events, [](const Event& e) { return e.level == "error"; }));

  // Removing the refused project ends the warnings.
  const Json views = invoke("list_projects");
  const auto bad_view =
      std::ranges::find_if(views, [](const Json& view) { return view["name"] == "bad"; });
  ASSERT_NE(bad_view, views.end());
  EXPECT_TRUE(invoke("remove_project", Json{{"id", (*bad_view)["id"]}}.dump()).is_null());
  EXPECT_EQ(get("good.test").output, "good-cgi-fcgi");
}

// Prints a line every 100 ms until it is killed.
constexpr const char* kArtisanStandIn = R"(<?php
while (true) { echo "tick\n"; usleep(100000); }
)";

// A Laravel project's folder whose artisan ticks until it is killed, and the PHP to run it.
fs::path ProjectFlow::laravel_folder() {
  const InstalledComponent php =
      *find_installed(list_installed_components(paths().bin), RuntimeKind::Php, test::kPhpVersion);
  EXPECT_TRUE(write_php_ini(paths(), php, PhpSettings{}, host_config_target()));
  const fs::path root = m_dir / "app";
  test::write_file(root / "artisan", kArtisanStandIn);
  test::write_file(root / "composer.json", R"({"require":{"laravel/framework":"^11"}})");
  fs::create_directories(root / "public");
  return root;
}

TEST_F(ProjectFlow, ARunningQueueWorkerIsStoppedBeforeTheRowGoes) {
  const fs::path root = laravel_folder();
  const auto created = add_project_blocking(*m_state, {root, std::nullopt, std::nullopt, false});
  ASSERT_TRUE(created) << created.error().message();
  const std::int64_t id = created->project.id;
  EXPECT_EQ(created->project.kind, ProjectKind::Laravel);

  ASSERT_TRUE(start_process_blocking(*m_state, id, "queue"));
  const auto listed = read_project_log(*m_state, id, "process:queue");
  ASSERT_TRUE(listed && listed->path);
  EXPECT_EQ(*listed->path, paths().logs / "projects" / "app" / "queue.log");
  EXPECT_TRUE(test::eventually(
      [&] { return read_project_log(*m_state, id, "process:queue")->text.starts_with("tick"); }));
  // Stopped and dropped from the table: the selector names no file, though the log stays.
  ASSERT_TRUE(stop_managed_process(m_state->project_processes, id, "queue"));
  const auto stopped = read_project_log(*m_state, id, "process:queue");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->path, std::nullopt);
  EXPECT_TRUE(fs::exists(*listed->path));

  ASSERT_TRUE(start_process_blocking(*m_state, id, "queue"));
  int pid = 0;
  {
    auto table = m_state->project_processes.lock();
    pid = (*table)->begin()->second.child.pid();
  }
  ASSERT_TRUE(test::process_running(pid));

  ASSERT_TRUE(remove_project_blocking(*m_state, id));
  EXPECT_FALSE(test::process_running(pid));
  EXPECT_TRUE(list_managed_processes(m_state->project_processes).empty());
  EXPECT_EQ(read_project_log(*m_state, id, "process:queue").error().code(), "not_found");
  EXPECT_TRUE(fs::exists(root / "artisan"));
}

// A start that meets the project's removal either starts before it, and the removal stops it, or
// answers that the project is gone: no process of a removed project is left running.
TEST_F(ProjectFlow, AStartThatMeetsTheRemovalLeavesNoProcessRunning) {
  const fs::path root = laravel_folder();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto created = add_project_blocking(*m_state, {root, std::nullopt, std::nullopt, false});
    ASSERT_TRUE(created) << created.error().message();
    const std::int64_t id = created->project.id;
    Status start = ok();
    std::thread starter([&] { start = start_process_blocking(*m_state, id, "queue"); });
    // Every other round the removal goes first, so both orders meet.
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(round));
    ASSERT_TRUE(remove_project_blocking(*m_state, id));
    starter.join();
    if (!start) {
      EXPECT_EQ(start.error().code(), "not_found") << start.error().message();
    }
    EXPECT_TRUE(list_managed_processes(m_state->project_processes).empty());
  }
}

}  // namespace
}  // namespace velnar
