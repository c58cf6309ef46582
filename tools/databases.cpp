/*
 * Lists, creates, drops, imports and dumps the databases of the app's own MariaDB server, always
 * through the client helpers of tools/mariadb_access. The list joins the output of two statements
 * with the project records. An import runs the SQL client in sandbox mode with the chosen file as
 * its input. An export dumps into an owner-only temporary file, syncs it, renames it to a free
 * dated name, syncs the folder, and only then writes the backups row and event. Events are logged
 * only after the work succeeds.
 */
#include "tools/databases.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/db.hpp"
#include "app/events.hpp"
#include "app/opener_error.hpp"
#include "app/path_text.hpp"
#include "app/text.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "tools/mariadb_access.hpp"
#include "tools/runner.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfirmMismatch = "onay için veritabanı adını aynen yazın";
constexpr std::string_view kImportDisplay = "mariadb {} < {}";
constexpr std::string_view kImportedDetail = "{} \u2190 {}";
constexpr std::string_view kInsertBackup =
    "INSERT INTO backups (project_id, kind, path, size_bytes, verified)\n"
    "VALUES ((SELECT id FROM projects WHERE db_name = ?1), 'database', ?2, ?3, 1)";
constexpr std::chrono::seconds kDumpLimit{1800};
constexpr std::size_t kImportTail = 8;
// Far more than a second can hold; only a folder gone wrong gets this far.
constexpr unsigned kMaxDumpSuffix = 10000;
// create_dump_temp gives up after this many name collisions; any other open error ends it at once.
constexpr unsigned kTempAttempts = 16;
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// Strips white space at both ends; text of white space alone gives the empty view. For "  shop "
// first is 2 and the last kept index 5, so the length is 4: "shop".
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// The temporary file of a dump, created exclusively and owner-only, so the dump program (which
// keeps an existing file's mode) never writes a database into a file others can read.
Result<fs::path> create_dump_temp(const fs::path& folder, std::string_view name,
                                  std::string_view stamp) {
  // Every attempt draws a new random part for the name, so an exclusive open that hits an existing
  // file simply tries again.
  for (unsigned attempt = 0;; ++attempt) {
    const fs::path temp = folder / fmt::format(".{}-{}.{}.part", name, stamp, random_hex(6));
    platform::WriteOptions options;
    options.mode = 0600;
    options.exclusive = true;
    options.follow_links = false;
    auto fd = platform::open_write(temp, options);
    if (fd) {
      // Only the empty file is kept: the dump program later opens it by path through
      // --result-file, so the descriptor is closed at once.
      if (auto closed = fd->close(); !closed) return fail(AppError::io(closed.error(), temp));
      return temp;
    }
    if (fd.error() != std::errc::file_exists || attempt + 1 >= kTempAttempts) {
      return fail(AppError::io(fd.error(), temp));
    }
  }
}

}  // namespace

nlohmann::ordered_json serialize_database_info(const DatabaseInfo& info) {
  nlohmann::ordered_json out;
  out["name"] = info.name;
  out["sizeBytes"] = info.size_bytes;
  out["tables"] = info.tables;
  out["project"] = info.project ? nlohmann::ordered_json(*info.project) : nullptr;
  return out;
}

std::uint64_t parse_u64_or_zero(std::string_view text) {
  // A lone "+", an empty text or any character other than a digit after that one optional plus
  // gives 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The check comes before multiplying, because value * 10 + digit fits only when value <= (max
    // - digit) / 10. "18446744073709551616" reaches 1844674407370955161 > 1844674407370955160 at
    // its last digit and gives 0; ending in 5 instead gives the maximum.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<DatabaseInfo> parse_database_list(std::string_view databases, std::string_view sizes,
                                              const std::vector<Project>& projects) {
  const std::vector<std::string_view> size_lines = text_lines(sizes);
  std::vector<DatabaseInfo> list;
  for (const std::string_view line : text_lines(databases)) {
    const std::string_view name = trim(line);
    if (name.empty() || is_system_schema(name)) continue;
    DatabaseInfo info{std::string(name), 0, 0, std::nullopt};
    for (const std::string_view size_line : size_lines) {
      // Compares the text before the first tab with the name; a line with no tab is compared
      // whole, and with fewer than two fields its numbers stay 0.
      if (size_line.substr(0, size_line.find('\t')) != name) continue;
      const std::vector<std::string_view> fields = split_text(size_line, '\t');
      if (fields.size() > 1) info.size_bytes = parse_u64_or_zero(fields[1]);
      if (fields.size() > 2) info.tables = parse_u64_or_zero(fields[2]);
      break;
    }
    for (const Project& project : projects) {
      if (project.db_name && *project.db_name == name) {
        info.project = project.name;
        break;
      }
    }
    list.push_back(std::move(info));
  }
  return list;
}

void sort_databases(std::vector<DatabaseInfo>& list) {
  // Stable, so equal names keep the server's order; std::string's < compares bytes, so "Zeta"
  // sorts before "alpha".
  std::stable_sort(list.begin(), list.end(),
                   [](const DatabaseInfo& a, const DatabaseInfo& b) { return a.name < b.name; });
}

Result<std::vector<DatabaseInfo>> list_databases_blocking(AppState& state) {
  const CapturedOutput databases = TRY(run_sql(state, kShowDatabasesSql));
  const CapturedOutput sizes = TRY(run_sql(state, kDatabaseSizesSql));
  // Projects that fail to load only leave every project field empty; the list itself still
  // succeeds.
  const std::vector<Project> projects = load_projects(state).value_or(std::vector<Project>{});
  std::vector<DatabaseInfo> list = parse_database_list(databases.out, sizes.out, projects);
  sort_databases(list);
  return list;
}

Status create_database_blocking(AppState& state, std::string_view name) {
  TRY(create_database_sql(state, name));
  log_event(state, EventLevel::Info, event_source::kDatabase, event_code::kDatabaseCreated, name);
  return ok();
}

Status drop_database_blocking(AppState& state, std::string_view name, std::string_view confirm) {
  // Checked before the server is reached, so a mismatch changes nothing.
  if (confirm != name) return fail(AppError::invalid_input(std::string(kConfirmMismatch)));
  TRY(drop_database_sql(state, name));
  log_event(state, EventLevel::Warn, event_source::kDatabase, event_code::kDatabaseDropped, name);
  return ok();
}

fs::path dump_folder(const Paths& paths) {
  return paths.home / "backups" / "db";
}

Status ensure_dump_folder(const Paths& paths) {
  const fs::path folder = dump_folder(paths);
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return fail(AppError::io(ec, folder.parent_path()));
  // EEXIST is accepted because the folder may already exist; the lstat below then checks what it
  // is.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(AppError::io_errno(errno, folder));
  }
  // A folder made before, or by hand, becomes private too.
  struct stat st {};
  // lstat does not follow links, so a symbolic link at the folder's name fails as ENOTDIR instead
  // of being used.
  if (::lstat(folder.c_str(), &st) != 0) return fail(AppError::io_errno(errno, folder));
  if (!S_ISDIR(st.st_mode)) return fail(AppError::io_errno(ENOTDIR, folder));
  // Compares all mode bits, set-id and sticky included, and calls chmod only when they differ:
  // 0755 becomes 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(AppError::io_errno(errno, folder));
  }
  return ok();
}

Result<fs::path> place_dump(const fs::path& temp, const fs::path& folder, std::string_view name,
                            std::string_view stamp) {
  // n = 1 is the plain name. If shop-<stamp>.sql exists, rename_no_replace reports file_exists and
  // the dump becomes shop-<stamp>-2.sql; any other error stops at once.
  for (unsigned n = 1; n <= kMaxDumpSuffix; ++n) {
    const fs::path target = folder / dump_file_name(name, stamp, n);
    const auto moved = platform::rename_no_replace(temp, target);
    if (moved) return target;
    if (moved.error() != std::errc::file_exists) return fail(AppError::io(moved.error(), target));
  }
  return fail(AppError::io(std::make_error_code(std::errc::file_exists),
                           folder / dump_file_name(name, stamp, kMaxDumpSuffix)));
}

std::string dump_file_name(std::string_view name, std::string_view stamp, unsigned n) {
  if (n <= 1) return fmt::format("{}-{}.sql", name, stamp);
  return fmt::format("{}-{}-{}.sql", name, stamp, n);
}

Status import_database_blocking(AppState& state, std::string_view name, const std::string& file) {
  TRY(validate_db_name(name));
  std::error_code ec;
  // Checked before the database is created, so a missing file leaves the server untouched; a
  // failed status check also counts as no regular file.
  if (!fs::is_regular_file(file, ec)) return fail(AppError::not_found(file));
  // IF NOT EXISTS: an existing database is kept and the file runs against it.
  TRY(create_database_sql(state, name));
  const MariadbContext context = TRY(mariadb_context(state));
  const fs::path client = TRY(find_client_exe(context.bin_dir, kSqlClient));

  // Opened here, so a file that cannot be read is our error rather than the client's.
  const platform::UniqueFd input = TRY(io_result(platform::open_read(file), file));
  // The sandbox refuses the client's own commands (\! and system, source, tee) that a file could
  // otherwise use to run programs or read and write files; a dump made by mariadb-dump turns the
  // sandbox on by itself anyway.
  const ToolCommand command =
      client_command(context, client, {"--sandbox", "--default-character-set=utf8mb4", name});
  platform::SpawnRequest request = spawn_request(command);
  request.in = platform::Redirect::descriptor(input);
  request.out = platform::Redirect::pipe();
  request.err = platform::Redirect::pipe();
  auto child = TRY(io_result(platform::spawn(request), client));

  // Both streams are read at once: a client that fills one pipe while we wait on the other would
  // never finish. Only the error stream explains a failure.
  std::string errors;
  const std::int32_t code =
      TRY(follow_child(child, command, kNoLimit, [&](Stream stream, std::string_view line) {
        if (stream != Stream::Err) return;
        errors += line;
        errors += '\n';
      }));
  if (code != 0) {
    return fail(AppError::command_failed(fmt::format(fmt::runtime(kImportDisplay), name, file),
                                         code, last_lines(errors, kImportTail)));
  }
  log_event(state, EventLevel::Info, event_source::kDatabase, event_code::kDatabaseImported,
            fmt::format(fmt::runtime(kImportedDetail), name, file));
  return ok();
}

Result<std::string> export_database_blocking(AppState& state, std::string_view name) {
  // A valid name holds only ASCII letters, digits and underscores, so it cannot add a folder part
  // to the temporary or final file name.
  TRY(validate_db_name(name));
  const MariadbContext context = TRY(mariadb_context(state));
  const fs::path program = TRY(find_client_exe(context.bin_dir, kDumpProgram));
  TRY(ensure_dump_folder(state.paths));
  const fs::path folder = dump_folder(state.paths);
  const std::string stamp = local_timestamp(state);

  const fs::path temp = TRY(create_dump_temp(folder, name, stamp));
  // The program writes the file itself, so the dump never passes through the captured output.
  const std::string result_arg = "--result-file=" + temp.string();
  const ToolCommand command =
      client_command(context, program,
                     {"--single-transaction", "--routines", "--triggers", "--events",
                      "--default-character-set=utf8mb4", result_arg, name});
  // The dump reaches the disk before it gets its name and before its row says it is there: the
  // row is written durably, and a dump the program reported as made must survive a power cut too.
  auto placed = [&]() -> Result<fs::path> {
    // A failed or over-time run leaves the lambda with the runner's error, and the temp file is
    // removed below.
    TRY(run_capture(command, kDumpLimit));
    {
      const platform::UniqueFd written = TRY(io_result(platform::open_read(temp), temp));
      TRY(io_result(platform::sync_file(written), temp));
    }
    const fs::path target = TRY(place_dump(temp, folder, name, stamp));
    // The folder sync makes the new name durable; when it fails, the renamed file is removed so no
    // dump stays without its row.
    if (auto synced = platform::sync_folder(folder); !synced) {
      std::error_code ignored;
      fs::remove(target, ignored);
      return fail(AppError::io(synced.error(), folder));
    }
    return target;
  }();
  std::error_code ec;
  if (!placed) {
    // After a successful rename the temp name no longer exists; the removal's error is ignored
    // through ec either way.
    fs::remove(temp, ec);
    return fail(placed.error());
  }

  const std::uintmax_t size = fs::file_size(*placed, ec);
  // A size that cannot be read is recorded as 0; the dump still counts as made.
  record_backup(state, name, *placed, ec ? 0 : size);
  return path_text(*placed);
}

void record_backup(AppState& state, std::string_view name, const fs::path& path,
                   std::uint64_t size) {
  auto db = db_lock(state);
  // No database handle: nothing is recorded and the caller is not told.
  if (!db) return;
  // One commit for both: a commit returns once it is on the disk, and the first after a dump also
  // waits for the dump's own data to get there; a second commit would only wait again.
  auto transaction = Transaction::begin(**db);
  const std::string text = path_text(path);
  // The subquery gives NULL for project_id when no project uses that database name; ?1 to ?3 bind
  // the name, path text and size in order.
  [[maybe_unused]] const auto inserted =
      (*db)->execute(kInsertBackup, name, text, static_cast<std::int64_t>(size));
  (void)insert_event(**db, EventLevel::Info, event_source::kDatabase, event_code::kDatabaseExported,
                     text);
  // Transaction::begin may fail; the two writes then run on their own and there is nothing to
  // commit.
  if (transaction) (void)transaction->commit();
}

std::optional<std::string> pick_sql_file_blocking(const platform::AppHandle& app) {
  const auto chosen = app.pick_file({platform::FileFilter{"SQL", {"sql"}}});
  if (!chosen) return std::nullopt;
  return path_text(*chosen);
}

Status open_backups_folder(const platform::AppHandle& app, AppState& state) {
  TRY(ensure_dump_folder(state.paths));
  const fs::path folder = dump_folder(state.paths);
  return opened_or_error(app.open_path(folder), OpenedThing::Folder, path_text(folder));
}

}  // namespace velnar
