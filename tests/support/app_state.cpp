/*
 * Builds real application state for tests on a temporary folder. temp_paths answers the path
 * lookup with folders under the root for VELNAR_HOME and VELNAR_DATA and with nothing for any
 * other name; open_test_state opens the database on those paths and builds the state, throwing
 * runtime_error with the diagnostic when opening fails.
 */
#include "tests/support/app_state.hpp"

#include <stdexcept>

#include "app/schema.hpp"

namespace velnar::test {

Paths temp_paths(const std::filesystem::path& root) {
  return resolve_paths_from([&](const char* name) -> std::optional<std::string> {
    const std::string_view var(name);
    if (var == "VELNAR_HOME") return (root / "home").string();
    if (var == "VELNAR_DATA") return (root / "appdata").string();
    return std::nullopt;
  });
}

std::unique_ptr<AppState> open_test_state(const std::filesystem::path& root) {
  Paths paths = temp_paths(root);
  auto db = open_database(paths);
  if (!db) throw std::runtime_error("open_database: " + db.error().diagnostic());
  return build_app_state(std::move(paths), std::move(*db));
}

Db open_side_connection(const std::filesystem::path& db_file) {
  auto db = Db::open(db_file);
  if (!db) throw std::runtime_error("Db::open: " + db.error().diagnostic());
  return std::move(*db);
}

}  // namespace velnar::test
