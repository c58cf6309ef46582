#include "app/schema.hpp"

#include <fmt/format.h>

#include <array>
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

Result<Db> open_database(const Paths& paths) {
  const std::filesystem::path folder = paths.db_file.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec, folder));
  }
  Db db = TRY(Db::open(paths.db_file));
  TRY(db.exec("PRAGMA foreign_keys = ON"));
  TRY(db.set_busy_timeout(std::chrono::seconds(5)));
  // The answer is the journal mode in force; a file that cannot switch keeps its mode, which is
  // fine: only a failing query is an error.
  (void)TRY(db.query_value<std::string>("PRAGMA journal_mode = WAL"));
  // With the write-ahead journal a commit needs no flush of its own to keep the file whole; only
  // the last commits before a power cut may be lost. A flush per commit would also wait for every
  // other write on the disk: a row recorded after a 200 MB dump waited 150 ms for the dump.
  TRY(db.exec("PRAGMA synchronous = NORMAL"));
  TRY(run_migrations(db));
  return db;
}

}  // namespace velnar
