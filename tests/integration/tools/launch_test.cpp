// Terminals and editors with fake programs on PATH that record how they were started.
#include "tools/launch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "app/settings.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// How a fake program was started.
struct Record {
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;
};

class Launchers : public ::testing::Test {
 protected:
  // A program that writes its arguments, folder and environment to <records>/<name> and exits.
  fs::path add_fake(const fs::path& folder, const std::string& name) {
    const fs::path program = folder / name;
    test::write_file(program,
                     "#!/bin/sh\n"
                     "out='" +
                         (m_records / name).string() +
                         "'\n"
                         "{ for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
                         "  printf 'cwd:%s\\n' \"$(pwd)\"\n"
                         "  /usr/bin/env | /usr/bin/sed 's/^/env:/'\n"
                         "} > \"$out.tmp\" && /usr/bin/mv \"$out.tmp\" \"$out\"\n");
    ::chmod(program.c_str(), 0755);
    return program;
  }

  Record wait_for_record(const std::string& name) {
    const fs::path file = m_records / name;
    EXPECT_TRUE(test::eventually([&] { return fs::exists(file); })) << name;
    Record record;
    if (!fs::exists(file)) return record;
    std::istringstream lines(test::read_file(file));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("arg:")) record.args.push_back(line.substr(4));
      if (line.starts_with("cwd:")) record.cwd = line.substr(4);
      if (line.starts_with("env:")) {
        const auto eq = line.find('=');
        record.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
      }
    }
    fs::remove(file);
    return record;
  }

  test::TempDir m_dir;
  fs::path m_records = m_dir / "records";
  fs::path m_bin = m_dir / "fake-bin";
  void SetUp() override {
    fs::create_directories(m_records);
    fs::create_directories(m_bin);
  }
};

TEST_F(Launchers, GlobalTerminalOpensInWwwWithTheToolEnvironment) {
  auto state = test::open_test_state(m_dir / "v");
  const Paths paths = state->paths;
  const InstalledComponent php = test::add_stand_in_runtime(paths, RuntimeKind::Php, "8.3.14");
  const InstalledComponent node = test::add_stand_in_runtime(paths, RuntimeKind::Node, "20.11.0");
  state.reset();
  add_fake(m_bin, "x-terminal-emulator");

  const auto output =
      test::run_velnar_invoke(paths.home, paths.app_data, {{"open_global_terminal", "{}"}},
                              {{"PATH", m_bin.string()}, {"TERMINAL", ""}});
  ASSERT_EQ(output.replies().size(), 1u) << output.stderr_text;
  EXPECT_TRUE(output.replies()[0].ok) << output.replies()[0].json;

  const Record record = wait_for_record("x-terminal-emulator");
  EXPECT_EQ(record.args, (std::vector<std::string>{"-T", "Velnar - Velnar"}));
  EXPECT_EQ(record.cwd, (paths.home / "www").string());
  EXPECT_EQ(record.env.at("PATH"), (paths.bin / "shims").string() + ":" + php.dir.string() + ":" +
                                       node.dir.string() + ":" + m_bin.string());
  EXPECT_EQ(record.env.at("PHPRC"), (paths.etc / "php" / "8.3.14").string());
  EXPECT_EQ(record.env.at("PHP_INI_SCAN_DIR"), "");
  EXPECT_EQ(record.env.at("COMPOSER_HOME"), (paths.data / "composer").string());
  // The shims were written first.
  EXPECT_TRUE(fs::exists(paths.bin / "shims" / "composer"));
}

// open_project through the real dispatcher: the terminal gets the project's pinned PHP and Node
// when they are usable builds, else the active PHP and the first (newest) Node; the editor opens
// the project folder with the program's own environment (a terminal is what carries the tools).
TEST_F(Launchers, ProjectTerminalCarriesItsPinnedRuntimesOrTheFallbacks) {
  auto state = test::open_test_state(m_dir / "v");
  const Paths paths = state->paths;
  std::map<std::string, InstalledComponent> runtime;
  for (const char* version : {"8.3.14", "8.3.9", "8.2.30", "7.4.33"})
    runtime[version] = test::add_stand_in_runtime(paths, RuntimeKind::Php, version);
  for (const char* version : {"22.1.0", "20.11.0"})
    runtime[version] = test::add_stand_in_runtime(paths, RuntimeKind::Node, version);
  set_setting(*state, settings_key::kPhpActive, "8.2.30");
  add_fake(m_bin, "x-terminal-emulator");
  add_fake(m_bin, "pelmo");

  struct Case {
    std::string what;
    std::optional<std::string> php;   // pinned
    std::optional<std::string> node;  // pinned
    std::string php_used;
    std::string node_used;
  };
  const std::vector<Case> cases = {
      {"both pinned and installed", "8.3.14", "20.11.0", "8.3.14", "20.11.0"},
      {"nothing pinned", std::nullopt, std::nullopt, "8.2.30", "22.1.0"},
      {"a PHP since removed and a Node never installed", "8.1.2", "18.0.0", "8.2.30", "22.1.0"},
      // Only the newest build of a minor version is usable, and no build before PHP 8.
      {"an older build of a minor version", "8.3.9", std::nullopt, "8.2.30", "22.1.0"},
      {"an unsupported PHP", "7.4.33", std::nullopt, "8.2.30", "22.1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = m_dir / "sites" / c.what;
    fs::create_directories(root);
    // The project's own files ask for another Node: the terminal does not read them.
    test::write_file(root / ".nvmrc", "20\n");
    const std::int64_t id =
        test::add_project(*state, {.name = fmt::format("p{}", &c - cases.data()),
                                   .web_root = root / "public",
                                   .php_version = c.php,
                                   .node_version = c.node});

    for (const char* target : {"terminal", "editor"}) {
      const auto output = test::run_velnar_invoke(
          paths.home, paths.app_data,
          {{"open_project", fmt::format(R"({{"id":{},"target":"{}"}})", id, target)}},
          {{"PATH", m_bin.string()}, {"TERMINAL", ""}});
      ASSERT_EQ(output.replies().size(), 1u) << output.stderr_text;
      EXPECT_EQ(output.replies()[0].json, "null") << target;
    }
    Record terminal = wait_for_record("x-terminal-emulator");
    EXPECT_EQ(terminal.cwd, root.string());
    const InstalledComponent& php = runtime.at(c.php_used);
    const InstalledComponent& node = runtime.at(c.node_used);
    EXPECT_EQ(terminal.env["PATH"], (paths.bin / "shims").string() + ":" + php.dir.string() + ":" +
                                        node.dir.string() + ":" + m_bin.string());
    EXPECT_EQ(terminal.env["PHPRC"], (paths.etc / "php" / c.php_used).string());

    Record editor = wait_for_record("pelmo");
    EXPECT_EQ(editor.args, (std::vector<std::string>{root.string()}));
    EXPECT_EQ(editor.env["PATH"], m_bin.string());
    EXPECT_EQ(editor.env.count("PHPRC"), 0u);
  }

  // With no PHP and no Node at all the terminal still opens, with neither on its path.
  fs::remove_all(paths.bin / "php");
  fs::remove_all(paths.bin / "node");
  const std::int64_t bare = test::add_project(
      *state,
      {.name = "bare", .web_root = m_dir / "sites" / "bare" / "public", .php_version = "8.3.14"});
  fs::create_directories(m_dir / "sites" / "bare");
  const auto output = test::run_velnar_invoke(
      paths.home, paths.app_data,
      {{"open_project", fmt::format(R"({{"id":{},"target":"terminal"}})", bare)}},
      {{"PATH", m_bin.string()}, {"TERMINAL", ""}});
  ASSERT_EQ(output.replies().size(), 1u) << output.stderr_text;
  EXPECT_EQ(output.replies()[0].json, "null");
  Record terminal = wait_for_record("x-terminal-emulator");
  EXPECT_EQ(terminal.env["PATH"], (paths.bin / "shims").string() + ":" + m_bin.string());
  EXPECT_EQ(terminal.env.count("PHPRC"), 0u);
}

TEST_F(Launchers, TerminalChoiceTitleAndFailure) {
  const Paths paths = test::temp_paths(m_dir / "v");
  test::ScopedEnv path("PATH", m_bin.string());
  fs::create_directories(m_dir / "project");

  // No x-terminal-emulator: $TERMINAL, by name on PATH or by its own path.
  add_fake(m_bin, "my-term");
  test::ScopedEnv terminal("TERMINAL", "my-term");
  ASSERT_TRUE(open_terminal(paths, m_dir / "project", "Çiçek \"&|<>\" 2", nullptr, nullptr));
  Record record = wait_for_record("my-term");
  EXPECT_EQ(record.args, (std::vector<std::string>{"-T", "Velnar - Çiçek  2"}));
  EXPECT_EQ(record.cwd, (m_dir / "project").string());
  EXPECT_EQ(record.env.count("PHPRC"), 0u);  // no PHP, no PHPRC
  EXPECT_EQ(record.env.at("PATH"), (paths.bin / "shims").string() + ":" + m_bin.string());

  const fs::path elsewhere = m_dir / "elsewhere";
  fs::create_directories(elsewhere);
  test::ScopedEnv by_path("TERMINAL", add_fake(elsewhere, "other-term").string());
  ASSERT_TRUE(open_terminal(paths, m_dir / "project", "x", nullptr, nullptr));
  EXPECT_EQ(wait_for_record("other-term").args[1], "Velnar - x");

  // Nothing found: the error names what was looked for, so the user knows what to install or set.
  test::ScopedEnv none("TERMINAL", std::nullopt);
  const auto missing = open_terminal(paths, m_dir / "project", "x", nullptr, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "not_found");
  EXPECT_EQ(missing.error().message(),
            "bulunamadı: bir terminal programı (PATH'te x-terminal-emulator yok, $TERMINAL tanımlı "
            "değil)");
  test::ScopedEnv unknown("TERMINAL", "no-such-term");
  EXPECT_EQ(open_terminal(paths, m_dir / "project", "x", nullptr, nullptr).error().message(),
            "bulunamadı: bir terminal programı (PATH'te x-terminal-emulator yok, $TERMINAL'deki "
            "\"no-such-term\" bir program değil)");

  add_fake(m_bin, "x-terminal-emulator");
  const auto bad_folder = open_terminal(paths, m_dir / "no-such-folder", "x", nullptr, nullptr);
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error().message(), "iç hata: terminal açılamadı: No such file or directory");
}

TEST_F(Launchers, EditorOrderOneArgumentAndTheOpenerLast) {
  auto shell = test::FakeShell::create();
  const fs::path data = m_dir / "data";
  const fs::path folder = m_dir / "a&b;$c d";
  fs::create_directories(folder);
  test::ScopedEnv path("PATH", m_bin.string());
  test::ScopedEnv data_home("XDG_DATA_HOME", data.string());
  const fs::path installed = data / "Programs" / "Pelmo" / "bin";
  fs::create_directories(installed);

  // The sibling editor on PATH wins over its installed copy and over code.
  add_fake(m_bin, "pelmo");
  add_fake(installed, "pelmo");
  add_fake(m_bin, "code");
  ASSERT_TRUE(open_in_editor(shell->app(), folder));
  const Record record = wait_for_record("pelmo");
  EXPECT_EQ(record.args, (std::vector<std::string>{folder.string()}));

  // Then the installed copy, then code.
  fs::remove(m_bin / "pelmo");
  ASSERT_TRUE(open_in_editor(shell->app(), folder));
  EXPECT_EQ(wait_for_record("pelmo").args, (std::vector<std::string>{folder.string()}));
  fs::remove(installed / "pelmo");
  ASSERT_TRUE(open_in_editor(shell->app(), folder));
  EXPECT_EQ(wait_for_record("code").args, (std::vector<std::string>{folder.string()}));

  // An editor that cannot be started.
  test::write_file(m_bin / "code", "#!/no/such/interpreter\n");
  const auto broken = open_in_editor(shell->app(), folder);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "iç hata: editör açılamadı: No such file or directory");

  // No editor at all: the desktop's opener shows the folder, and its failure is its own text.
  fs::remove(m_bin / "code");
  ASSERT_TRUE(open_in_editor(shell->app(), folder));
  EXPECT_EQ(shell->opened(), (std::vector<std::string>{folder.string()}));
  shell->fail_opener("Operation not supported");
  const auto unopened = open_in_editor(shell->app(), folder);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().message(), "iç hata: Operation not supported");
  // Nothing on the desktop opens folders: the error says what is missing, with the folder.
  shell->fail_opener("no handler", true);
  EXPECT_EQ(open_in_editor(shell->app(), folder).error().message(),
            "bulunamadı: bu klasörü açacak bir dosya yöneticisi: " + folder.string());
  EXPECT_TRUE(fs::is_empty(m_records));
}

}  // namespace
}  // namespace velnar
