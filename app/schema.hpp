#pragma once
// The application database: opening the one connection, the schema and its numbered migration
// steps. The database's user version is the number of steps applied.

#include <cstdint>
#include <span>
#include <string_view>

#include "app/db.hpp"
#include "app/error.hpp"
#include "app/paths.hpp"

namespace velnar {

// The schema version this program writes and expects.
inline constexpr std::int64_t kSchemaVersion = 2;

// The SQL text of every migration step; element n-1 is step n.
std::span<const std::string_view> migration_steps();

// Creates the database's folder (Io on failure), opens the file (creating it), turns foreign keys
// on, sets a 5 s busy timeout, asks for the write-ahead journal and migrates to kSchemaVersion.
// Every SQLite failure is Db.
[[nodiscard]] Result<Db> open_database(const Paths& paths);

// Applies the steps after the file's user version, each in a transaction of its own together with
// its version number. A failing step is rolled back (the version stays at the last committed
// step) and reported as Db. Versions other than 0 and 1 (current, newer or negative) are left
// alone.
[[nodiscard]] Status run_migrations(Db& db);

// PRAGMA user_version.
[[nodiscard]] Result<std::int64_t> read_user_version(Db& db);

}  // namespace velnar
