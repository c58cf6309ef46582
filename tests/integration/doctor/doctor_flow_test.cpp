// The doctor through velnar-invoke on a temporary home with copies of Debian's nginx, php-cgi (with
// the command-line php) and mariadbd on free ports, the hosts file a temporary one: the checks of
// a fresh installation, a foreign program on the database port with MariaDB's own complaint in its
// log, and the health report written and opened.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "services/mariadb.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The helper the foreign-port test runs on the database port; the port_db detail is expected to
// name the holder by this exact name.
const std::string kListener = "velnar-test-listener";

// Position in ok < info < warn < error, so rank("warn") is 2; an unknown severity gets 4, since
// find then returns end.
int rank(const std::string& severity) {
  const std::vector<std::string> order = {"ok", "info", "warn", "error"};
  return static_cast<int>(std::find(order.begin(), order.end(), severity) - order.begin());
}

class DoctorFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped rather than failed where Debian's packages are absent, since the servers are copied
    // from them.
    if (!test::debian_servers_present()) GTEST_SKIP() << "Debian's servers are not installed";
    m_state = test::open_test_state(m_dir.path());
    test::add_debian_nginx(paths());
    test::add_debian_php(paths());
    m_mariadb = test::add_debian_mariadb(paths());
    // The database port is kept so tests can compare the port_db detail with it; the other two
    // free ports are not kept.
    m_db = test::free_port();
    test::set_service_ports(*m_state, test::free_port(), test::free_port(), m_db);
    // Only localhost is listed, so the project's shop.test name is missing and the hosts check is
    // expected to warn.
    test::write_file(m_hosts, "127.0.0.1 localhost\n");
    test::add_project(*m_state, "shop", m_dir / "www" / "shop");
  }
  void TearDown() override {
    // m_state is still null when SetUp skipped before opening it; otherwise any mariadbd left
    // running, such as the copy started by hand, is killed.
    if (m_state) kill_image(*m_state, "mariadbd");
  }
  const Paths& paths() { return m_state->paths; }

  // Points velnar-invoke at the temporary hosts file; a nonzero exit status or any reply that is
  // not ok fails the test, but the output is still returned.
  test::InvokeOutput invoke(const std::vector<test::InvokeCall>& calls) {
    auto out = test::run_velnar_invoke(paths().home, paths().app_data, calls,
                                       {{"VELNAR_HOSTS_FILE", m_hosts.string()}});
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    for (const auto& reply : out.replies())
      EXPECT_TRUE(reply.ok) << reply.name << ": " << reply.json;
    return out;
  }
  Json doctor() {
    const auto replies = invoke({{"run_doctor"}}).replies();
    // An empty Json comes back when the run gave anything but exactly one reply.
    if (replies.size() != 1) return {};
    return test::parse_json(replies[0].json);
  }
  // Linear search by id, nullptr when no check has it; callers that dereference without an ASSERT
  // expect the id to be present.
  static const Json* check(const Json& report, const std::string& id) {
    for (const Json& item : report["checks"]) {
      if (item["id"] == id) return &item;
    }
    return nullptr;
  }

  test::TempDir m_dir;
  // Initialised from m_dir, which works only because m_dir is declared first and members are
  // initialised in declaration order.
  fs::path m_hosts = m_dir / "hosts";
  std::unique_ptr<AppState> m_state;
  // Kept so a test can run this same mariadbd copy by hand.
  InstalledComponent m_mariadb;
  std::uint16_t m_db = 0;
};

TEST_F(DoctorFlow, AFreshInstallation) {
  const Json report = doctor();
  std::vector<std::string> ids;
  for (const Json& item : report["checks"])
    ids.push_back(item["id"]);
  // The checks must come in exactly this order, not just all be present.
  EXPECT_EQ(ids, (std::vector<std::string>{"home_path", "components", "php_cli", "port_http",
                                           "port_db", "hosts", "disk"}));
  // Debian's scan folder would add its own modules and warnings; the tool environment keeps it
  // out, so the first line is php's version line.
  const Json* php = check(report, "php_cli");
  ASSERT_NE(php, nullptr);
  EXPECT_TRUE(php->at("detail").get<std::string>().starts_with("PHP 8.2")) << *php;
  EXPECT_EQ(php->at("severity"), "ok");
  EXPECT_EQ(*check(report, "components"),
            (Json{{"id", "components"}, {"severity", "ok"}, {"detail", "Nginx, PHP, MariaDB"},
                  {"action", nullptr}}));
  EXPECT_EQ(*check(report, "port_db"),
            (Json{{"id", "port_db"}, {"severity", "ok"}, {"detail", std::to_string(m_db)},
                  {"action", nullptr}}));
  // shop.test is listed because the hosts file lacks it, and the action points at sync_hosts.
  EXPECT_EQ(*check(report, "hosts"), (Json{{"id", "hosts"}, {"severity", "warn"},
                                           {"detail", "shop.test"}, {"action", "sync_hosts"}}));
  // The worst severity over checks and findings must match report["worst"]; the hosts warning
  // alone makes it at least warn.
  int worst = 0;
  for (const Json& item : report["checks"])
    worst = std::max(worst, rank(item["severity"]));
  for (const Json& item : report["findings"])
    worst = std::max(worst, rank(item["severity"]));
  EXPECT_EQ(rank(report["worst"]), worst);
  EXPECT_GE(worst, rank("warn"));
}

TEST_F(DoctorFlow, AForeignProgramOnTheDatabasePort) {
  // Our MariaDB once, so its data folder and my.ini exist; then someone else takes the port.
  invoke({{"service_action", R"({"target":"mariadb","action":"start"})"},
          {"service_action", R"({"target":"mariadb","action":"stop"})"}});
  test::ListenerProcess foreign(test::helper_program(kListener), m_db);
  // A port of 0 means the listener could not bind m_db, and the doctor would have nothing foreign
  // to report.
  ASSERT_NE(foreign.port(), 0);
  // Our copy of the server, started by hand, cannot bind and says so in its log.
  const auto started = test::run({m_mariadb.executable.string(), defaults_file_arg(my_ini_path(paths().etc))});
  // The bind failure is expected; this run writes MariaDB's complaint to the error log that the
  // doctor reads.
  EXPECT_NE(started.code, 0) << started.output;

  const Json report = doctor();
  // The detail joins the port, the holder's image name and its PID, as in "34567 ·
  // velnar-test-listener (PID 4242)".
  EXPECT_EQ(*check(report, "port_db"),
            (Json{{"id", "port_db"},
                  {"severity", "error"},
                  {"detail", std::to_string(m_db) + " · " + kListener + " (PID " +
                                 std::to_string(foreign.pid()) + ")"},
                  {"action", "settings_ports"}}));
  const Json* bind = nullptr;
  for (const Json& finding : report["findings"]) {
    // If several findings carry this rule, the last one is checked.
    if (finding["rule"] == "mariadb_bind") bind = &finding;
  }
  ASSERT_NE(bind, nullptr) << report["findings"];
  EXPECT_EQ(bind->at("log"), (paths().logs / "mariadb-error.log").string());
  EXPECT_EQ(bind->at("severity"), "error");
  // The log may hold the complaint more than once, so only a lower bound is checked.
  EXPECT_GE(bind->at("count").get<int>(), 1);
  EXPECT_EQ(report["worst"], "error");
}

TEST_F(DoctorFlow, TheHealthReportIsWrittenAndOpened) {
  // Both calls run in one invoke, so the doctor reply gives the checks the written file is
  // compared with.
  const auto out = invoke({{"run_doctor"}, {"write_health_report"}});
  const auto replies = out.replies();
  ASSERT_EQ(replies.size(), 2u);
  const Json report = test::parse_json(replies[0].json);
  const fs::path file = replies[1].text();
  EXPECT_EQ(file.parent_path(), paths().app_data / "reports");
  EXPECT_TRUE(file.filename().string().starts_with("saglik-raporu-"));
  EXPECT_EQ(file.extension(), ".md");
  // The written file is the only thing velnar-invoke opened.
  EXPECT_EQ(out.opened(), std::vector<std::string>{file.string()});

  const std::string text = test::read_file(file);
  std::vector<std::string> rows;
  // Each table row starts with "\n| "; end is the second " | " after the first cell, so only two
  // cells are kept: a row "| disk | Ok | …" gives "disk | Ok", and the header gives "Kontrol |
  // Durum".
  for (std::size_t at = text.find("\n| "); at != std::string::npos; at = text.find("\n| ", at + 1)) {
    const std::size_t end = text.find(" | ", text.find(" | ", at + 3) + 3);
    rows.push_back(text.substr(at + 3, end - at - 3));
  }
  std::vector<std::string> expected = {"Kontrol | Durum"};
  for (const Json& item : report["checks"]) {
    std::string severity = item["severity"];
    // The file shows the severity with a capital first letter: "warn" becomes "Warn".
    severity[0] = static_cast<char>(std::toupper(severity[0]));
    expected.push_back(item["id"].get<std::string>() + " | " + severity);
  }
  EXPECT_EQ(rows, expected);
  // The file must end with the components section, listed in this order with each version.
  EXPECT_TRUE(text.ends_with(std::string("\n## Bileşenler\n\n- Nginx ") + test::kNginxVersion +
                             "\n- Mariadb " + test::kMariadbVersion + "\n- Php " +
                             test::kPhpVersion + "\n"))
      << text;
}

TEST_F(DoctorFlow, AReportFolderThatCannotBeMadeIsAnIoErrorAndNothingIsOpened) {
  // A plain file where the reports folder belongs makes creating that folder fail.
  test::write_file(paths().app_data / "reports", "a file where the folder belongs\n");
  // Run directly, not through invoke(), which would fail the test on the reply that is meant to
  // fail.
  const auto out = test::run_velnar_invoke(paths().home, paths().app_data, {{"write_health_report"}},
                                           {{"VELNAR_HOSTS_FILE", m_hosts.string()}});
  ASSERT_EQ(out.replies().size(), 1u) << out.stderr_text;
  EXPECT_FALSE(out.replies()[0].ok);
  EXPECT_EQ(out.replies()[0].error_code(), "io");
  // On the io error, velnar-invoke opens nothing.
  EXPECT_TRUE(out.opened().empty());
}

}  // namespace
}  // namespace velnar
