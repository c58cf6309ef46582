// The program as a process: a start that cannot open a display, and the elevated helper modes,
// which never reach the toolkit or the database.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "projects/hosts.hpp"
#include "tests/desktop/session_folders.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

class ProgramEntry : public ::testing::Test {
 protected:
  void SetUp() override { test::make_session_folders(m_dir.path()); }

  // Every folder the program could touch inside the test's own, and no display of any kind.
  test::EnvChanges environment() const {
    const auto session = test::session_environment(m_dir.path());
    test::EnvChanges env(session.begin(), session.end());
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    return env;
  }
  test::RunResult velnar(std::vector<std::string> args) const {
    args.insert(args.begin(), test::helper_program("velnar").string());
    return test::run(args, environment());
  }

  test::TempDir m_dir;
};

TEST_F(ProgramEntry, WithoutADisplayTheStartFailsWithItsMessageAndCreatesNoDatabase) {
  const auto result = velnar({});
  EXPECT_EQ(result.code, 1) << result.output;
  EXPECT_NE(result.output.find("Velnar başlatılamadı: "), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(m_dir / "data" / "velnar.sqlite"));
  EXPECT_FALSE(fs::exists(m_dir / "data"));
  EXPECT_FALSE(fs::exists(m_dir / "home"));
}

TEST_F(ProgramEntry, TheHostsHelperNeverReachesTheToolkitOrTheDatabase) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--velnar-hosts-helper", "x"},
        std::vector<std::string>{"--velnar-hosts-helper"}}) {
    const auto result = velnar(args);
    // One of the helper's own statuses; the desktop start would have failed with 1.
    EXPECT_GE(result.code, 2) << result.output;
    EXPECT_LE(result.code, 5) << result.output;
    EXPECT_EQ(result.output.find("Velnar"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(m_dir / "data"));
    // Not even the single-instance folder was claimed.
    EXPECT_TRUE(fs::is_empty(m_dir / "runtime"));
  }
}

// The helper modes of the program itself, on a hosts file of the test's own (VELNAR_HOSTS_FILE):
// each step starts from the file the step before left.
TEST_F(ProgramEntry, TheHostsHelperRewritesTheManagedBlockOfTheChosenFile) {
  const fs::path hosts = m_dir / "etc" / "hosts";
  const fs::path request = m_dir / "request.json";
  const std::string user_lines = "127.0.0.1 localhost\r\n# mine\r\n10.0.0.1 nas.lan\r\n";
  test::write_file(hosts, user_lines);
  const std::string with_shop =
      rebuild_hosts_text(user_lines, std::vector<std::string>{"shop.test", "blog.test"});
  ASSERT_NE(with_shop, user_lines);
  struct Step {
    std::string name;
    std::optional<std::string> request;  // none: no request file
    int code;
    std::string hosts_after;
  };
  const std::vector<Step> steps = {
      {"names added", R"(["shop.test","blog.test"])", 0, with_shop},
      {"already current", R"(["blog.test","shop.test"])", 0, with_shop},
      {"an invalid name changes nothing", R"(["shop.test","x.example"])", 4, with_shop},
      {"not a list", R"({"shop.test":1})", 3, with_shop},
      {"no request file", std::nullopt, 2, with_shop},
      {"an empty list removes the block", "[]", 0, user_lines},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    fs::remove(request);
    if (step.request) test::write_file(request, *step.request);
    auto env = environment();
    env["VELNAR_HOSTS_FILE"] = hosts.string();
    const auto result = test::run(
        {test::helper_program("velnar").string(), "--velnar-hosts-helper", request.string()}, env);
    EXPECT_EQ(result.code, step.code) << result.output;
    EXPECT_EQ(test::read_file(hosts), step.hosts_after);
  }
  // The first write kept the old text beside the file.
  EXPECT_EQ(test::read_file(m_dir / "etc" / "hosts.velnar.bak"), with_shop);
  EXPECT_FALSE(fs::exists(m_dir / "data"));
}

TEST_F(ProgramEntry, ThePortGrantRefusesWhatIsNotTheUsersNginx) {
  const fs::path home = m_dir / "home";
  const fs::path outside = m_dir / "elsewhere" / "nginx";
  test::write_file(outside, "");
  for (const auto& [args, code] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"--velnar-port-grant", home.string()}, 2},
           {{"--velnar-port-grant", "home", "home/bin/nginx/1.22.1/nginx"}, 2},
           {{"--velnar-port-grant", home.string(), outside.string()}, 4},
           {{"--velnar-port-grant", home.string(), (home / "bin/nginx/1.22.1/nginx").string()}, 4},
       }) {
    const auto result = velnar(args);
    EXPECT_EQ(result.code, code) << ::testing::PrintToString(args) << result.output;
  }
  EXPECT_FALSE(fs::exists(m_dir / "data"));
}

}  // namespace
}  // namespace velnar
