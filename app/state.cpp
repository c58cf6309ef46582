/*
 * Builds the shared state and reads local times through SQLite's strftime on the one connection.
 */
#include "app/state.hpp"

namespace velnar {

std::unique_ptr<AppState> build_app_state(Paths paths, Db db) {
  std::string started_at =
      db.query_one<std::string>("SELECT strftime('%d.%m.%Y %H:%M', 'now', 'localtime')")
          .value_or(std::string());
  return std::make_unique<AppState>(std::move(paths), std::move(db), std::move(started_at));
}

Result<DbGuard> db_lock(AppState& state) {
  return state.db.lock_or(kDbLockPoisoned);
}

std::string local_timestamp(AppState& state) {
  auto db = db_lock(state);
  // A poisoned lock and a failed query both give "0", so file names still get a stamp.
  if (!db) return "0";
  return (*db)
      ->query_one<std::string>("SELECT strftime('%Y%m%d-%H%M%S', 'now', 'localtime')")
      .value_or("0");
}

}  // namespace velnar
