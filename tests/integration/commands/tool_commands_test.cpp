// The project tool commands through velnar-invoke on a temporary home: Debian's PHP as the home's
// PHP with its php.ini written, the distribution's Composer as Velnar installs it, a stand-in
// WP-CLI, and project rows of each kind.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "components/composer.hpp"
#include "components/php_settings.hpp"
#include "services/php_ini.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/distribution_composer.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A stand-in for WP-CLI (Debian 12 packages none): it prints the arguments it got as JSON.
constexpr const char* kWpCliStandIn =
    "<?php echo json_encode(array_slice($argv, 1), JSON_UNESCAPED_SLASHES | "
    "JSON_UNESCAPED_UNICODE), \"\\n\";\n";

using test::TaskRun;

class ToolCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::debian_servers_present() || !fs::exists("/usr/bin/php8.2")) {
      GTEST_SKIP() << "Debian's PHP is not installed";
    }
    m_state = test::open_test_state(m_dir.path());
    const Paths& paths = m_state->paths;
    if (auto why = test::install_distribution_composer(paths)) GTEST_SKIP() << *why;
    m_php = test::add_debian_php(paths);
    // PhpSettings{} gives the default settings; the write must succeed before any tool is run
    // against this home.
    ASSERT_TRUE(write_php_ini(paths, m_php, PhpSettings{}, host_config_target()));
    // Written where wp_cli_phar_path puts the phar, so the wp tool finds it there; it echoes its
    // arguments for the checks in ArgumentsKindsAndNames.
    test::write_file(wp_cli_phar_path(paths.bin), kWpCliStandIn);
    for (const char* name : {"blog", "app", "site"})
      fs::create_directories(m_dir / "sites" / name / "public");
    m_blog = test::add_project(*m_state, {.name = "blog",
                                          .web_root = m_dir / "sites/blog/public",
                                          .kind = "wordpress",
                                          .db_name = "blog_db"});
    m_app = test::add_project(
        *m_state, {.name = "app", .web_root = m_dir / "sites/app/public", .kind = "laravel"});
    m_site = test::add_project(*m_state, {.name = "site", .web_root = m_dir / "sites/site/public"});
  }

  // All calls go to one velnar-invoke process on the home, and task_runs splits its output into
  // one TaskRun per call, pairing each reply with the output lines sent for it. A count mismatch
  // is reported, but the runs are still returned, so callers assert the size themselves.
  std::vector<TaskRun> invoke(const std::vector<test::InvokeCall>& calls) {
    const auto output = test::run_velnar_invoke(m_state->paths.home, m_dir / "appdata", calls,
                                                {{"COMPOSER_ALLOW_SUPERUSER", "1"}});
    EXPECT_EQ(output.status, 0) << output.stderr_text;
    // The tools' runs send nothing but their output.
    EXPECT_EQ(output.events("velnar:task-output").size(), output.events().size());
    auto runs = test::task_runs(output);
    EXPECT_EQ(runs.size(), calls.size());
    return runs;
  }

  // The task id comes from the tool: tool "wp" gives "t-wp", so calls in one invoke that use the
  // same tool share that id.
  static test::InvokeCall run_command(std::int64_t id, const std::string& tool,
                                      const std::string& line) {
    return {
        "run_project_command",
        test::dump_json(Json{{"id", id}, {"tool", tool}, {"line", line}, {"taskId", "t-" + tool}})};
  }

  fs::path root(const char* name) const { return m_dir / "sites" / name; }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  InstalledComponent m_php;
  std::int64_t m_blog = 0, m_app = 0, m_site = 0;
};

TEST_F(ToolCommands, ComposerRunsWithTheHomesPhpAndOurIniAlone) {
  const auto runs = invoke({run_command(m_site, "composer", "--version")});
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(runs[0].reply.ok) << runs[0].reply.json;
  EXPECT_EQ(runs[0].reply.json, "0");
  // The installed build's launcher, which reads its libraries from its own folder alone.
  const auto composer = composer_php_args(m_state->paths.bin);
  ASSERT_TRUE(composer);
  // The echoed line below puts -d before [1], which points include_path at the build's share/php,
  // followed by [2], the build's bin/composer.
  ASSERT_EQ(composer->size(), 3u);
  ASSERT_EQ(composer_builds(m_state->paths.bin).size(), 1u);
  const std::string build = composer_builds(m_state->paths.bin)[0].dir.string();
  EXPECT_EQ((*composer)[1], "include_path=" + build + "/share/php");
  EXPECT_EQ((*composer)[2], build + "/bin/composer");
  const std::string phar = "-d " + (*composer)[1] + " " + (*composer)[2];
  ASSERT_FALSE(runs[0].lines.empty());
  // The first output line echoes the command as run, with --no-ansi placed after the launcher
  // arguments and before the user's line.
  EXPECT_EQ(runs[0].lines[0], "$ php " + phar + " --no-ansi --version");
  bool version = false;
  for (const std::string& line : runs[0].lines) {
    version = version || line.starts_with("Composer version 2.");
    // Debian's conf.d on top of our php.ini would load modules twice and say so first.
    EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
  }
  EXPECT_TRUE(version) << runs[0].lines.size();

  // The first of the recent events is this run's record: the project name, a middle dot, then the
  // command line as echoed without "$ ".
  const auto events = load_recent_events(*m_state, 5);
  ASSERT_TRUE(events);
  ASSERT_FALSE(events->empty());
  EXPECT_EQ(events->front().code, "command_run");
  EXPECT_EQ(events->front().detail, "site · php " + phar + " --no-ansi --version");
}

TEST_F(ToolCommands, ArgumentsKindsAndNames) {
  // Run 0 tests splitting: the quoted "a b" stays one argument, the double space adds no empty
  // argument, and the no-break space U+00A0 separates c from d.
  const auto runs = invoke({
      run_command(m_blog, "wp", "option get \"a b\"  c\u00A0d"),
      run_command(m_app, "wp", "option get"),
      run_command(m_site, "Composer", "--version"),
      run_command(m_blog, "wp", "option \"get"),
      run_command(999, "wp", ""),
      run_command(m_site, "artisan", "list"),
  });
  ASSERT_EQ(runs.size(), 6u);

  ASSERT_TRUE(runs[0].reply.ok) << runs[0].reply.json;
  EXPECT_EQ(runs[0].reply.json, "0");
  const fs::path blog = root("blog");
  EXPECT_EQ(runs[0].lines,
            (std::vector<std::string>{
                "$ php " + wp_cli_phar_path(m_state->paths.bin).string() +
                    " --path=" + blog.string() + " option get \"a b\" c d",
                test::dump_json(Json{"--path=" + blog.string(), "option", "get", "a b", "c", "d"}),
            }));

  struct Refused {
    std::size_t run;
    std::string code, detail;
  };
  // Each refused call by index: wp on a laravel project, a tool name in the wrong case, an
  // unclosed quote, an unknown project id, and artisan on a project with no kind.
  const std::vector<Refused> refused = {
      {1, "invalid_input",
       "geçersiz istek: bu işlem yalnızca wordpress projelerinde kullanılabilir"},
      {2, "invalid_input", "geçersiz istek: bilinmeyen araç: Composer"},
      {3, "invalid_input", "geçersiz istek: kapanmamış tırnak"},
      {4, "not_found", "bulunamadı: proje #999"},
      {5, "invalid_input", "geçersiz istek: bu işlem yalnızca laravel projelerinde kullanılabilir"},
  };
  for (const Refused& r : refused) {
    const TaskRun& run = runs[r.run];
    EXPECT_FALSE(run.reply.ok) << r.run;
    EXPECT_EQ(run.reply.error_code(), r.code) << r.run;
    EXPECT_EQ(run.reply.error_detail(), r.detail) << r.run;
    EXPECT_TRUE(run.lines.empty()) << r.run;  // refused before anything ran
  }
  // Only the command that ran was recorded.
  const auto events = load_recent_events(*m_state, 10);
  ASSERT_TRUE(events);
  // Only run 0 ran, so exactly one command_run event is among the recent ones.
  EXPECT_EQ(std::count_if(events->begin(), events->end(),
                          [](const Event& e) { return e.code == "command_run"; }),
            1);
}

// Process kinds are compared exactly as written: "Queue" and "queue " are unknown, while
// stop_process accepts "queue" on the laravel project.
TEST_F(ToolCommands, ProcessKindsAreExact) {
  const auto runs = invoke({
      {"start_process", test::dump_json(Json{{"id", m_app}, {"kind", "Queue"}})},
      {"start_process", test::dump_json(Json{{"id", m_app}, {"kind", "queue "}})},
      {"start_process", test::dump_json(Json{{"id", 999}, {"kind", "Queue"}})},
      {"start_process", test::dump_json(Json{{"id", m_site}, {"kind", "queue"}})},
      {"stop_process", test::dump_json(Json{{"id", m_app}, {"kind", "queue"}})},
  });
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].reply.error_detail(), "geçersiz istek: bilinmeyen süreç: Queue");
  EXPECT_EQ(runs[1].reply.error_detail(), "geçersiz istek: bilinmeyen süreç: queue ");
  // The project is looked for before the kind.
  EXPECT_EQ(runs[2].reply.error_detail(), "bulunamadı: proje #999");
  // site has no kind, so queue is refused with the laravel-only message.
  EXPECT_EQ(runs[3].reply.error_detail(),
            "geçersiz istek: bu işlem yalnızca laravel projelerinde kullanılabilir");
  // Stopping what was never started changes nothing.
  EXPECT_TRUE(runs[4].reply.ok);
  EXPECT_EQ(runs[4].reply.json, "null");
}

}  // namespace
}  // namespace velnar
