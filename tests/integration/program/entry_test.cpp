// The program as a process: a start that cannot open a display, and the hosts-helper mode, which
// never reaches the toolkit or the database.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace velnar
