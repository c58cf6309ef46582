// The SQL file dialog and the dump folder through the production table, as the interface calls
// them, with the fake shell as the desktop.

#include "commands/database_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/dispatcher.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory and a fake shell whose app manages an AppState opened
// there, so the commands run against real state away from the user's home.
class DatabaseCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state has to be managed before any command runs, and the invoke handler is set
    // afterwards so the first call already finds it.
    m_shell->app().manage(std::shared_ptr<AppState>(test::open_test_state(m_tmp.path())));
    m_shell->set_invoke_handler(invoke_handler);
  }

  // Sends one command through the fake shell and requires it to be handled and answered; if no
  // reply arrived it returns a default-constructed reply so the checks that follow fail instead of
  // reading nothing.
  platform::InvokeReply call(const std::string& command, const std::string& args = "{}") {
    auto pending = m_shell->invoke(command, args);
    EXPECT_TRUE(pending->handled()) << command;
    EXPECT_TRUE(pending->wait()) << command;
    return pending->reply().value_or(platform::InvokeReply{});
  }

  test::TempDir m_tmp;
  std::shared_ptr<test::FakeShell> m_shell = test::FakeShell::create();
};

TEST_F(DatabaseCommands, PickSqlFileOffersSqlFilesAndAnswersTheChoiceOrNull) {
  // The space in the chosen name has to survive unchanged into the JSON string reply.
  m_shell->answer_dialogs(fs::path("/home/u/dumps/shop 1.sql"));
  const auto chosen = call("pick_sql_file");
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.json, R"("/home/u/dumps/shop 1.sql")");

  // std::nullopt plays a cancelled dialog, which the command answers with JSON null and ok set,
  // not with an error.
  m_shell->answer_dialogs(std::nullopt);
  const auto cancelled = call("pick_sql_file");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");

  const auto dialogs = m_shell->dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  // Both calls must have shown a file dialog, not a folder picker, with exactly one filter for the
  // sql extension.
  for (const auto& dialog : dialogs) {
    EXPECT_FALSE(dialog.folder);
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "SQL");
    EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"sql"});
  }
}

TEST_F(DatabaseCommands, OpenBackupsMakesThePrivateFolderAndReportsTheOpenerFailing) {
  const fs::path folder = m_tmp / "home" / "backups" / "db";
  // A folder left open to others becomes private.
  fs::create_directories(folder);
  // perms::all gives the folder mode 0777, so the 0700 check below shows the command tightens a
  // folder that already exists, not only one it creates.
  fs::permissions(folder, fs::perms::all);
  const auto opened = call("open_backups");
  EXPECT_TRUE(opened.ok) << opened.json;
  EXPECT_EQ(m_shell->opened(), std::vector<std::string>{folder.string()});
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so those must be clear as well as
  // the group and other bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // When the opener fails, the reply is an internal error whose detail is the shell's message
  // after the fixed prefix.
  m_shell->fail_opener("no file manager");
  const auto failed = call("open_backups");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"({"code":"internal","detail":"iç hata: no file manager"})");
}

}  // namespace
}  // namespace velnar
