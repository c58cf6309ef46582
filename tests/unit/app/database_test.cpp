/*
 * Unit tests for the SQLite layer. They cover open_database creating, migrating and locking down a
 * database file, and they cover the error reporting, typed column reads, statement reuse and
 * rollback of the Db, Statement and Transaction wrappers. The helpers read service rows and the
 * projects table's columns through query_rows. make_version_1_file builds a file at schema version
 * 1 on a side connection, so that migration from that version can be checked. Each test works in
 * its own TempDir.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "app/db.hpp"
#include "app/schema.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

using test::TempDir;

// ssl_port is optional because the column can hold NULL; the defaulted == lets EXPECT_EQ compare
// whole vectors of rows.
struct ServiceRow {
  std::string id;
  std::int64_t port;
  std::optional<std::int64_t> ssl_port;
  bool operator==(const ServiceRow&) const = default;
};

std::vector<ServiceRow> service_rows(Db& db) {
  // Ordering by id keeps the comparison independent of the order the rows were inserted in.
  return db
      .query_rows("SELECT id, port, ssl_port FROM services ORDER BY id",
                  [](const Row& r) -> Result<ServiceRow> {
                    return ServiceRow{TRY(r.get<std::string>(0)), TRY(r.get<std::int64_t>(1)),
                                      TRY(r.get<std::optional<std::int64_t>>(2))};
                  })
      .value();
}

std::vector<std::string> project_columns(Db& db) {
  return db
      .query_rows("SELECT name FROM pragma_table_info('projects') ORDER BY cid",
                  [](const Row& r) { return r.get<std::string>(0); })
      .value();
}

// A file as the first released schema left it: base schema, user version 1, one project.
Db make_version_1_file(const std::filesystem::path& file) {
  // The folder is created first so that the file can be opened inside it.
  std::filesystem::create_directories(file.parent_path());
  Db db = test::open_side_connection(file);
  // Only the first migration step runs, and the version is then set to 1 by hand, leaving the file
  // as it was before step two.
  EXPECT_TRUE(db.exec(migration_steps()[0]));
  EXPECT_TRUE(db.exec("PRAGMA user_version = 1"));
  EXPECT_TRUE(
      db.execute("INSERT INTO projects (name, kind, root_path, web_root, domain) "
                 "VALUES ('shop', 'php', '/w/shop', '/w/shop', 'shop.test')"));
  return db;
}

TEST(OpenDatabase, NewFileGetsBothStepsSeededRowsAndConnectionSettings) {
  TempDir tmp;
  const Paths paths = test::temp_paths(tmp.path());
  auto db = open_database(paths);
  ASSERT_TRUE(db) << db.error().diagnostic();

  EXPECT_TRUE(std::filesystem::is_regular_file(paths.db_file));
  // A new file runs both steps and ends at version 2.
  EXPECT_EQ(read_user_version(*db).value(), 2);
  EXPECT_EQ(service_rows(*db),
            (std::vector<ServiceRow>{{"mariadb", 3306, std::nullopt}, {"nginx", 80, 443}}));
  EXPECT_EQ(project_columns(*db).back(), "node_version");
  // Checks the connection settings open_database applies: foreign keys on, a busy timeout of 5000
  // ms, and the write-ahead journal.
  EXPECT_EQ(db->query_one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(db->query_one<std::int64_t>("PRAGMA busy_timeout").value(), 5000);
  EXPECT_EQ(db->query_one<std::string>("PRAGMA journal_mode").value(), "wal");
  // SQLite's default under the write-ahead journal: a commit reaches the disk before it returns,
  // so what the program reported done survives a power cut.
  EXPECT_EQ(db->query_one<std::int64_t>("PRAGMA synchronous").value(), 2);  // FULL
  // The step texts are the file format, copied byte for byte.
  EXPECT_EQ(migration_steps()[0].size(), 2944u);
  EXPECT_EQ(migration_steps()[1].size(), 98u);
}

TEST(OpenDatabase, VersionOneFileGetsStepTwoWithNullsInExistingRows) {
  TempDir tmp;
  const Paths paths = test::temp_paths(tmp.path());
  make_version_1_file(paths.db_file);

  auto db = open_database(paths);
  ASSERT_TRUE(db) << db.error().diagnostic();
  EXPECT_EQ(read_user_version(*db).value(), 2);
  // Rows that existed before step two get NULL in the columns the step adds.
  const auto nulls = db->query_one<std::int64_t>(
      "SELECT db_name IS NULL AND node_version IS NULL FROM projects WHERE name = 'shop'");
  EXPECT_EQ(nulls.value(), 1);
}

// Adding db_name in advance makes step two's ALTER collide partway through. open_database then
// reports code "db" with SQLite's message after the fixed prefix, and the version stays at 1.
TEST(OpenDatabase, FailingStepRollsBackAndKeepsTheVersion) {
  TempDir tmp;
  const Paths paths = test::temp_paths(tmp.path());
  {
    Db db = make_version_1_file(paths.db_file);
    // The inner braces end this connection before open_database opens the file.
    ASSERT_TRUE(db.exec("ALTER TABLE projects ADD COLUMN db_name TEXT"));
  }

  auto opened = open_database(paths);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "db");
  EXPECT_EQ(opened.error().message(), "veritabanı hatası: duplicate column name: db_name");

  // A side connection reads the file as the failed open left it.
  Db db = test::open_side_connection(paths.db_file);
  EXPECT_EQ(read_user_version(db).value(), 1);
  // The step's statements before the failing one are gone too.
  EXPECT_EQ(db.query_value<std::int64_t>(
                  "SELECT 1 FROM pragma_table_info('projects') WHERE name = 'node_version'")
                .value(),
            std::nullopt);
}

TEST(OpenDatabase, UnknownVersionsAreUsedAsFound) {
  // Versions above 2 and negative versions are left untouched: no step runs, the version stays as
  // it was, and sqlite_master stays empty, so the file still has no tables.
  for (const std::int64_t version : {3, -1}) {
    SCOPED_TRACE(version);
    TempDir tmp;
    const Paths paths = test::temp_paths(tmp.path());
    std::filesystem::create_directories(paths.app_data);
    {
      Db db = test::open_side_connection(paths.db_file);
      ASSERT_TRUE(db.exec("PRAGMA user_version = " + std::to_string(version)));
    }
    auto db = open_database(paths);
    ASSERT_TRUE(db) << db.error().diagnostic();
    EXPECT_EQ(read_user_version(*db).value(), version);
    EXPECT_EQ(db->query_value<std::int64_t>("SELECT 1 FROM sqlite_master").value(), std::nullopt);
  }
}

// The database holds the settings' secrets: the folder Velnar makes for it, the file and its logs
// are the owner's alone, also when an earlier run left them open to others.
TEST(OpenDatabase, TheFolderItMakesTheFileAndItsLogsAreTheOwnersAlone) {
  namespace fs = std::filesystem;
  const auto mode = [](const fs::path& path) {
    // Masks the status down to permission bits so they can be compared as octal numbers.
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
  };
  const auto wal = [](const Paths& paths) { return fs::path(paths.db_file.string() + "-wal"); };
  // Under a umask of 022, new folders default to 0755 and new files to 0644, so the 0700 and 0600
  // results below must come from open_database itself.
  const mode_t old_umask = ::umask(022);
  {
    TempDir tmp;
    const Paths paths = test::temp_paths(tmp.path());
    auto db = open_database(paths);
    ASSERT_TRUE(db) << db.error().diagnostic();
    // Writing something makes the -wal file exist, so its mode can be checked.
    ASSERT_TRUE(db->exec("CREATE TABLE written (x)"));
    EXPECT_EQ(mode(paths.app_data), 0700u);
    EXPECT_EQ(mode(paths.db_file), 0600u);
    EXPECT_EQ(mode(wal(paths)), 0600u);
  }
  {
    TempDir tmp;
    const Paths paths = test::temp_paths(tmp.path());
    fs::create_directories(paths.app_data);
    // The second case starts with permissive modes: the existing folder keeps 0755, while the file
    // and its WAL are tightened to 0600.
    fs::permissions(paths.app_data, fs::perms(0755));
    Db earlier = test::open_side_connection(paths.db_file);
    ASSERT_TRUE(earlier.exec("PRAGMA journal_mode = WAL; CREATE TABLE earlier (x)"));
    fs::permissions(paths.db_file, fs::perms(0644));
    fs::permissions(wal(paths), fs::perms(0666));
    auto db = open_database(paths);
    ASSERT_TRUE(db) << db.error().diagnostic();
    EXPECT_EQ(mode(paths.app_data), 0755u);  // it may be a folder the user chose
    EXPECT_EQ(mode(paths.db_file), 0600u);
    EXPECT_EQ(mode(wal(paths)), 0600u);
  }
  ::umask(old_umask);
}

// A regular file where app_data should be makes opening fail with "io", and that file's content
// stays unchanged.
TEST(OpenDatabase, FileInPlaceOfTheFolderIsIoAndTouchesNothing) {
  TempDir tmp;
  Paths paths = test::temp_paths(tmp.path());
  test::write_file(paths.app_data, "not a folder");

  auto db = open_database(paths);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().code(), "io");
  EXPECT_EQ(test::read_file(paths.app_data), "not a folder");
}

TEST(OpenDatabase, DeletingAProjectClearsItsBackupReferences) {
  TempDir tmp;
  auto db = open_database(test::temp_paths(tmp.path()));
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db->execute("INSERT INTO projects (name, kind, root_path, web_root, domain) "
                  "VALUES ('shop', 'php', '/w/shop', '/w/shop', 'shop.test')"));
  const std::int64_t project = db->last_insert_rowid();
  ASSERT_TRUE(db->execute(
      "INSERT INTO backups (project_id, kind, path, verified) VALUES (?1, 'database', '/b.sql', 1)",
      project));
  ASSERT_TRUE(db->execute("DELETE FROM projects WHERE id = ?1", project));
  // The backup row survives the delete with its project_id set to NULL, rather than being removed
  // or blocking the delete.
  EXPECT_EQ(db->query_one<std::int64_t>("SELECT project_id IS NULL FROM backups").value(), 1);
}

// ---- the connection layer

TEST(Db, StatementFailuresCarrySqliteCodeAndMessage) {
  TempDir tmp;
  Db db = test::open_side_connection(tmp / "x.sqlite");
  auto bad = db.exec("SELEKT 1");
  ASSERT_FALSE(bad);
  // The message is SQLite's own text after the fixed prefix.
  EXPECT_EQ(bad.error().message(), "veritabanı hatası: near \"SELEKT\": syntax error");

  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER NOT NULL)"));
  // Binding std::nullopt binds SQL NULL, which violates the NOT NULL constraint.
  auto constraint = db.execute("INSERT INTO t (v) VALUES (?1)", std::nullopt);
  ASSERT_FALSE(constraint);
  // Extended result codes: SQLITE_CONSTRAINT_NOTNULL, not the bare SQLITE_CONSTRAINT.
  EXPECT_EQ(constraint.error().db_cause()->code, 1299);
}

TEST(Db, ColumnsOfTheWrongShapeAreDbErrors) {
  TempDir tmp;
  Db db = test::open_side_connection(tmp / "x.sqlite");
  struct Case {
    const char* sql;
    bool (*read)(const Row&);
  };
  const auto text = [](const Row& r) { return r.get<std::string>(0).has_value(); };
  const auto integer = [](const Row& r) { return r.get<std::int64_t>(0).has_value(); };
  const auto port = [](const Row& r) { return r.get<std::uint16_t>(0).has_value(); };
  const auto opt_text = [](const Row& r) {
    return r.get<std::optional<std::string>>(0).has_value();
  };
  // Each case is a value that its reader must refuse: NULL or a number read as text, text or a
  // real read as an integer, 65536 and -1 outside the uint16 range, and the byte values passed to
  // the text readers.
  const std::vector<Case> cases = {
      {"SELECT NULL", text},
      {"SELECT 7", text},
      {"SELECT CAST(x'ff' AS TEXT)", text},
      {"SELECT CAST(x'c0af' AS TEXT)", opt_text},
      {"SELECT x'00'", opt_text},
      {"SELECT '7'", integer},
      {"SELECT 1.5", integer},
      {"SELECT 65536", port},
      {"SELECT -1", port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Statement stmt = db.prepare(c.sql).value();
    // Stepping yields a row, so any failure in the check comes from the read alone.
    ASSERT_TRUE(stmt.step().value());
    EXPECT_FALSE(c.read(stmt.row()));
  }
  // The accepted shapes of the same readers.
  EXPECT_EQ(db.query_one<std::string>("SELECT 'ğüş'").value(), "ğüş");
  // 65535, the largest uint16, is read without error.
  EXPECT_EQ(db.query_one<std::uint16_t>("SELECT 65535").value(), 65535);
  EXPECT_EQ(db.query_one<std::optional<std::string>>("SELECT NULL").value(), std::nullopt);
  // query_one treats a missing row as an error, whereas query_value returns nullopt for one.
  EXPECT_FALSE(db.query_one<std::int64_t>("SELECT 1 WHERE 0"));
}

TEST(Db, StatementRunsAgainAfterReset) {
  TempDir tmp;
  Db db = test::open_side_connection(tmp / "x.sqlite");
  ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT)"));
  Statement insert = db.prepare("INSERT INTO t (v) VALUES (?1)").value();
  for (const char* v : {"a", "b"}) {
    ASSERT_TRUE(insert.bind_all(v));
    ASSERT_FALSE(insert.step().value());
    // The INSERT's step returns false because it produces no row; reset then allows the statement
    // to be bound again and rerun, which gives "a,b".
    ASSERT_TRUE(insert.reset());
  }
  EXPECT_EQ(db.query_one<std::string>("SELECT group_concat(v, ',') FROM t").value(), "a,b");
}

TEST(Db, TransactionRollsBackUnlessCommitted) {
  TempDir tmp;
  Db db = test::open_side_connection(tmp / "x.sqlite");
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER)"));
  {
    // Leaving this block without a commit rolls the insert of 1 back, so only the committed 2
    // counts toward the sum.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t (v) VALUES (1)"));
  }
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t (v) VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT sum(v) FROM t").value(), 2);
}

}  // namespace
}  // namespace velnar
