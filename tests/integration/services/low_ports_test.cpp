// Low ports as an ordinary user: the core runs as nobody (through setpriv), which only root can
// arrange, so these tests are skipped otherwise. A port below 1024 is no other program's block and
// nothing starts on it without the grant, which a start asks for through pkexec (here a stand-in on
// nobody's PATH). The elevated helper (run as root on nobody's behalf, as pkexec starts it) gives
// the grant to nothing but the user's own nginx, which then serves the port and, though the kernel
// hides its executable and descriptors from nobody, is still recognised, shown and stopped.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "components/deb.hpp"
#include "platform/file_caps.hpp"
#include "services/config_sync.hpp"
#include "services/nginx.hpp"
#include "services/port_grant.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/apt_fixture.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/served.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr uid_t kNobody = 65534;

// What a privileged web port's error advises.
constexpr std::string_view kChooseAHighPort =
    ". Ayarlar ekranında 1024 veya üstü bir port seçin, izin gerekmez";

// A port below 1024 that nothing uses now, picked at random: tests running at the same time (this
// program's others among them) each get their own.
std::uint16_t free_low_port() {
  try {
    return test::free_port_block(1, 600, 1023);
  } catch (const std::exception&) {
    return 0;
  }
}

void chown_tree(const fs::path& root, uid_t uid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0) << root;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
  }
}

class LowPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running the core as another user needs root";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
    if (!test::debian_servers_present()) GTEST_SKIP() << "Debian's servers are not installed";
    if (test::read_file("/proc/sys/net/ipv4/ip_unprivileged_port_start") != "1024\n") {
      GTEST_SKIP() << "ordinary users may bind other ports than 1024 and above here";
    }
    m_port = free_low_port();
    if (m_port == 0) GTEST_SKIP() << "no port below 1024 is free";
    fs::permissions(m_dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    {
      auto state = test::open_test_state(m_dir.path());
      m_paths = state->paths;
      m_nginx = test::add_debian_nginx(m_paths);
      // The package it came from, as the installer keeps it beside the program.
      m_package = test::debian_nginx_package(m_dir / "debs", m_no_package);
      if (m_package) fs::copy_file(*m_package, m_nginx.dir / kNginxPackageFile);
      const InstalledComponent php = test::add_debian_php(m_paths);
      test::set_service_ports(*state, m_port, test::free_port(), test::free_port());
      test::put_pool_on_free_ports(*state, php.version);
    }
    chown_tree(m_dir.path(), kNobody);
  }

  void TearDown() override {
    if (m_port == 0) return;
    auto state = test::open_test_state(m_dir.path());
    for (const char* image : {"nginx", "php-cgi"})
      kill_image(*state, image);
  }

  // Changes the home as root, then gives it back to nobody.
  void as_root(const std::function<void(AppState&)>& change) {
    {
      auto state = test::open_test_state(m_dir.path());
      change(*state);
    }
    chown_tree(m_dir.path(), kNobody);
  }

  // velnar-invoke as nobody, with the stand-in pkexec (if any) first on its PATH.
  test::InvokeOutput as_nobody(const std::vector<test::InvokeCall>& calls) {
    auto out = test::run_velnar_invoke(
        m_paths.home, m_paths.app_data, calls,
        {{"PATH", (m_dir / "pkexec-bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin"}},
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    return out;
  }

  Json nginx_status() {
    const auto out = as_nobody({{"get_overview", "{}"}});
    const Json overview = test::parse_json(out.replies().at(0).json);
    return overview.at("services").at(0);
  }

  test::InvokeLine nginx_action(const std::string& action) {
    return as_nobody({{"service_action", R"({"target":"nginx","action":")" + action + R"("})"}})
        .replies()
        .at(0);
  }

  // pkexec as the user would meet it: a script (refusing, say), the set-user-id stand-in that runs
  // its arguments as root on the caller's behalf (an empty script), or none at all.
  void install_pkexec(const std::optional<std::string>& script) {
    const fs::path folder = m_dir / "pkexec-bin";
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (!script) return;
    const fs::path pkexec = folder / "pkexec";
    if (script->empty()) {
      fs::copy_file(test::helper_program("velnar-test-setuid-pkexec"), pkexec);
      ASSERT_EQ(::chown(pkexec.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(pkexec.c_str(), 04755), 0);
    } else {
      test::write_file(pkexec, *script);
      ASSERT_EQ(::chmod(pkexec.c_str(), 0755), 0);
    }
  }

  // The helper run by root on behalf of nobody, as pkexec would start it.
  int helper(const fs::path& binary) {
    return test::run({test::helper_program("velnar-invoke").string(), std::string(kPortGrantOption),
                      m_paths.home.string(), binary.string()},
                     {{"PKEXEC_UID", std::to_string(kNobody)}})
        .code;
  }

  test::TempDir m_dir;
  Paths m_paths;
  InstalledComponent m_nginx;
  std::optional<fs::path> m_package;  // Debian's package of the installed nginx
  std::string m_no_package;           // why there is none
  std::uint16_t m_port = 0;
};

TEST_F(LowPorts, TheStatusSaysThePortNeedsTheRightAndNamesNoOwner) {
  const Json nginx = nginx_status();
  EXPECT_EQ(nginx["state"], "stopped") << test::dump_json(nginx);
  EXPECT_TRUE(nginx["owners"].empty());
  EXPECT_EQ(nginx["portError"],
            (Json{{"code", "port_privileged"},
                  {"detail", fmt::format("port {} için yönetici izni gerekiyor{}", m_port,
                                         kChooseAHighPort)}}))
      << test::dump_json(nginx);
}

TEST_F(LowPorts, NothingStartsWhenTheGrantIsNotGiven) {
  struct Case {
    std::string what;
    std::optional<std::string> pkexec;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"refused", "#!/bin/sh\nexit 126\n", "yönetici izni verilmedi"},
      {"no pkexec", std::nullopt, "yükseltilmiş işlem başlatılamadı (pkexec bulunamadı)"},
      {"the helper refuses", "#!/bin/sh\nexit 4\n",
       "port " + std::to_string(m_port) + " için izin verilemedi (yardımcı çıkış kodu 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install_pkexec(c.pkexec);
    const auto reply = nginx_action("start");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(test::parse_json(reply.json),
              (Json{{"code", "port_privileged"},
                    {"detail", fmt::format("port {} için yönetici izni gerekiyor: {}{}", m_port,
                                           c.detail, kChooseAHighPort)}}));
    EXPECT_FALSE(test::accepts(m_port));
    EXPECT_FALSE(platform::has_bind_capability(m_nginx.executable));
    EXPECT_EQ(nginx_status()["state"], "stopped");
  }
}

TEST_F(LowPorts, WithTheGrantNginxServesTheLowPortAndIsSupervised) {
  if (!m_package) GTEST_SKIP() << m_no_package;
  install_pkexec("");
  const auto started = nginx_action("start");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_TRUE(platform::has_bind_capability(m_nginx.executable));
  const auto page = test::local_page(m_port, "/");
  EXPECT_EQ(page.code, 0) << page.output;
  EXPECT_EQ(page.output.find("<?php"), std::string::npos);

  // The kernel hides the granted processes' executable and descriptors from their own user.
  const std::string pid_file = test::read_file(nginx_pid_file(nginx_prefix(m_paths)));
  const std::string master = pid_file.substr(0, pid_file.find('\n'));
  EXPECT_NE(test::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                       "/usr/bin/readlink", "/proc/" + master + "/exe"})
                .code,
            0);

  const Json nginx = nginx_status();
  EXPECT_EQ(nginx["state"], "running") << test::dump_json(nginx);
  // Master and worker, each known by its program though neither shows it.
  EXPECT_GE(nginx["owners"].size(), 2u) << test::dump_json(nginx);
  for (const Json& owner : nginx["owners"]) {
    EXPECT_EQ(owner["kind"], "velnar") << test::dump_json(owner);
    EXPECT_EQ(owner["exe"], m_nginx.executable.string()) << test::dump_json(owner);
  }
  // Master, worker and the pool's PHP workers.
  EXPECT_GE(nginx["stats"]["processes"].get<int>(), 3) << test::dump_json(nginx);

  // The grant was asked for once: from now on pkexec would refuse, and nothing needs it.
  install_pkexec("#!/bin/sh\nexit 126\n");
  const auto again = nginx_action("start");  // running: a reload
  EXPECT_TRUE(again.ok) << again.json;
  const auto stopped = nginx_action("stop");
  ASSERT_TRUE(stopped.ok) << stopped.json;
  EXPECT_FALSE(test::accepts(m_port));
  EXPECT_EQ(nginx_status()["state"], "stopped");
  const auto restarted = nginx_action("start");
  ASSERT_TRUE(restarted.ok) << restarted.json;
  EXPECT_TRUE(test::accepts(m_port));
  ASSERT_TRUE(nginx_action("stop").ok);
  EXPECT_FALSE(test::accepts(m_port));
}

// The HTTPS port is no setting: below 1024 it needs the grant, or the projects' HTTPS turned off,
// and the error says so, whether a start asks for the grant in vain or HTTPS is switched on while
// nginx runs without it (the switch then stays stored, and nginx goes on as it was).
TEST_F(LowPorts, AnHttpsPortWithoutTheGrantNamesItsProjects) {
  const std::uint16_t web_port = test::free_port();
  std::int64_t id = 0;
  as_root([&](AppState& state) {
    test::set_service_ports(state, web_port, m_port, test::free_port());
    fs::create_directories(m_dir / "shop" / "public");
    id = test::add_project(state,
                           {.name = "shop", .web_root = m_dir / "shop" / "public", .https = true});
  });
  const std::string https_advice =
      ". HTTPS için bu izin (ya da root olarak çalışmak) gerekir; shop projesinde HTTPS'i "
      "kapatırsanız Nginx izin olmadan çalışır";
  install_pkexec("#!/bin/sh\nexit 126\n");
  const auto refused = nginx_action("start");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(test::parse_json(refused.json),
            (Json{{"code", "port_privileged"},
                  {"detail", fmt::format("port {} için yönetici izni gerekiyor: yönetici izni "
                                         "verilmedi{}",
                                         m_port, https_advice)}}));
  EXPECT_FALSE(test::accepts(web_port));

  // As advised: without HTTPS nginx starts on its web port.
  const std::string off = Json{{"id", id}, {"enabled", false}}.dump();
  const std::string on = Json{{"id", id}, {"enabled", true}}.dump();
  ASSERT_EQ(as_nobody({{"set_project_https", off}}).replies().at(0).json, "null");
  const auto started = nginx_action("start");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_TRUE(test::accepts(web_port));

  // Switched on while it runs: the running nginx cannot reach the port, so it is not signalled.
  const auto switched =
      as_nobody({{"set_project_https", on}, {"get_project", Json{{"id", id}}.dump()}});
  const auto replies = switched.replies();
  ASSERT_FALSE(replies.at(0).ok);
  EXPECT_EQ(test::parse_json(replies.at(0).json),
            (Json{{"code", "port_privileged"},
                  {"detail", fmt::format("port {} için yönetici izni gerekiyor: çalışan Nginx bu "
                                         "izinle başlatılmadı, yeniden başlatılınca izin "
                                         "istenir{}",
                                         m_port, https_advice)}}));
  EXPECT_EQ(test::parse_json(replies.at(1).json)["https"], true);
  EXPECT_TRUE(test::accepts(web_port));
  EXPECT_FALSE(test::accepts(m_port));
  EXPECT_EQ(nginx_status()["state"], "running");
  ASSERT_TRUE(nginx_action("stop").ok);
}

// nginx's own words for a port it may not bind, read by the doctor with the Linux advice.
TEST_F(LowPorts, TheDoctorReadsARefusedBindWithTheLinuxAdvice) {
  as_root([&](AppState& state) {
    const auto installed = list_installed_components(state.paths.bin);
    ASSERT_TRUE(sync_config(state, installed, read_config_inputs(state, installed).value()));
  });
  const fs::path prefix = nginx_prefix(m_paths);
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups", "--"};
  command.push_back(m_nginx.executable.string());
  for (const std::string& arg : nginx_args(prefix))
    command.push_back(arg);
  const auto nginx_run = test::run(command);
  EXPECT_NE(nginx_run.code, 0) << nginx_run.output;
  EXPECT_FALSE(test::accepts(m_port));

  const Json report = test::parse_json(as_nobody({{"run_doctor", "{}"}}).replies().at(0).json);
  const auto findings = report.at("findings");
  const auto bind = std::find_if(findings.begin(), findings.end(),
                                 [](const Json& f) { return f["rule"] == "nginx_bind_failed"; });
  ASSERT_NE(bind, findings.end()) << test::dump_json(report);
  const std::string line = (*bind)["line"];
  EXPECT_NE(line.find(fmt::format(":{} failed (13: Permission denied)", m_port)), std::string::npos)
      << line;
  EXPECT_EQ((*bind)["title"], "Nginx portu açamadı");
  const std::string fix = (*bind)["fix"];
  EXPECT_NE(fix.find("Ayarlar ekranında 1024 veya üstü bir port seçin, izin gerekmez"),
            std::string::npos)
      << fix;
  EXPECT_EQ(std::string((*bind)["explanation"]).find("Windows"), std::string::npos);
}

// Only the distribution's nginx is granted: the user's own file in the home's nginx folder whose
// bytes are the program of Debian's package kept beside it, that package being the one the index
// records. A copy of another program, an nginx with one byte changed, or a package of nginx that
// the index does not record (made here from the installed files) are refused.
TEST_F(LowPorts, TheHelperGrantsNothingButTheDistributionsNginx) {
  if (!m_package) GTEST_SKIP() << m_no_package;
  const fs::path nginx_dir = m_paths.bin / "nginx";
  const auto version_folder = [&](const std::string& version, const fs::path& program,
                                  const fs::path& package) {
    const fs::path folder = nginx_dir / version;
    fs::create_directories(folder);
    fs::copy_file(program, folder / "nginx");
    ::chmod((folder / "nginx").c_str(), 0755);
    fs::copy_file(package, folder / kNginxPackageFile);
    return folder / "nginx";
  };
  const fs::path other_program = version_folder("7.1", "/usr/bin/python3", *m_package);
  const fs::path changed = version_folder("7.2", "/usr/sbin/nginx", *m_package);
  {
    std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(100000);
    const char byte = static_cast<char>(file.get());
    file.seekp(100000);
    file.put(static_cast<char>(byte ^ 0x01));
  }
  const fs::path unrecorded = version_folder("7.3", "/usr/sbin/nginx",
                                             test::deb_of_installed(m_dir / "made", "nginx").path);
  // A link to Debian's nginx where ours belongs.
  fs::create_directories(nginx_dir / "9.9");
  fs::create_symlink("/usr/sbin/nginx", nginx_dir / "9.9" / "nginx");
  fs::copy_file(*m_package, nginx_dir / "9.9" / kNginxPackageFile);
  // A copy outside the home.
  const fs::path outside = m_dir / "outside" / "bin" / "nginx" / "1.0" / "nginx";
  test::copy_program("/usr/sbin/nginx", outside.parent_path());
  fs::copy_file(*m_package, outside.parent_path() / kNginxPackageFile);
  chown_tree(m_dir / "outside", kNobody);
  chown_tree(nginx_dir, kNobody);
  // Root's own file in the user's home.
  version_folder("8.8", "/usr/sbin/nginx", *m_package);

  for (const fs::path& file : {other_program, changed, unrecorded, nginx_dir / "9.9" / "nginx",
                               outside, nginx_dir / "8.8" / "nginx"}) {
    EXPECT_EQ(helper(file), kGrantRefused) << file;
  }
  for (const fs::path& file : {other_program, changed, unrecorded, fs::path("/usr/sbin/nginx"),
                               outside, nginx_dir / "8.8" / "nginx"}) {
    EXPECT_FALSE(platform::has_bind_capability(file)) << file;
  }
  EXPECT_EQ(helper(m_nginx.executable), kGrantDone);
  EXPECT_TRUE(platform::has_bind_capability(m_nginx.executable));
  // Granted, the program is root's: its user can no longer change it.
  struct stat st {};
  ASSERT_EQ(::stat(m_nginx.executable.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_NE(test::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                       "/bin/sh", "-c", "exec 3>>\"$0\"", m_nginx.executable.string()})
                .code,
            0);
  // Its user runs it, with the capability; another account cannot, though it shares the user's
  // primary group, so it cannot take the low ports with it. (Through a shell: setpriv itself
  // still holds root's capabilities when it starts the program.)
  const auto run_as = [&](uid_t uid) {
    return test::run({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=65534",
                      "--clear-groups", "--", "/bin/sh", "-c", "exec \"$0\" -v",
                      m_nginx.executable.string()});
  };
  const auto by_user = run_as(kNobody);
  EXPECT_EQ(by_user.code, 0) << by_user.output;
  EXPECT_NE(by_user.output.find("nginx version"), std::string::npos) << by_user.output;
  const auto by_other = run_as(kNobody - 1);
  EXPECT_NE(by_other.code, 0) << by_other.output;
  EXPECT_NE(by_other.output.find("Permission denied"), std::string::npos) << by_other.output;
}

}  // namespace
}  // namespace velnar
