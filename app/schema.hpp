#pragma once
// The application database: opening the one connection, the schema and its numbered migration
// steps. The database's user version is the number of steps applied.

#include <cstdint>
#include <filesystem>
#include <optional>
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
// on, sets a 5 s busy timeout, asks for the write-ahead journal, runs PRAGMA quick_check (a finding
// is Db with SQLITE_CORRUPT) and migrates to kSchemaVersion. Every SQLite failure is Db.
[[nodiscard]] Result<Db> open_database(const Paths& paths);

// Applies the steps after the file's user version, each in a transaction of its own together with
// its version number. A failing step is rolled back (the version stays at the last committed
// step) and reported as Db. Versions other than 0 and 1 (current, newer or negative) are left
// alone.
[[nodiscard]] Status run_migrations(Db& db);

// What the start-up's open found.
struct OpenedDatabase {
  Db db;
  // Where a damaged file was set aside before the fresh one was made; none for a sound file.
  std::optional<std::filesystem::path> damaged_copy;
};

// Whether the error is SQLite's word that the file is no database or is corrupt.
bool is_damaged_database_error(const AppError& error);

// open_database; but a file SQLite finds damaged (no database, or corrupt: at open, in a pragma,
// in PRAGMA quick_check or in a migration) is renamed to "<name>.damaged-<local stamp>" (its -wal
// and -shm files alike, beside it; a number follows the stamp when that name is taken) and a fresh
// database is made in its place. Nothing is deleted. Any other failure, and a failure to rename,
// is the error.
[[nodiscard]] Result<OpenedDatabase> open_database_setting_aside_damage(const Paths& paths);

// PRAGMA user_version.
[[nodiscard]] Result<std::int64_t> read_user_version(Db& db);

}  // namespace velnar
