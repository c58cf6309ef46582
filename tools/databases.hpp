#pragma once
// The database screen's work: the list of user databases with their sizes, table counts and
// projects; creating and dropping a database; loading an SQL file into a database; dumping a
// database into a dated, private file under home/backups/db with a backups row for it; the file
// dialog for SQL files and opening the dump folder. All SQL goes through tools/mariadb_access.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/projects.hpp"
#include "app/state.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

// One user database as the list shows it.
struct DatabaseInfo {
  std::string name;
  std::uint64_t size_bytes = 0;
  std::uint64_t tables = 0;
  std::optional<std::string> project;

  friend bool operator==(const DatabaseInfo&, const DatabaseInfo&) = default;
};

// The two statements of the list.
inline constexpr std::string_view kShowDatabasesSql = "SHOW DATABASES";
inline constexpr std::string_view kDatabaseSizesSql =
    "SELECT table_schema, COALESCE(SUM(data_length + index_length), 0), COUNT(*) FROM "
    "information_schema.tables GROUP BY table_schema";

// {name, sizeBytes, tables, project}; project null when none.
nlohmann::ordered_json serialize_database_info(const DatabaseInfo& info);

// A decimal unsigned 64-bit number with an optional leading "+"; anything else, and a value past
// the type's range, reads as 0.
std::uint64_t parse_u64_or_zero(std::string_view text);

// The list from the standard output of the two statements: one entry per line of the first (white
// space at both ends removed, blank lines and system schemas skipped), in its order; size and
// table count from the first line of the second whose first field is the name byte for byte (0
// when none, or when a field is missing or no plain number); the first project, in the given
// order, whose database name is exactly the name.
std::vector<DatabaseInfo> parse_database_list(std::string_view databases, std::string_view sizes,
                                              const std::vector<Project>& projects);
// A stable sort by name, byte by byte.
void sort_databases(std::vector<DatabaseInfo>& list);

[[nodiscard]] Result<std::vector<DatabaseInfo>> list_databases_blocking(AppState& state);
// Records database_created (info) with the name; an existing database counts as created.
[[nodiscard]] Status create_database_blocking(AppState& state, std::string_view name);
// InvalidInput "onay için veritabanı adını aynen yazın" unless `confirm` is exactly the name,
// before anything else; then the drop and database_dropped (warn). A missing database counts as
// dropped.
[[nodiscard]] Status drop_database_blocking(AppState& state, std::string_view name,
                                            std::string_view confirm);

// home/backups/db.
std::filesystem::path dump_folder(const Paths& paths);
// Creates the dump folder (parents as needed) owner-only: a dump holds a whole database. Io.
[[nodiscard]] Status ensure_dump_folder(const Paths& paths);
// "{name}-{stamp}.sql" for the first file of a stamp, "{name}-{stamp}-{n}.sql" for the n-th.
std::string dump_file_name(std::string_view name, std::string_view stamp, unsigned n);
// Moves a finished dump to the first free dump_file_name of its stamp in the folder, never over
// an existing file. The final path, or Io.
[[nodiscard]] Result<std::filesystem::path> place_dump(const std::filesystem::path& temp,
                                                       const std::filesystem::path& folder,
                                                       std::string_view name,
                                                       std::string_view stamp);

// Loads an SQL file into the database (created first unless it exists) with the client in its
// sandbox mode, the file as its standard input, for as long as it takes. NotFound with the path
// when the file is no regular file (nothing is created); Io when it cannot be opened or the client
// cannot start; CommandFailed "mariadb {name} < {file}" with the last 8 non-blank lines of the
// client's standard error. Records database_imported "{name} ← {file}".
[[nodiscard]] Status import_database_blocking(AppState& state, std::string_view name,
                                              const std::string& file);

// Dumps the database into a new file of the dump folder and answers its path. The dump program
// writes into a private temporary file there that is renamed, never over an existing file, to
// the first free dump_file_name of the current stamp; any failure removes it. Then record_backup.
[[nodiscard]] Result<std::string> export_database_blocking(AppState& state, std::string_view name);

// Writes the backups row of a dump (kind 'database', verified, the size, the project whose
// database name is the name, NULL when none) and the event database_exported with the path, in
// one transaction. Every error is dropped.
void record_backup(AppState& state, std::string_view name, const std::filesystem::path& path,
                   std::uint64_t size);

// The file dialog with the filter "SQL" on "sql": the chosen path, or none when cancelled.
std::optional<std::string> pick_sql_file_blocking(const platform::AppHandle& app);
// Creates the dump folder and opens it; Io, or the opener's failure as opener_error.
[[nodiscard]] Status open_backups_folder(const platform::AppHandle& app, AppState& state);

}  // namespace velnar
