/*
 * Runs SQL against the app's own MariaDB server through its command-line client. mariadb_context
 * finds the installed runtime, requires that the service's port be held by this app and rewrites
 * my.ini. find_client_exe picks the program, and client_command puts the defaults argument before
 * all others; run_sql then captures one run. Creating and dropping check the name first, because
 * it is placed between backquotes unescaped.
 */
#include "tools/mariadb_access.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/service_rows.hpp"
#include "app/text.hpp"
#include "components/runtimes.hpp"
#include "services/mariadb.hpp"
#include "services/ports.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kService = "MariaDB";
constexpr std::string_view kBadName =
    "veritabanı adı harf, rakam ve alt çizgi içerebilir (en fazla 64)";
constexpr std::string_view kSystemName = "'{}' bir sistem veritabanıdır";
constexpr std::string_view kCreateSql =
    "CREATE DATABASE IF NOT EXISTS `{}` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci";
constexpr std::string_view kDropSql = "DROP DATABASE IF EXISTS `{}`";
constexpr std::size_t kMaxNameLength = 64;

bool name_char(char c) {
  // ASCII only: no hyphen, dot or non-ASCII letter passes.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool is_system_schema(std::string_view name) {
  // Lower-cased first, so "MySQL" and "SYS" count as system schemas.
  const std::string lower = lower_ascii(name);
  return std::find(std::begin(kSystemSchemas), std::end(kSystemSchemas), lower) !=
         std::end(kSystemSchemas);
}

Result<MariadbContext> mariadb_context(AppState& state) {
  const auto installed = list_installed_components(state.paths.bin);
  const InstalledComponent* mariadb = first_installed(installed, RuntimeKind::Mariadb);
  if (mariadb == nullptr) return fail(AppError::not_installed(std::string(kService)));
  const auto port = service_port(state, ServiceId::Mariadb);
  // A port that cannot be read and one held by another process both give NotRunning.
  if (!port || !port_held_by_app(state, *port)) {
    return fail(AppError::not_running(std::string(kService)));
  }
  TRY(write_my_ini(state, TRY(service_port(state, ServiceId::Mariadb))));
  return MariadbContext{mariadb->dir / "bin", defaults_file_arg(my_ini_path(state.paths.etc))};
}

Result<fs::path> find_client_exe(const fs::path& bin_dir, ClientNames names,
                                 platform::Target target) {
  if (auto found = find_mariadb_tool_in(bin_dir, {names.primary, names.fallback}, target)) {
    return *found;
  }
  return fail(AppError::not_installed(platform::exe_name(names.primary, target)));
}

ToolCommand client_command(const MariadbContext& context, const fs::path& program,
                           std::initializer_list<std::string_view> args) {
  // The defaults-file option must come first for the MariaDB programs to accept it.
  return with_args(ToolCommand{program.string(), {context.defaults_arg}, context.bin_dir, {}},
                   args);
}

Status validate_db_name(std::string_view name) {
  // The length is counted in bytes; with ASCII only, bytes and characters agree.
  if (name.empty() || name.size() > kMaxNameLength ||
      !std::all_of(name.begin(), name.end(), name_char)) {
    return fail(AppError::invalid_input(std::string(kBadName)));
  }
  if (is_system_schema(name)) {
    return fail(AppError::invalid_input(fmt::format(fmt::runtime(kSystemName), name)));
  }
  return ok();
}

Result<CapturedOutput> run_sql(AppState& state, std::string_view sql) {
  const MariadbContext context = TRY(mariadb_context(state));
  const fs::path client = TRY(find_client_exe(context.bin_dir, kSqlClient));
  // The SQL goes as one argument after -e, with no shell in between.
  return run_capture(client_command(context, client, {"-N", "-B", "-e", sql}), kSqlLimit);
}

Status create_database_sql(AppState& state, std::string_view name) {
  TRY(validate_db_name(name));
  // Only a validated name reaches the backquotes of the statement.
  TRY(run_sql(state, fmt::format(fmt::runtime(kCreateSql), name)));
  return ok();
}

Status drop_database_sql(AppState& state, std::string_view name) {
  TRY(validate_db_name(name));
  TRY(run_sql(state, fmt::format(fmt::runtime(kDropSql), name)));
  return ok();
}

}  // namespace velnar
