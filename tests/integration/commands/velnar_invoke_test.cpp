/*
 * Tests that run the velnar-invoke program on a home folder and a data folder inside a fresh
 * temporary directory, feeding it a list of (command name, JSON arguments) calls. Each test checks
 * the exit status, the reply line per call, stderr, and sometimes the settings database the run
 * left behind. The fixture's `run` and `setting` share one temporary directory, so `setting` must
 * be called after `run` to see what the run wrote.
 */
#include "tests/support/velnar_invoke.hpp"

#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

class VelnarInvokeTest : public ::testing::Test {
 protected:
  test::InvokeOutput run(const std::vector<test::InvokeCall>& calls) {
    return test::run_velnar_invoke(m_tmp / "home", m_tmp / "appdata", calls);
  }
  std::optional<std::string> setting(std::string_view key) {
    // Reads the database file under the same temporary directory that `run` used as the data
    // folder, through a separate connection opened after the program has exited.
    auto db = test::open_side_connection(test::temp_paths(m_tmp.path()).db_file);
    return query_setting(db, key).value();
  }

  test::TempDir m_tmp;
};

TEST_F(VelnarInvokeTest, AnArgumentErrorIsTheReply) {
  // 2.5 sent for a field that expects a u32 is refused for that one call only, so the run as a
  // whole still exits with 0.
  auto out = run({{"recent_events", R"({"limit":2.5})"}});
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0].name, "recent_events");
  EXPECT_FALSE(out.lines[0].ok);
  EXPECT_EQ(out.lines[0].text(),
            "invalid args `limit` for command `recent_events`: invalid type: floating point "
            "`2.5`, expected u32");
}

TEST_F(VelnarInvokeTest, CommandsRunInTurnOnTheFoldersGiven) {
  // All four calls share one database in one run. The first dismissal succeeds, and the same id
  // with different case is then refused. The unknown command gets its own reply instead of ending
  // the run.
  auto out = run({{"dismiss_notice", R"({"id":"background"})"},
                  {"recent_events", "{}"},
                  {"dismiss_notice", R"({"id":"Background"})"},
                  {"no_such_command", "{}"}});
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  const auto replies = out.replies();
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].json, "null");
  EXPECT_TRUE(replies[1].ok);
  EXPECT_EQ(replies[1].json, "[]");  // a fresh database has no events
  EXPECT_EQ(replies[2].error_code(), "invalid_input");
  EXPECT_EQ(replies[2].error_detail(), "geçersiz istek: bilinmeyen bildirim: Background");
  EXPECT_EQ(replies[3].text(), "Command no_such_command not found");
  EXPECT_TRUE(out.events().empty());

  // The database in the data folder was created, migrated and written.
  EXPECT_EQ(setting(settings_key::kNoticeBackgroundDismissed), "1");
}

TEST_F(VelnarInvokeTest, UsageErrorsRunNothing) {
  // These are an empty call list, malformed JSON, and a valid call followed by a malformed one.
  // The final check that the setting is still unset shows the valid `dismiss_notice` never ran, so
  // all arguments are parsed before any command runs.
  for (const auto& calls : std::vector<std::vector<test::InvokeCall>>{
           {},
           {{"recent_events", "{"}},
           {{"dismiss_notice", R"({"id":"background"})"}, {"recent_events", "not json"}}}) {
    auto out = run(calls);
    EXPECT_EQ(out.status, 2);
    EXPECT_TRUE(out.lines.empty());
  }
  EXPECT_EQ(setting(settings_key::kNoticeBackgroundDismissed), std::nullopt);
}

// Hostile arguments: each call gets one clear refusal, the program survives (under the sanitizers
// too), and what is quoted back or stored stays short.
TEST_F(VelnarInvokeTest, HostileArgumentsAreRefusedAndQuotedShort) {
  // This gives 10,000 levels of nesting, far past the 64-level limit quoted in the refusal.
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  const std::string megabyte(1 << 20, 'k');
  auto out = run({{"recent_events", deep},
                  {"set_php_settings", R"({"settings":)" + deep + "}"},
                  {"set_php_settings", R"({"settings":{"timezone":"UTC","timezone":"UTC"}})"},
                  {"remove_runtime", R"({"kind":")" + megabyte + R"(","version":"8.3.1"})"},
                  {"install_package", R"({"kind":")" + megabyte + R"(","version":"1"})"},
                  {"dismiss_notice", R"({"id":")" + megabyte + R"("})"},
                  // A command name travels on the command line, which takes 128 KiB at most.
                  {std::string(100'000, 'k'), "{}"},
                  {"recent_events", "{}"}});
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  const auto replies = out.replies();
  ASSERT_EQ(replies.size(), 8u);
  // The last call is left out of this loop because it is the control read of the event log, which
  // should succeed.
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
    EXPECT_FALSE(replies[i].ok) << i;
    EXPECT_LT(replies[i].json.size(), 600u) << replies[i].json.substr(0, 600);
  }
  const std::string nested = "the arguments are not JSON: nested deeper than 64 levels";
  EXPECT_EQ(replies[0].text(), nested);
  EXPECT_EQ(replies[1].text(), nested);
  EXPECT_EQ(replies[2].text(),
            "invalid args `settings` for command `set_php_settings`: duplicate field `timezone`");
  // An overlong value is quoted back as its first 200 characters followed by an ellipsis, whether
  // it was a kind, a notice id or a command name.
  const std::string clipped = std::string(200, 'k') + "\u2026";
  EXPECT_EQ(replies[3].error_code(), "invalid_input");
  EXPECT_EQ(replies[3].error_detail(), "geçersiz istek: bilinmeyen tür: " + clipped);
  EXPECT_TRUE(
      replies[4].text().starts_with("invalid args `kind` for command `install_package`: "
                                    "unknown variant `" +
                                    clipped + "`"))
      << replies[4].json;
  EXPECT_EQ(replies[5].error_detail(), "geçersiz istek: bilinmeyen bildirim: " + clipped);
  EXPECT_EQ(replies[6].text(), "Command " + clipped + " not found");
  // Nothing of it reached the event log.
  EXPECT_TRUE(replies[7].ok);
  EXPECT_EQ(replies[7].json, "[]");
}

TEST_F(VelnarInvokeTest, AnUnusableDataFolderEndsBeforeAnyCommand) {
  // A plain file at the data folder's path makes the folder unusable. The program exits with 1 and
  // writes no reply lines.
  test::write_file(m_tmp / "appdata", "a file where the folder should be");
  auto out = run({{"recent_events", "{}"}});
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.lines.empty());
  EXPECT_NE(out.stderr_text.find("dosya sistemi hatası"), std::string::npos) << out.stderr_text;
}

}  // namespace
}  // namespace velnar
