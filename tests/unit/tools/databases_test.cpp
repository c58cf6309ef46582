// The database screen's rules that need no server: the name rule, reading the client's list
// output, the order of the list, the dump file names, the client programs' search and the backups
// row.
#include "tools/databases.hpp"

#include <gtest/gtest.h>

#include "app/db.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/mariadb_access.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using platform::Target;

constexpr const char* kRuleText =
    "veritabanı adı harf, rakam ve alt çizgi içerebilir (en fazla 64)";

TEST(DatabaseNameRule, LettersDigitsAndUnderscoreUpTo64AndNoSystemSchema) {
  for (const std::string& ok : std::vector<std::string>{
           "a", "_", "Shop_2024", "sys1", "mysql_backup", "information", std::string(64, 'x')}) {
    EXPECT_TRUE(validate_db_name(ok)) << ok;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", std::string(65, 'x'), "shop-2", "my shop", "çay", "a`b",
                                "a;DROP", "a\nb", std::string("a\0b", 3)}) {
    const auto result = validate_db_name(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), AppError::invalid_input(kRuleText)) << bad;
  }
  for (const std::string system :
       {"mysql", "MySQL", "SYS", "Information_Schema", "performance_schema"}) {
    const auto result = validate_db_name(system);
    ASSERT_FALSE(result) << system;
    EXPECT_EQ(result.error(), AppError::invalid_input("'" + system + "' bir sistem veritabanıdır"));
  }
}

TEST(DatabaseList, NamesFromTheFirstOutputWithSizesAndProjects) {
  std::vector<Project> projects(4);
  projects[0].name = "alpha";  // no database
  projects[1].name = "blog";
  projects[1].db_name = "Shop";  // another letter case: not this database
  projects[2].name = "shop";
  projects[2].db_name = "shop";
  projects[3].name = "zshop";  // the same database later in the order
  projects[3].db_name = "shop";
  const std::string databases =
      "information_schema\nMYSQL\r\n  shop \nempty\n\nPerformance_Schema\nsys\nodd\r\nlast";
  const std::string sizes =
      "shop_copy\t1\t1\n"  // a longer name is no match
      "shop\t16384\t1\n"
      "shop\t99\t9\n"   // only the first match counts
      "empty \t5\t5\n"  // the first field is not trimmed
      "odd\t+5\t18446744073709551616\r\n"
      "last\t-1\n";  // a missing count
  const auto list = parse_database_list(databases, sizes, projects);
  const std::vector<DatabaseInfo> expected = {
      {"shop", 16384, 1, "shop"},
      {"empty", 0, 0, std::nullopt},
      {"odd", 5, 0, std::nullopt},
      {"last", 0, 0, std::nullopt},
  };
  EXPECT_EQ(list, expected);
  EXPECT_TRUE(parse_database_list("mysql\nsys\n", "", projects).empty());
}

TEST(DatabaseList, NumbersAreUnsignedDecimalsOrZero) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"0", 0},   {"16384", 16384}, {"+5", 5},  {"18446744073709551615", UINT64_MAX},
      {"", 0},    {"+", 0},         {"-1", 0},  {"18446744073709551616", 0},
      {" 5", 0},  {"5 ", 0},        {"1e3", 0}, {"99999999999999999999", 0},
      {"++5", 0}, {"0x10", 0},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(parse_u64_or_zero(text), value) << text;
}

TEST(DatabaseList, SortsByBytes) {
  std::vector<DatabaseInfo> list;
  for (const char* name : {"shop_2", "shop", "Zeta", "alpha", "Alpha", "_x", "9"})
    list.push_back({name, 0, 0, std::nullopt});
  sort_databases(list);
  std::vector<std::string> names;
  for (const auto& info : list)
    names.push_back(info.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"9", "Alpha", "Zeta", "_x", "alpha", "shop", "shop_2"}));
}

TEST(DumpFiles, ADumpTakesTheFirstFreeNameOfItsStampAndReplacesNothing) {
  EXPECT_EQ(dump_file_name("shop", "20261213-204501", 1), "shop-20261213-204501.sql");
  EXPECT_EQ(dump_file_name("shop", "20261213-204501", 2), "shop-20261213-204501-2.sql");
  EXPECT_EQ(dump_file_name("shop", "0", 3), "shop-0-3.sql");

  test::TempDir dir;
  const std::string stamp = "20261213-204501";
  // Two dumps of this second exist already, the second one's suffix free again in between.
  test::write_file(dir / "shop-20261213-204501.sql", "first");
  test::write_file(dir / "shop-20261213-204501-3.sql", "third");
  const auto place = [&](const std::string& text) {
    test::write_file(dir / ".part", text);
    return place_dump(dir / ".part", dir.path(), "shop", stamp);
  };
  EXPECT_EQ(place("second").value(), dir / "shop-20261213-204501-2.sql");
  EXPECT_EQ(place("fourth").value(), dir / "shop-20261213-204501-4.sql");
  EXPECT_EQ(test::read_file(dir / "shop-20261213-204501.sql"), "first");
  EXPECT_EQ(test::read_file(dir / "shop-20261213-204501-2.sql"), "second");
  EXPECT_EQ(test::read_file(dir / "shop-20261213-204501-3.sql"), "third");
  EXPECT_EQ(test::read_file(dir / "shop-20261213-204501-4.sql"), "fourth");
  EXPECT_FALSE(fs::exists(dir / ".part"));
  // A temporary file that is gone is an error, not a dump.
  EXPECT_EQ(place_dump(dir / ".gone", dir.path(), "shop", stamp).error().code(), "io");
}

TEST(ClientPrograms, PrimaryThenFallbackAsRegularFilesElseNotInstalled) {
  test::TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin / "mariadb.exe");  // a folder is no program
  const auto none = find_client_exe(bin, kSqlClient, Target::Windows);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), AppError::not_installed("mariadb.exe"));

  test::write_file(bin / "mysql.exe", "");
  EXPECT_EQ(find_client_exe(bin, kSqlClient, Target::Windows).value(), bin / "mysql.exe");
  test::write_file(bin / "mariadb-dump.exe", "");
  test::write_file(bin / "mysqldump.exe", "");
  EXPECT_EQ(find_client_exe(bin, kDumpProgram, Target::Windows).value(), bin / "mariadb-dump.exe");

  // On Linux the runtime may hold the server alone: PATH is searched next.
  test::write_file(dir / "path" / "mariadb-dump", "");
  fs::permissions(dir / "path" / "mariadb-dump", fs::perms::owner_all);
  const test::ScopedEnv path("PATH", (dir / "path").string());
  EXPECT_EQ(find_client_exe(bin, kDumpProgram, Target::Linux).value(),
            dir / "path" / "mariadb-dump");
  EXPECT_EQ(find_client_exe(bin, kSqlClient, Target::Linux).error(),
            AppError::not_installed("mariadb"));
}

TEST(MariadbContext, NeedsTheInstalledServerRunningAsOurOwn) {
  test::TempDir dir;
  auto state = test::open_test_state(dir.path());
  EXPECT_EQ(mariadb_context(*state).error(), AppError::not_installed("MariaDB"));
  test::add_stand_in_runtime(state->paths, RuntimeKind::Mariadb, "10.11.19");
  test::set_service_ports(*state, 80, 443, 3306);
  // Nothing of ours listens: no client is started and my.ini is not written.
  EXPECT_EQ(run_sql(*state, "SELECT 1").error(), AppError::not_running("MariaDB"));
  EXPECT_EQ(create_database_blocking(*state, "shop").error(), AppError::not_running("MariaDB"));
  EXPECT_FALSE(fs::exists(state->paths.etc / "mariadb" / "my.ini"));
  // The name rule comes first, and the confirmation before it.
  EXPECT_EQ(create_database_blocking(*state, "a`b").error(), AppError::invalid_input(kRuleText));
  EXPECT_EQ(drop_database_blocking(*state, "mysql", "MySQL").error(),
            AppError::invalid_input("onay için veritabanı adını aynen yazın"));
  EXPECT_EQ(drop_database_blocking(*state, "MySQL", "MySQL").error(),
            AppError::invalid_input("'MySQL' bir sistem veritabanıdır"));
  EXPECT_EQ(drop_database_blocking(*state, "shop", "shop ").error(),
            AppError::invalid_input("onay için veritabanı adını aynen yazın"));
}

TEST(Backups, TheRowLinksAProjectWithExactlyThatDatabaseName) {
  test::TempDir dir;
  auto state = test::open_test_state(dir.path());
  const auto web = dir / "www";
  const auto first = test::add_project(
      *state, {.name = "b_shop", .web_root = web / "b" / "public", .db_name = "shop"});
  test::add_project(*state,
                    {.name = "a_shop", .web_root = web / "a" / "public", .db_name = "shop"});
  test::add_project(*state, {.name = "upper", .web_root = web / "u" / "public", .db_name = "Blog"});
  record_backup(*state, "shop", "/h/backups/db/shop 1.sql", 861);
  record_backup(*state, "blog", "/h/backups/db/blog-1.sql", 0);

  auto db = db_lock(*state);
  ASSERT_TRUE(db);
  const auto rows = (*db)->query_rows(
      "SELECT COALESCE(project_id, 'NULL') || '|' || kind || '|' || path || '|' || size_bytes || "
      "'|' || verified FROM backups ORDER BY id",
      [](const Row& row) { return row.get<std::string>(0); });
  ASSERT_TRUE(rows);
  // Two projects on one database: the first the lookup finds (in table order); a name in
  // another letter case is a different database.
  EXPECT_EQ(*rows, (std::vector<std::string>{
                       std::to_string(first) + "|database|/h/backups/db/shop 1.sql|861|1",
                       "NULL|database|/h/backups/db/blog-1.sql|0|1"}));
  // Each row comes with its event.
  const auto events = (*db)->query_rows(
      "SELECT level || '|' || source || '|' || code || '|' || detail FROM events "
      "WHERE code = 'database_exported' ORDER BY id",
      [](const Row& row) { return row.get<std::string>(0); });
  ASSERT_TRUE(events);
  EXPECT_EQ(*events,
            (std::vector<std::string>{"info|database|database_exported|/h/backups/db/shop 1.sql",
                                      "info|database|database_exported|/h/backups/db/blog-1.sql"}));
}

}  // namespace
}  // namespace velnar
