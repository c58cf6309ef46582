#pragma once
// The one road by which the system speaks SQL to its own MariaDB server: always through MariaDB's
// command-line client started as a child, never through a connection of its own. Every call finds
// the installed MariaDB afresh, checks that our own server holds its port, brings my.ini up to
// date and starts a new client; nothing is cached.

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/state.hpp"
#include "components/tool_command.hpp"
#include "platform/target.hpp"
#include "tools/runner.hpp"

namespace velnar {

// What a client run needs: the runtime's bin folder (the working folder, and where the client
// programs are looked for first) and the defaults-file argument that every run passes first.
struct MariadbContext {
  std::filesystem::path bin_dir;
  std::string defaults_arg;
};

// The client programs, each a primary name and the older one tried after it (without ".exe":
// exe_name adds it on Windows).
struct ClientNames {
  std::string_view primary;
  std::string_view fallback;
};
inline constexpr ClientNames kSqlClient{"mariadb", "mysql"};
inline constexpr ClientNames kDumpProgram{"mariadb-dump", "mysqldump"};

// The four schemas of the server itself, which the name rule refuses and the list hides.
inline constexpr std::string_view kSystemSchemas[] = {"information_schema", "performance_schema",
                                                      "mysql", "sys"};
// Whether the text, lower-cased (ASCII), is one of the system schemas.
bool is_system_schema(std::string_view name);

// The longest time one statement may take.
inline constexpr std::chrono::seconds kSqlLimit{60};

// NotInstalled "MariaDB" without an installed MariaDB; NotRunning "MariaDB" when the port cannot
// be read or no process of ours listens on it (another installation's server counts as not
// running); then my.ini is written for the port (only when its text changed).
[[nodiscard]] Result<MariadbContext> mariadb_context(AppState& state);

// The primary program in the bin folder, else the fallback, each only as a regular file; on Linux
// then the same names on PATH, since a runtime in home may hold the server alone. NotInstalled
// with the primary program's name.
[[nodiscard]] Result<std::filesystem::path> find_client_exe(
    const std::filesystem::path& bin_dir, ClientNames names,
    platform::Target target = platform::kTarget);

// A client program as a command: working folder the bin folder, defaults_arg first, then `args`.
ToolCommand client_command(const MariadbContext& context, const std::filesystem::path& program,
                           std::initializer_list<std::string_view> args);

// The database name rule: 1 to 64 ASCII letters, digits or underscores (InvalidInput "veritabanı
// adı harf, rakam ve alt çizgi içerebilir (en fazla 64)"), and no system schema in any letter case
// (InvalidInput "'{name}' bir sistem veritabanıdır", the name as given). A name that passes is
// safe between backquotes in a statement: nothing else ever quotes it.
[[nodiscard]] Status validate_db_name(std::string_view name);

// One SQL text through the client with "-N -B -e" (no column names, one row a line, columns
// separated by tabs), within kSqlLimit. The captured output (both streams, and standard output
// alone); CommandFailed on a non-zero exit, the runner's Internal errors at a failed start or the
// limit.
[[nodiscard]] Result<CapturedOutput> run_sql(AppState& state, std::string_view sql);

// CREATE DATABASE IF NOT EXISTS with utf8mb4 and utf8mb4_unicode_ci, and DROP DATABASE IF EXISTS;
// the name rule runs first and nothing runs when it fails.
[[nodiscard]] Status create_database_sql(AppState& state, std::string_view name);
[[nodiscard]] Status drop_database_sql(AppState& state, std::string_view name);

}  // namespace velnar
