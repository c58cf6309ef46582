#include "app/schema.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <system_error>

namespace velnar {

namespace {

// Step n brings the schema from version n-1 to n. The texts are the file format: once shipped, a
// step never changes; a new schema change is a new step.
constexpr std::string_view kStep1 = R"sql(
CREATE TABLE settings (
    key         TEXT PRIMARY KEY,
    value       TEXT NOT NULL,
    updated_at  TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE php_versions (
    id            INTEGER PRIMARY KEY,
    version       TEXT NOT NULL UNIQUE,
    path          TEXT NOT NULL,
    status        TEXT NOT NULL DEFAULT 'installed'
                  CHECK (status IN ('installed', 'broken', 'removed')),
    installed_at  TEXT NOT NULL DEFAULT (datetime('now'))
);

-- v1.0: Nginx + MariaDB. Apache v1.x'te eklenecek; şema şimdiden kabul eder.
CREATE TABLE services (
    id              TEXT PRIMARY KEY CHECK (id IN ('nginx', 'apache', 'mariadb')),
    version         TEXT,
    port            INTEGER NOT NULL CHECK (port BETWEEN 1 AND 65535),
    ssl_port        INTEGER CHECK (ssl_port BETWEEN 1 AND 65535),
    pid             INTEGER,
    last_state      TEXT NOT NULL DEFAULT 'stopped',
    last_exit_code  INTEGER,
    updated_at      TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE projects (
    id             INTEGER PRIMARY KEY,
    name           TEXT NOT NULL UNIQUE,
    kind           TEXT NOT NULL CHECK (kind IN ('php', 'wordpress', 'laravel')),
    root_path      TEXT NOT NULL UNIQUE,
    web_root       TEXT NOT NULL,
    domain         TEXT NOT NULL UNIQUE CHECK (domain LIKE '%.test'),
    php_version    TEXT,
    https_enabled  INTEGER NOT NULL DEFAULT 0 CHECK (https_enabled IN (0, 1)),
    created_at     TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at     TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Şifreler burada tutulmaz; `credential_ref` Windows Credential Manager kaydını gösterir.
CREATE TABLE databases (
    id              INTEGER PRIMARY KEY,
    project_id      INTEGER REFERENCES projects(id) ON DELETE SET NULL,
    name            TEXT NOT NULL UNIQUE,
    username        TEXT,
    credential_ref  TEXT,
    created_at      TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE backups (
    id          INTEGER PRIMARY KEY,
    project_id  INTEGER REFERENCES projects(id) ON DELETE SET NULL,
    kind        TEXT NOT NULL CHECK (kind IN ('files', 'database', 'full')),
    path        TEXT NOT NULL,
    size_bytes  INTEGER,
    verified    INTEGER NOT NULL DEFAULT 0 CHECK (verified IN (0, 1)),
    created_at  TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Olaylar dil bağımsız `code` ile saklanır; metin arayüzde çevrilir.
CREATE TABLE events (
    id          INTEGER PRIMARY KEY,
    created_at  TEXT NOT NULL DEFAULT (datetime('now')),
    level       TEXT NOT NULL CHECK (level IN ('info', 'warn', 'error')),
    source      TEXT NOT NULL,
    code        TEXT NOT NULL,
    detail      TEXT,
    project_id  INTEGER REFERENCES projects(id) ON DELETE CASCADE
);
CREATE INDEX events_created_at ON events(created_at);

INSERT INTO services (id, port, ssl_port) VALUES ('nginx', 80, 443);
INSERT INTO services (id, port) VALUES ('mariadb', 3306);
)sql";

constexpr std::string_view kStep2 = R"sql(
ALTER TABLE projects ADD COLUMN db_name TEXT;
ALTER TABLE projects ADD COLUMN node_version TEXT;
)sql";

constexpr std::array<std::string_view, 2> kSteps = {kStep1, kStep2};

}  // namespace

std::span<const std::string_view> migration_steps() {
  return kSteps;
}

Result<std::int64_t> read_user_version(Db& db) {
  return db.query_one<std::int64_t>("PRAGMA user_version");
}

Status run_migrations(Db& db) {
  const std::int64_t version = TRY(read_user_version(db));
  if (version < 0 || version >= static_cast<std::int64_t>(kSteps.size())) return ok();
  for (std::size_t step = static_cast<std::size_t>(version); step < kSteps.size(); ++step) {
    Transaction tx = TRY(Transaction::begin(db));
    TRY(db.exec(kSteps[step]));
    TRY(db.exec(fmt::format("PRAGMA user_version = {}", step + 1)));
    TRY(tx.commit());
  }
  return ok();
}

namespace {

constexpr std::string_view kDamagedSuffix = ".damaged-";
// SQLite's files beside the database, set aside with it: the write-ahead log holds changes not yet
// in the main file, and a log left behind would be read into the fresh database.
constexpr std::array<std::string_view, 2> kCompanionSuffixes = {"-wal", "-shm"};

// PRAGMA quick_check answers the one row "ok" for a sound file, else rows naming what is wrong.
Status check_intact(Db& db) {
  const auto rows = TRY(
      db.query_rows("PRAGMA quick_check", [](const Row& row) { return row.get<std::string>(0); }));
  if (rows.size() == 1 && rows.front() == "ok") return ok();
  std::string findings;
  for (std::size_t i = 0; i < rows.size() && i < 3; ++i)
    findings += (i == 0 ? "" : "; ") + rows[i];
  return fail(AppError::db(SQLITE_CORRUPT, findings.empty() ? "quick_check: no answer" : findings));
}

bool path_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += std::string(suffix);
  return out;
}

// The database holds the settings' secrets (MariaDB's root password among them): it and its logs
// are the owner's alone. A log SQLite creates takes the database file's bits; one left by an
// earlier run is changed with it. Best effort: a file we may not change stays as it is.
void keep_database_private(const std::filesystem::path& db_file) {
  namespace fs = std::filesystem;
  for (const std::string_view suffix :
       {std::string_view(), kCompanionSuffixes[0], kCompanionSuffixes[1]}) {
    const fs::path file = with_suffix(db_file, suffix);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    if ((status.permissions() & others) != fs::perms::none)
      fs::permissions(file, others, fs::perm_options::remove, ec);
  }
}

// The local time as year, month, day, "-", hours, minutes, seconds (20250312-094100).
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  std::array<char, 32> text{};
  const std::size_t size = std::strftime(text.data(), text.size(), "%Y%m%d-%H%M%S", &parts);
  return std::string(text.data(), size);
}

// Renames the damaged database and its companions to "<name>.damaged-<stamp>" (and "-wal",
// "-shm" after that), a name none of them has yet; the companions go first, so that no log of the
// old file is ever beside a new one. Answers the new name of the database file.
Result<std::filesystem::path> set_aside_damaged(const std::filesystem::path& db_file) {
  const std::string stamp = local_stamp();
  std::filesystem::path aside;
  for (int n = 1;; ++n) {
    const std::string suffix = fmt::format("{}{}{}", kDamagedSuffix, stamp,
                                           n == 1 ? std::string() : fmt::format("-{}", n));
    aside = with_suffix(db_file, suffix);
    const bool taken =
        path_taken(aside) || std::ranges::any_of(kCompanionSuffixes, [&](std::string_view c) {
          return path_taken(with_suffix(aside, c));
        });
    if (!taken) break;
  }
  for (const std::string_view companion : kCompanionSuffixes) {
    const std::filesystem::path from = with_suffix(db_file, companion);
    if (!path_taken(from)) continue;
    std::error_code ec;
    std::filesystem::rename(from, with_suffix(aside, companion), ec);
    if (ec) return fail(AppError::io(ec, from));
  }
  std::error_code ec;
  std::filesystem::rename(db_file, aside, ec);
  if (ec) return fail(AppError::io(ec, db_file));
  return aside;
}

}  // namespace

Result<Db> open_database(const Paths& paths) {
  const std::filesystem::path folder = paths.db_file.parent_path();
  if (!folder.empty()) TRY(create_private_folder(folder));
  Db db = TRY(Db::open(paths.db_file));
  keep_database_private(paths.db_file);
  // Until the file has proved sound nothing is written to it, not even at close.
  TRY(db.set_checkpoint_on_close(false));
  TRY(db.exec("PRAGMA foreign_keys = ON"));
  TRY(db.set_busy_timeout(std::chrono::seconds(5)));
  TRY(check_intact(db));
  // The answer is the journal mode in force; a file that cannot switch keeps its mode, which is
  // fine: only a failing query is an error.
  (void)TRY(db.query_value<std::string>("PRAGMA journal_mode = WAL"));
  TRY(run_migrations(db));
  TRY(db.set_checkpoint_on_close(true));
  return db;
}

bool is_damaged_database_error(const AppError& error) {
  const DbCause* cause = error.db_cause();
  if (cause == nullptr) return false;
  const int primary = cause->code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

Result<OpenedDatabase> open_database_setting_aside_damage(const Paths& paths) {
  // SQLite takes an empty file for a new database and deletes a log beside it: a file cut to
  // nothing whose log still holds data is damaged too.
  if (file_size_or_zero(paths.db_file) == 0 &&
      file_size_or_zero(with_suffix(paths.db_file, kCompanionSuffixes[0])) > 0 &&
      path_taken(paths.db_file)) {
    const std::filesystem::path damaged = TRY(set_aside_damaged(paths.db_file));
    return OpenedDatabase{TRY(open_database(paths)), damaged};
  }
  auto opened = open_database(paths);
  if (opened) return OpenedDatabase{std::move(*opened), std::nullopt};
  if (!is_damaged_database_error(opened.error())) return fail(std::move(opened).error());
  const std::filesystem::path damaged = TRY(set_aside_damaged(paths.db_file));
  return OpenedDatabase{TRY(open_database(paths)), damaged};
}

}  // namespace velnar
