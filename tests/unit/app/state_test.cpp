/*
 * Tests what build_app_state sets up: a start time in a fixed shape, empty process tables, a free
 * operation lock, and local_timestamp. It also covers the fallbacks. A poisoned database lock
 * gives timestamp "0". A connection that refuses SQL functions gives an empty start time.
 * has_shape checks the digit layout, and deny_functions is the authorizer that makes the time
 * queries fail.
 */
#include "app/state.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>

#include "app/schema.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

// '9' in the pattern stands for any digit; every other character must match itself.
bool has_shape(const std::string& text, std::string_view pattern) {
  // A length mismatch fails at once, so a one-digit day does not fit "99".
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The char is cast to unsigned char because a negative char value passed to isdigit is
    // undefined behaviour.
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// Refuses every SQL function, so the time queries cannot run on this connection.
int deny_functions(void*, int action, const char*, const char*, const char*, const char*) {
  // Every other action stays allowed, so statements still prepare; only function calls are denied.
  return action == SQLITE_FUNCTION ? SQLITE_DENY : SQLITE_OK;
}

TEST(AppState, BuiltWithStartTimeAndEmptyTables) {
  test::TempDir tmp;
  std::shared_ptr<AppState> state = test::open_test_state(tmp.path());
  // An example of the shape is "12.34.5678 90:12".
  EXPECT_TRUE(has_shape(state->started_at, "99.99.9999 99:99")) << state->started_at;
  EXPECT_TRUE((*state->project_processes.lock())->empty());
  EXPECT_FALSE((*state->procs.lock())->loaded());
  EXPECT_TRUE(state->op_lock.try_lock());
  const std::string stamp = local_timestamp(*state);
  // Eight digits, a dash, then six digits.
  EXPECT_TRUE(has_shape(stamp, "99999999-999999")) << stamp;

  state->db.poison();
  // With the lock poisoned, local_timestamp returns "0" instead of an error.
  EXPECT_EQ(local_timestamp(*state), "0");
  EXPECT_EQ(db_lock(*state).error().message(), "iç hata: veritabanı kilidi kullanılamıyor");
}

TEST(AppState, FailingTimeQueriesGiveEmptyStartTimeAndZeroStamp) {
  test::TempDir tmp;
  Paths paths = test::temp_paths(tmp.path());
  Db db = open_database(paths).value();
  // The authorizer is installed before build_app_state, so the start-time query it runs already
  // fails.
  sqlite3_set_authorizer(db.handle(), deny_functions, nullptr);
  auto state = build_app_state(std::move(paths), std::move(db));
  EXPECT_EQ(state->started_at, "");
  EXPECT_EQ(local_timestamp(*state), "0");
}

}  // namespace
}  // namespace velnar
