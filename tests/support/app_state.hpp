#pragma once
// A real application state on a temporary folder: home and data folders below it, the database
// opened and migrated as at start-up.

#include <filesystem>
#include <memory>

#include "app/db.hpp"
#include "app/paths.hpp"
#include "app/state.hpp"

namespace velnar::test {

// Paths with home = root/home and the data folder root/appdata (nothing is created).
Paths temp_paths(const std::filesystem::path& root);

// open_database on temp_paths(root), then build_app_state. Throws when the database cannot open.
std::unique_ptr<AppState> open_test_state(const std::filesystem::path& root);

// A second connection to a database file, for looking past the state's own (poisoned) lock.
Db open_side_connection(const std::filesystem::path& db_file);

}  // namespace velnar::test
