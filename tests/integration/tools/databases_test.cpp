// The database commands against a real MariaDB: Debian's mariadbd copied into a temporary home and
// started through service_action, Debian's client and dump program copied into the runtime's bin,
// every command run through velnar-invoke (a fresh core each time) with a PATH that holds neither.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "app/events.hpp"
#include "services/mariadb.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// Multi-byte UTF-8 text is stored in a row so that export and import can be checked to carry the
// bytes unchanged.
constexpr const char* kTurkish = "Çağrı Işık — ğüşiöç İ ı";

// Produces upper-case hex, two digits per byte, high nibble first, in the same form as SQL's
// HEX(). For example, the bytes 0xC3 0x87 ("Ç") give "C387".
std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // The cast to unsigned char keeps bytes of 0x80 and above from becoming negative before the
    // shift and mask. The shift yields 0–15 as an index into kDigits.
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// "{name}-" eight digits "-" six digits ".sql".
bool dated_dump_name(std::string_view file, std::string_view name) {
  // Matches names like "shop-12345678-123456.sql". The prefix ends in '-' and ".sql" holds no '-',
  // so the two cannot overlap, and the substring length below never goes negative.
  const std::string prefix = std::string(name) + "-";
  if (!file.starts_with(prefix) || !file.ends_with(".sql")) return false;
  const std::string_view stamp = file.substr(prefix.size(), file.size() - prefix.size() - 4);
  // The stamp must be exactly 15 characters: 8 digits, '-' at index 8, then 6 digits.
  if (stamp.size() != 15 || stamp[8] != '-') return false;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return false;
  }
  return true;
}

// Returns only the permission bits, including setuid, setgid and sticky. When stat fails it
// returns 0, so a missing path never equals 0700 or 0600.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The error_code overload makes a missing folder give an empty set instead of throwing.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.insert(entry.path().filename().string());
  return names;
}

// Each test gets a temporary home with app state, a Debian MariaDB added as an installed
// component, and Debian's client and dump program copied into that component's bin. It also gets
// an empty folder to use as PATH and fresh loopback ports.
class Databases : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped, not failed, where the Debian packages are absent. A skip leaves m_state null, which
    // TearDown checks.
    if (!test::debian_servers_present() || !fs::exists("/usr/bin/mariadb-dump")) {
      GTEST_SKIP() << "Debian's MariaDB server and client are not installed";
    }
    m_state = test::open_test_state(m_dir.path());
    const InstalledComponent mariadb = test::add_debian_mariadb(paths());
    m_bin = mariadb.dir / "bin";
    test::copy_program("/usr/bin/mariadb", m_bin);
    test::copy_program("/usr/bin/mariadb-dump", m_bin);
    fs::create_directories(m_dir / "empty-path");
    // The database port is kept for direct connections and port waits. It is passed as the third
    // port to set_service_ports.
    m_db = test::free_port();
    test::set_service_ports(state(), test::free_port(), test::free_port(), m_db);
  }

  void TearDown() override {
    if (!m_state) return;
    // The server started through service_action belongs to no object here, so it is stopped by its
    // program name.
    kill_image(state(), "mariadbd");
  }

  AppState& state() { return *m_state; }
  const Paths& paths() { return m_state->paths; }

  // The calls through one fresh core; the clients only from the runtime's bin.
  test::InvokeOutput invoke(const std::vector<test::InvokeCall>& calls, bool own_path = true) {
    // With own_path, PATH is the empty folder, so the clients can only come from the runtime's
    // bin. The service_action calls pass false and keep the inherited PATH.
    std::vector<std::pair<std::string, std::string>> env;
    if (own_path) env.emplace_back("PATH", (m_dir / "empty-path").string());
    auto out = test::run_velnar_invoke(m_dir / "home", m_dir / "appdata", calls, env);
    // A nonzero exit is recorded, but the output is still returned so the caller's own checks run.
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    return out;
  }
  // Runs one command in its own core. Anything other than exactly one reply records a failure and
  // yields a default InvokeLine so the test continues.
  test::InvokeLine one(const std::string& command, const std::string& args = "{}") {
    const auto replies = invoke({{command, args}}).replies();
    if (replies.size() != 1) {
      ADD_FAILURE() << command << ": no reply";
      return {};
    }
    return replies[0];
  }

  // SQL through Debian's own client with our my.ini: what the system does not do itself.
  std::string sql(const std::string& text) {
    // -N drops column names and -B gives batch output, so a single value comes back as the value
    // plus a newline, e.g. "shop_bad\n".
    const auto result = test::run(
        {"/usr/bin/mariadb", defaults_file_arg(my_ini_path(paths().etc)), "-N", "-B", "-e", text});
    EXPECT_EQ(result.code, 0) << text << ": " << result.output;
    return result.output;
  }

  // Reads at most 200 events. last_event_id treats front() as the newest, so walking in reverse
  // lists the events since `after` oldest first. Each line is "level source code detail", e.g.
  // "info database database_created shop".
  std::vector<std::string> events_since(std::int64_t after) {
    std::vector<std::string> lines;
    const auto all = load_recent_events(state(), 200);
    if (!all) return {"<unreadable>"};
    for (auto it = all->rbegin(); it != all->rend(); ++it) {
      if (it->id > after) {
        lines.push_back(it->level + " " + it->source + " " + it->code + " " +
                        it->detail.value_or(""));
      }
    }
    return lines;
  }
  // Returns 0 when there are no events or they cannot be read, so events_since then takes every
  // event.
  std::int64_t last_event_id() {
    const auto all = load_recent_events(state(), 1);
    return all && !all->empty() ? all->front().id : 0;
  }

  // Each backups row becomes "project|kind|path|size|verified", with a NULL project spelled
  // "NULL", in id order. A lock or query failure yields a marker that makes any comparison fail.
  std::vector<std::string> backup_rows() {
    auto db = db_lock(state());
    if (!db) return {"<locked>"};
    const auto rows = (*db)->query_rows(
        "SELECT COALESCE(project_id, 'NULL') || '|' || kind || '|' || path || '|' || "
        "size_bytes || '|' || verified FROM backups ORDER BY id",
        [](const Row& row) { return row.get<std::string>(0); });
    return rows.value_or(std::vector<std::string>{"<unreadable>"});
  }

  // The folder where export_database is expected to write dumps.
  fs::path dumps() { return paths().home / "backups" / "db"; }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  fs::path m_bin;
  std::uint16_t m_db = 0;
};

// The server answers any local account as root without a password and runs as the user: as
// another account, SQL may read and write files only in the server's own folder, never put a page
// into a served project or read the user's files.
TEST_F(Databases, AnotherAccountReadsAndWritesFilesOnlyInTheServersFolder) {
  // Switching to uid and gid 65534 with setpriv needs root.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "running the client as another account needs root and setpriv";
  }
  ASSERT_TRUE(invoke({{"service_action", R"({"target":"mariadb","action":"start"})"}}, false)
                  .replies()
                  .at(0)
                  .ok);
  const fs::path project = m_dir / "www" / "shop" / "public";
  fs::create_directories(project);
  test::write_file(m_dir / "secret.txt", "secret");
  const auto as_nobody = [&](const std::string& text) {
    return test::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                      "/usr/bin/mariadb", "--no-defaults", "-h", "127.0.0.1", "-P",
                      std::to_string(m_db), "-u", "root", "-N", "-B", "-e", text});
  };

  const auto page =
      as_nobody("SELECT '<?php echo 1;' INTO OUTFILE '" + (project / "x.php").string() + "'");
  EXPECT_NE(page.code, 0);
  // The write into the project must be refused with error 1290 and leave no file.
  EXPECT_NE(page.output.find("ERROR 1290"), std::string::npos) << page.output;
  EXPECT_FALSE(fs::exists(project / "x.php"));
  const auto read = as_nobody("SELECT LOAD_FILE('" + (m_dir / "secret.txt").string() + "')");
  // The client prints the NULL from LOAD_FILE as "NULL".
  EXPECT_EQ(read.output, "NULL\n");

  // The files folder under the server's data folder is the one place where the account's reads and
  // writes succeed.
  const fs::path files = mariadb_files_dir(mariadb_data_dir(paths()));
  const auto kept = as_nobody("SELECT 'row' INTO OUTFILE '" + (files / "out.txt").string() + "'");
  EXPECT_EQ(kept.code, 0) << kept.output;
  EXPECT_EQ(test::read_file(files / "out.txt"), "row\n");
  EXPECT_EQ(as_nobody("SELECT LOAD_FILE('" + (files / "out.txt").string() + "')").output,
            "row\\n\n");  // the client's batch form of "row\n"
}

// The blocks run in order against one server and build on each other: databases created first are
// listed, exported, imported, dropped and finally looked for with no server of ours.
TEST_F(Databases, CreateListExportImportAndDropOnARealServer) {
  ASSERT_TRUE(invoke({{"service_action", R"({"target":"mariadb","action":"start"})"}}, false)
                  .replies()
                  .at(0)
                  .ok);
  // The returned project id is part of each expected backups row. The db_name "shop" is what makes
  // the list show "project":"shop".
  const auto project = test::add_project(
      state(), {.name = "shop", .web_root = m_dir / "www" / "shop" / "public", .db_name = "shop"});

  {
    SCOPED_TRACE("create, and the names that are refused");
    const auto mark = last_event_id();
    // All six creates go through one invoke. The repeated "shop" is accepted, so the first three
    // replies succeed.
    const auto out = invoke({{"create_database", R"({"name":"shop"})"},
                             {"create_database", R"({"name":"shop"})"},
                             {"create_database", R"({"name":"empty"})"},
                             {"create_database", R"({"name":"Bad-Name"})"},
                             {"create_database", R"({"name":"MySQL"})"},
                             {"create_database", R"({"name":"x` CHARACTER SET latin1; -- "})"}});
    const auto replies = out.replies();
    ASSERT_EQ(replies.size(), 6u);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(replies[i].ok) << replies[i].json;
    EXPECT_EQ(replies[3].error_detail(),
              "geçersiz istek: veritabanı adı harf, rakam ve alt çizgi içerebilir (en fazla 64)");
    EXPECT_EQ(replies[4].error_detail(), "geçersiz istek: 'MySQL' bir sistem veritabanıdır");
    // The backtick name is checked only by error code, as invalid input.
    EXPECT_EQ(replies[5].error_code(), "invalid_input");
    // Only accepted creates log events, so the repeated "shop" gives two lines.
    EXPECT_EQ(events_since(mark),
              (std::vector<std::string>{"info database database_created shop",
                                        "info database database_created shop",
                                        "info database database_created empty"}));
  }

  // Tables and rows go in through Debian's client with the runtime's my.ini, since no command adds
  // them.
  sql("CREATE TABLE shop.products (id INT PRIMARY KEY, name VARCHAR(100)) ENGINE=InnoDB;"
      "INSERT INTO shop.products VALUES (1, '" +
      std::string(kTurkish) + "')");
  {
    SCOPED_TRACE("the list");
    // Computed with the same information_schema sum, so the listed sizeBytes must match exactly.
    // substr drops the trailing newline.
    const std::string size =
        sql("SELECT SUM(data_length + index_length) FROM information_schema.tables WHERE "
            "table_schema = 'shop'");
    const auto listed = one("list_databases");
    ASSERT_TRUE(listed.ok) << listed.json;
    // MariaDB's install program leaves an empty "test" database; the system schemas are hidden.
    EXPECT_EQ(listed.json, R"([{"name":"empty","sizeBytes":0,"tables":0,"project":null},)"
                           R"({"name":"shop","sizeBytes":)" +
                               size.substr(0, size.find('\n')) +
                               R"(,"tables":1,"project":"shop"},)"
                               R"({"name":"test","sizeBytes":0,"tables":0,"project":null}])");
  }

  fs::path first_dump;
  {
    SCOPED_TRACE("export");
    const auto mark = last_event_id();
    const auto exported = one("export_database", R"({"name":"shop"})");
    ASSERT_TRUE(exported.ok) << exported.json;
    first_dump = exported.text();
    EXPECT_EQ(first_dump.parent_path(), dumps());
    EXPECT_TRUE(dated_dump_name(first_dump.filename().string(), "shop")) << first_dump;
    EXPECT_EQ(mode_of(dumps()), 0700u);
    EXPECT_EQ(mode_of(first_dump), 0600u);
    const std::string dump = test::read_file(first_dump);
    EXPECT_NE(dump.find(kTurkish), std::string::npos);
    // Searching from size() - 2 skips the dump's final newline, so rfind finds the newline before
    // the last line.
    const auto last_line = dump.substr(dump.rfind('\n', dump.size() - 2) + 1);
    EXPECT_TRUE(last_line.starts_with("-- Dump completed on ")) << last_line;
    EXPECT_EQ(events_since(mark),
              (std::vector<std::string>{"info database database_exported " + first_dump.string()}));

    // A second dump right after, with more in it: its own file and its own row.
    sql("INSERT INTO shop.products VALUES (2, 'ikinci')");
    const auto again = one("export_database", R"({"name":"shop"})");
    ASSERT_TRUE(again.ok) << again.json;
    const fs::path second_dump = again.text();
    EXPECT_NE(second_dump, first_dump);
    // The second export leaves the first file byte for byte unchanged.
    EXPECT_EQ(test::read_file(first_dump), dump);
    EXPECT_EQ(files_in(dumps()), (std::set<std::string>{first_dump.filename().string(),
                                                        second_dump.filename().string()}));
    // Builds the expected backups row for a dump: project id, kind "database", the file's path,
    // its size on disk and verified 1.
    const auto row = [&](const fs::path& file) {
      return std::to_string(project) + "|database|" + file.string() + "|" +
             std::to_string(fs::file_size(file)) + "|1";
    };
    EXPECT_EQ(backup_rows(), (std::vector<std::string>{row(first_dump), row(second_dump)}));
    // Differing sizes show that the second dump includes row 2.
    EXPECT_NE(fs::file_size(first_dump), fs::file_size(second_dump));
  }

  {
    SCOPED_TRACE("import");
    const auto mark = last_event_id();
    const auto imported =
        one("import_database", R"({"name":"shop_copy","file":")" + first_dump.string() + R"("})");
    ASSERT_TRUE(imported.ok) << imported.json;
    // Comparing HEX output checks the stored bytes rather than how the client prints them.
    EXPECT_EQ(sql("SELECT HEX(name) FROM shop_copy.products"), hex_of(kTurkish) + "\n");
    EXPECT_EQ(events_since(mark),
              (std::vector<std::string>{"info database database_imported shop_copy \u2190 " +
                                        first_dump.string()}));

    const fs::path bad = m_dir / "bad dump.sql";
    // Only the middle statement is invalid. The table created before it stays, and the one after
    // it is never made.
    test::write_file(bad,
                     "CREATE TABLE before_error (id INT);\nTHIS IS NOT SQL;\nCREATE TABLE "
                     "after_error (id INT);\n");
    const auto failed =
        one("import_database", R"({"name":"shop_bad","file":")" + bad.string() + R"("})");
    EXPECT_EQ(failed.error_code(), "command_failed");
    // The failure detail starts with the command as run and carries the server's error 1064.
    EXPECT_TRUE(failed.error_detail().starts_with("mariadb shop_bad < " + bad.string()))
        << failed.error_detail();
    EXPECT_NE(failed.error_detail().find("ERROR 1064"), std::string::npos) << failed.error_detail();
    EXPECT_EQ(sql("SHOW TABLES FROM shop_bad"), "before_error\n");

    // The client's own commands cannot run programs or touch files.
    const fs::path escape = m_dir / "escape.sql";
    const fs::path touched = m_dir / "x";
    // "\!" asks the mariadb client to run a shell command. The import must fail naming the
    // sandbox, and the file must not appear.
    test::write_file(escape, "CREATE TABLE t (id INT);\n\\! touch " + touched.string() + "\n");
    const auto refused =
        one("import_database", R"({"name":"shop_escape","file":")" + escape.string() + R"("})");
    EXPECT_EQ(refused.error_code(), "command_failed");
    EXPECT_NE(refused.error_detail().find("sandbox"), std::string::npos) << refused.error_detail();
    EXPECT_FALSE(fs::exists(touched));

    const auto missing = one("import_database", R"({"name":"shop_missing","file":")" +
                                                    (m_dir / "nope.sql").string() + R"("})");
    // A missing file gives not_found with its path, and no database is created.
    EXPECT_EQ(missing.error_code(), "not_found");
    EXPECT_EQ(missing.error_detail(), "bulunamadı: " + (m_dir / "nope.sql").string());
    EXPECT_EQ(sql("SHOW DATABASES LIKE 'shop_missing'"), "");

    // A failed dump leaves nothing behind and writes no row.
    const auto before = files_in(dumps());
    const auto rows = backup_rows();
    // A dump of a database that does not exist fails without adding a file to the dump folder or a
    // backups row.
    const auto no_dump = one("export_database", R"({"name":"no_such_db"})");
    EXPECT_EQ(no_dump.error_code(), "command_failed");
    EXPECT_EQ(files_in(dumps()), before);
    EXPECT_EQ(backup_rows(), rows);
  }

  {
    SCOPED_TRACE("drop");
    const auto mark = last_event_id();
    // The confirmation must match the name exactly, case included, so "Shop_bad" is refused and
    // the database stays.
    const auto refused = one("drop_database", R"({"name":"shop_bad","confirm":"Shop_bad"})");
    EXPECT_EQ(refused.error_detail(), "geçersiz istek: onay için veritabanı adını aynen yazın");
    EXPECT_EQ(sql("SHOW DATABASES LIKE 'shop_bad'"), "shop_bad\n");
    const auto dropped = one("drop_database", R"({"name":"shop_bad","confirm":"shop_bad"})");
    EXPECT_TRUE(dropped.ok) << dropped.json;
    EXPECT_EQ(sql("SHOW DATABASES LIKE 'shop_bad'"), "");
    // Drops are logged at warn level.
    EXPECT_EQ(events_since(mark),
              (std::vector<std::string>{"warn database database_dropped shop_bad"}));
  }

  {
    SCOPED_TRACE("the client programs");
    // A client named mysql is still found. With neither name in bin, list_databases reports
    // not_installed.
    fs::rename(m_bin / "mariadb", m_bin / "mysql");
    const auto with_mysql = one("create_database", R"({"name":"via_mysql"})");
    EXPECT_TRUE(with_mysql.ok) << with_mysql.json;
    EXPECT_EQ(sql("SHOW DATABASES LIKE 'via_mysql'"), "via_mysql\n");
    fs::remove(m_bin / "mysql");
    const auto none = one("list_databases");
    EXPECT_EQ(none.error_code(), "not_installed");
    EXPECT_EQ(none.error_detail(), "mariadb kurulu değil");
  }

  {
    SCOPED_TRACE("the dump folder");
    const auto out = invoke({{"open_backups", "{}"}});
    // opened() holds what was handed to the desktop's opener.
    EXPECT_EQ(out.opened(), std::vector<std::string>{dumps().string()});
  }

  {
    SCOPED_TRACE("no server of ours");
    ASSERT_TRUE(invoke({{"service_action", R"({"target":"mariadb","action":"stop"})"}}, false)
                    .replies()
                    .at(0)
                    .ok);
    // The client is put back so the next failure comes from the server, not the client.
    test::copy_program("/usr/bin/mariadb", m_bin);
    EXPECT_EQ(one("list_databases").error_detail(), "MariaDB çalışmıyor");

    // Debian's server from its own place on our port is another installation's.
    test::Server foreign({"/usr/sbin/mariadbd", defaults_file_arg(my_ini_path(paths().etc))}, {});
    ASSERT_TRUE(test::wait_listening(m_db, foreign));
    const auto other = one("create_database", R"({"name":"elsewhere"})");
    EXPECT_EQ(other.error_code(), "not_running");
  }
}

}  // namespace
}  // namespace velnar
