/*
 * Checks that phpmyadmin_secret gives a value only once home/apps/phpmyadmin exists as a
 * directory. Before that it returns nothing and leaves the stored setting untouched. Once the
 * directory exists, it replaces a stored value of the wrong length with 32 lowercase hex digits
 * and saves it. Later calls return that same saved value.
 */
#include "services/config_sync.hpp"

#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

TEST(PhpMyAdminSecret, OnlyWithTheFolderMadeOnceAndKept) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  const fs::path folder = state->paths.home / "apps" / "phpmyadmin";

  set_setting(*state, settings_key::kPhpMyAdminSecret, "short");
  EXPECT_EQ(phpmyadmin_secret(*state), std::nullopt);
  // A regular file at the folder's path counts as no folder.
  test::write_file(folder, "a file, not a folder");
  EXPECT_EQ(phpmyadmin_secret(*state), std::nullopt);
  EXPECT_EQ(get_setting(*state, settings_key::kPhpMyAdminSecret), "short");

  fs::remove(folder);
  fs::create_directories(folder);
  const auto made = phpmyadmin_secret(*state);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 32u);
  EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(get_setting(*state, settings_key::kPhpMyAdminSecret), made);
  EXPECT_EQ(phpmyadmin_secret(*state), made);

  // Any 32-byte value is taken as it stands.
  set_setting(*state, settings_key::kPhpMyAdminSecret, std::string(32, 'Z'));
  EXPECT_EQ(phpmyadmin_secret(*state), std::string(32, 'Z'));
}

}  // namespace
}  // namespace velnar
