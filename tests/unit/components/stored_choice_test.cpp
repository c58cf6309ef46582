// The PHP choice and the PHP settings read through a real settings store.

#include <gtest/gtest.h>

#include "app/projects.hpp"
#include "app/settings.hpp"
#include "components/php_settings.hpp"
#include "components/runtimes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// The fixture opens an application state on a temporary root and writes four PHP builds under its
// bin, scanned once per test. m_root is declared first, so its folder exists before the state is
// opened on it.
class StoredChoice : public ::testing::Test {
 protected:
  StoredChoice() : m_state(test::open_test_state(m_root.path())) {
    for (std::string_view v : {"8.4.1", "8.3.14", "8.2.20", "7.4.33"}) {
      // An empty php-cgi file is enough for the scan to count the build.
      test::write_file(m_state->paths.bin / "php" / v / "php-cgi", "");
    }
    m_installed = list_installed_components(m_state->paths.bin, platform::Target::Linux);
  }
  static std::string version(const InstalledComponent* c) { return c ? c->version : "none"; }

  test::TempDir m_root;
  std::unique_ptr<AppState> m_state;
  std::vector<InstalledComponent> m_installed;
};

// The stored kPhpActive setting reaches the picks through the state, so each later call sees the
// new value without a rescan.
TEST_F(StoredChoice, ActiveSettingDecidesTheDefaultAndProjectsFollowIt) {
  Project project;
  project.name = "blog";
  EXPECT_EQ(version(active_php(*m_state, m_installed)), "8.4.1");  // nothing stored yet

  set_setting(*m_state, settings_key::kPhpActive, "8.2.20");
  EXPECT_EQ(version(active_php(*m_state, m_installed)), "8.2.20");
  EXPECT_EQ(version(project_php(*m_state, m_installed, project)), "8.2.20");
  project.php_version = "8.3.14";
  EXPECT_EQ(version(project_php(*m_state, m_installed, project)), "8.3.14");
  project.php_version = "8.3";
  // 8.3 is not an exact build name, so the project falls back to the active 8.2.20.
  EXPECT_EQ(version(project_php(*m_state, m_installed, project)), "8.2.20");

  set_setting(*m_state, settings_key::kPhpActive, "8.1.29");  // that build was deleted
  EXPECT_EQ(version(active_php(*m_state, m_installed)), "8.4.1");

  // With a deleted build stored as active, a new project gets the newest build, 8.4.1, and a
  // request for the unsupported 7.4.33 is refused.
  auto created = resolve_project_php(*m_state, m_installed, std::nullopt);
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)->version, "8.4.1");
  auto refused = resolve_project_php(*m_state, m_installed, "7.4.33");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::not_installed("PHP 7.4.33"));
}

// A stored choice cannot fill an empty build list: every lookup gives none, and project creation
// fails with a message naming only PHP.
TEST_F(StoredChoice, NoPhpInstalledGivesNone) {
  const std::vector<InstalledComponent> none;
  set_setting(*m_state, settings_key::kPhpActive, "8.2.20");
  Project project;
  project.php_version = "8.2.20";
  EXPECT_EQ(active_php(*m_state, none), nullptr);
  EXPECT_EQ(project_php(*m_state, none, project), nullptr);
  EXPECT_EQ(resolve_project_php(*m_state, none, std::nullopt).error(),
            AppError::not_installed("PHP"));
}

TEST_F(StoredChoice, StoredSettingsReadBackOrFallBackToTheWholeDefaults) {
  // load_php_settings does not fail; an absent record gives the defaults.
  EXPECT_EQ(load_php_settings(*m_state), default_php_settings());  // absent

  PhpSettings changed;
  changed.memory_limit = "1G";
  changed.extra_extensions = {"xdebug"};
  ASSERT_TRUE(store_php_settings(*m_state, changed));
  EXPECT_EQ(load_php_settings(*m_state), changed);

  struct Case {
    std::string stored;
    PhpSettings expected;
  };
  PhpSettings one_gig;
  one_gig.memory_limit = "1G";
  const std::vector<Case> cases = {
      {"{}", default_php_settings()},
      {R"({"memoryLimit":"1G","addedLater":true})", one_gig},
      // one bad field spoils the record: every field falls back, not just that one
      {R"({"memoryLimit":"1G","maxExecutionTime":-30})", default_php_settings()},
      {R"({"memoryLimit":"1G","memoryLimit":"2G"})", default_php_settings()},
      {R"({"memoryLimit":"1G"} trailing)", default_php_settings()},
      {"not json", default_php_settings()},
  };
  for (const Case& c : cases) {
    // The text is stored as is, without going through store_php_settings, so malformed records can
    // be placed in the store.
    set_setting(*m_state, settings_key::kPhpSettings, c.stored);
    EXPECT_EQ(load_php_settings(*m_state), c.expected) << c.stored;
    EXPECT_EQ(get_setting(*m_state, settings_key::kPhpSettings), c.stored);  // left untouched
  }
}

}  // namespace
}  // namespace velnar
