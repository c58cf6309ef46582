#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/schema.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

// Runs a shell command and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe))
    out += buf;
  ::pclose(pipe);
  return out;
}

// Other programs (the sqlite3 shell here) read the file the program wrote.
TEST(DatabaseFile, SqliteShellReadsTheSchemaVersionAndSeededRows) {
  test::TempDir tmp;
  const Paths paths = test::temp_paths(tmp.path());
  {
    auto db = open_database(paths);
    ASSERT_TRUE(db) << db.error().diagnostic();
  }
  const std::string file = fmt::format("'{}'", paths.db_file.string());
  EXPECT_EQ(run("sqlite3 " + file + " 'pragma user_version'"), "2\n");
  EXPECT_EQ(run("sqlite3 " + file + " 'select id, port, ssl_port from services order by id'"),
            "mariadb|3306|\nnginx|80|443\n");
}

}  // namespace
}  // namespace velnar
