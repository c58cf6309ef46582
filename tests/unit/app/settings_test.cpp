/*
 * Tests reading and writing settings through the state's locked connection. An unset key reads as
 * nullopt, which is kept apart from a stored empty string. A second set replaces the row and
 * refreshes updated_at. A poisoned lock or a failing query makes reads give nullopt and writes do
 * nothing; only upsert_setting, which works on a locked connection, reports the failure.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

TEST(Settings, AbsentEmptyAndReplacedValues) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());

  EXPECT_EQ(get_setting(*state, settings_key::kUiLanguage), std::nullopt);
  // Once it is stored, an empty string reads back as "" and no longer as nullopt.
  set_setting(*state, settings_key::kUiLanguage, "");
  EXPECT_EQ(get_setting(*state, settings_key::kUiLanguage), "");

  set_setting(*state, settings_key::kUiLanguage, "x");
  {
    auto db = db_lock(*state).value();
    // The timestamp is moved back so the next set must be seen to refresh it.
    ASSERT_TRUE(db->execute("UPDATE settings SET updated_at = '2000-01-01 00:00:00'"));
  }
  set_setting(*state, settings_key::kUiLanguage, "y");
  EXPECT_EQ(get_setting(*state, settings_key::kUiLanguage), "y");

  auto db = db_lock(*state).value();
  // Two sets of one key leave one row: an upsert, not a second insert.
  EXPECT_EQ(db->query_one<std::int64_t>("SELECT count(*) FROM settings").value(), 1);
  EXPECT_EQ(db->query_one<std::int64_t>("SELECT updated_at > '2000-01-01 00:00:00' FROM settings")
                .value(),
            1);
}

TEST(Settings, PoisonedLockReadsAbsentAndDropsWrites) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  set_setting(*state, settings_key::kPhpActive, "8.2");
  state->db.poison();

  EXPECT_EQ(get_setting(*state, settings_key::kPhpActive), std::nullopt);
  // set_setting returns nothing, so the dropped write shows only through the side connection.
  set_setting(*state, settings_key::kPhpActive, "8.3");

  // A separate connection to the same file does not go through the poisoned lock, and it still
  // finds "8.2".
  Db side = test::open_side_connection(state->paths.db_file);
  EXPECT_EQ(query_setting(side, settings_key::kPhpActive).value(), "8.2");
}

TEST(Settings, FailedQueryReadsAbsentAndUpsertReportsIt) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  {
    auto db = db_lock(*state).value();
    ASSERT_TRUE(db->exec("DROP TABLE settings"));
    EXPECT_EQ(upsert_setting(*db, "k", "v").error().code(), "db");
  }
  // get_setting turns the failed query into nullopt.
  EXPECT_EQ(get_setting(*state, "k"), std::nullopt);
  // Major 8 and minor 3 are joined without a separator.
  EXPECT_EQ(php_pool_setting_key(8, 3), "php.pool.83");
}

}  // namespace
}  // namespace velnar
