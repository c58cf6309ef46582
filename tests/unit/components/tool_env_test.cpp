/*
 * Tests how command-line tools get their environment: the variable pairs built from the paths and
 * the optional PHP and Node components, the PATH value joined for each target, the CLI info for a
 * runtime, and the composer and wp shim scripts. The pair and PATH tests are plain calls with
 * fixed paths under "/r" or "/v". The ShimFolder fixture gives each test its own temporary home.
 * Those tests write the shims into bin/shims and then check their text, their mode, how a second
 * write treats changed and unchanged files, and which Composer build the composer shim runs.
 */
#include "components/tool_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "components/composer.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using platform::Target;

// Fills only kind, version, dir and executable; every other field keeps its default. The PHP and
// Node components below pass an empty executable, because the environment is built from dir and
// version.
InstalledComponent component(RuntimeKind kind, const fs::path& dir, std::string version,
                             fs::path executable) {
  InstalledComponent c;
  c.kind = kind;
  c.version = std::move(version);
  c.dir = dir;
  c.executable = std::move(executable);
  return c;
}

TEST(ToolEnvironment, PairsWithoutRuntimes) {
  const Paths p = test::temp_paths("/r");
  // With both runtimes null, PATH is only the shims folder put before the inherited value. Exactly
  // six pairs come back, in this order, with no PHPRC and no PHP_INI_SCAN_DIR.
  const auto env = tool_environment_from(p, nullptr, nullptr, "/usr/bin:/bin", Target::Linux);
  EXPECT_EQ(env, (std::vector<EnvPair>{
                     {"PATH", "/r/home/bin/shims:/usr/bin:/bin"},
                     {"COMPOSER_HOME", "/r/home/data/composer"},
                     {"WP_CLI_CACHE_DIR", "/r/home/data/wp-cli/cache"},
                     {"COMPOSER_NO_INTERACTION", "1"},
                     {"COMPOSER_MAX_PARALLEL_HTTP", "4"},
                     {"NO_COLOR", "1"},
                 }));
}

TEST(ToolEnvironment, PhpAndNodeFollowTheShimsAndPhpGetsItsIniFolder) {
  const Paths p = test::temp_paths("/r");
  const auto php = component(RuntimeKind::Php, p.bin / "php" / "php8.4.27", "8.4.27", {});
  const auto node = component(RuntimeKind::Node, p.bin / "node" / "26.13.1", "26.13.1", {});
  const auto env = tool_environment_from(p, &php, &node, "/usr/bin", Target::Linux);
  // On Linux there are eight pairs: the six from the test above, then PHPRC at index 6 and
  // PHP_INI_SCAN_DIR at index 7. PATH holds the shims first, then PHP's dir, then Node's dir, then
  // the inherited value.
  ASSERT_EQ(env.size(), 8u);
  EXPECT_EQ(env[0].second,
            "/r/home/bin/shims:/r/home/bin/php/php8.4.27:"
            "/r/home/bin/node/26.13.1:/usr/bin");
  // PHPRC names a folder, not the php.ini file. It is built from the version field, not from the
  // dir name: the dir is php8.4.27 but the value is etc/php/8.4.27.
  EXPECT_EQ(env[6], (EnvPair{"PHPRC", "/r/home/etc/php/8.4.27"}));
  // Debian's php would add its own conf.d on top of our php.ini.
  EXPECT_EQ(env[7], (EnvPair{"PHP_INI_SCAN_DIR", ""}));
  const auto windows = tool_environment_from(p, &php, &node, "C:\\W", Target::Windows);
  // Windows gets seven pairs, because PHP_INI_SCAN_DIR is left out and PHPRC is the last pair.
  ASSERT_EQ(windows.size(), 7u);
  EXPECT_EQ(windows[6].first, "PHPRC");
  // Node alone: no PHPRC, its folder right after the shims.
  const auto npm_env = tool_environment_from(p, nullptr, &node, "/usr/bin", Target::Linux);
  // Six pairs, the same count as with no runtimes: Node adds only a PATH element and no variable
  // of its own.
  ASSERT_EQ(npm_env.size(), 6u);
  EXPECT_EQ(npm_env[0].second, "/r/home/bin/shims:/r/home/bin/node/26.13.1:/usr/bin");
}

TEST(ToolEnvironment, PathNeverHasAnEmptyElementOnLinux) {
  const std::vector<fs::path> prepend = {"/v/bin/shims", "/v/bin/php/8.3.1"};
  struct Case {
    std::optional<std::string> inherited;
    std::string linux_path, windows_path;
  };
  // An unset and an empty inherited value give the same result. On Linux that is just the
  // prepends. On Windows the prepends still end in ';'. ":/usr/bin::/bin:" loses all four empty
  // elements on Linux but is appended verbatim on Windows.
  const std::vector<Case> cases = {
      {std::nullopt, "/v/bin/shims:/v/bin/php/8.3.1", "/v/bin/shims;/v/bin/php/8.3.1;"},
      {"", "/v/bin/shims:/v/bin/php/8.3.1", "/v/bin/shims;/v/bin/php/8.3.1;"},
      {":/usr/bin::/bin:", "/v/bin/shims:/v/bin/php/8.3.1:/usr/bin:/bin",
       "/v/bin/shims;/v/bin/php/8.3.1;:/usr/bin::/bin:"},
      {"/usr/bin", "/v/bin/shims:/v/bin/php/8.3.1:/usr/bin",
       "/v/bin/shims;/v/bin/php/8.3.1;/usr/bin"},
  };
  for (const Case& c : cases) {
    const std::string label = c.inherited.value_or("(unset)");
    EXPECT_EQ(tool_path_value(prepend, c.inherited, Target::Linux), c.linux_path) << label;
    EXPECT_EQ(tool_path_value(prepend, c.inherited, Target::Windows), c.windows_path) << label;
  }
  // With nothing to prepend and an inherited value that is only one empty element, the Linux
  // result is the empty string, not ":".
  EXPECT_EQ(tool_path_value({}, ":", Target::Linux), "");
}

TEST(ToolEnvironment, CliInfoNamesTheCommandLinePhpAndItsIni) {
  const Paths p = test::temp_paths("/r");
  const fs::path php_dir = p.bin / "php" / "8.3.14";
  // The component's executable is php-cgi, yet the CLI info names php in the same folder. The info
  // derives PHP's command-line binary from dir and does not copy the executable field.
  const auto php = component(RuntimeKind::Php, php_dir, "8.3.14", php_dir / "php-cgi");
  EXPECT_EQ(runtime_cli_info(p, php, Target::Linux),
            (RuntimeCliInfo{"8.3.14", php_dir, php_dir / "php", p.etc / "php/8.3.14/php.ini"}));
  // On Windows the derived name gets ".exe".
  EXPECT_EQ(runtime_cli_info(p, php, Target::Windows).executable, php_dir / "php.exe");
  const fs::path db_dir = p.bin / "mariadb" / "11.4.2";
  const auto db = component(RuntimeKind::Mariadb, db_dir, "11.4.2", db_dir / "bin/mysqld");
  // For MariaDB the executable passes through unchanged, and there is no ini.
  EXPECT_EQ(runtime_cli_info(p, db, Target::Linux),
            (RuntimeCliInfo{"11.4.2", db_dir, db_dir / "bin/mysqld", std::nullopt}));
}

TEST(ToolShims, WindowsBatchFilesAreOneCrlfLine) {
  const auto shims = tool_shims(Target::Windows);
  ASSERT_EQ(shims.size(), 2u);
  EXPECT_EQ(shims[0].file_name, "composer.bat");
  EXPECT_EQ(shims[0].text, "@php \"%~dp0..\\composer\\composer.phar\" %*\r\n");
  // The expected text is 42 characters, which is the single line plus "\r\n", so nothing follows
  // the CRLF. For wp.bat only the size, 38, is checked.
  EXPECT_EQ(shims[0].text.size(), 42u);
  EXPECT_EQ(shims[1].file_name, "wp.bat");
  EXPECT_EQ(shims[1].text.size(), 38u);
}

class ShimFolder : public ::testing::Test {
 protected:
  fs::path bin() const { return m_home / "bin"; }
  fs::path shim(std::string_view name) const { return bin() / "shims" / name; }
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type
  // bits, so 0755 can be compared directly.
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  test::TempDir m_home;
};

TEST_F(ShimFolder, WritesExecutableScriptsAndRewritesOnlyWhatChanged) {
  ASSERT_TRUE(write_tool_shims(bin(), Target::Linux));
  for (const ToolShim& s : tool_shims(Target::Linux)) {
    EXPECT_EQ(test::read_file(shim(s.file_name)), s.text);
    EXPECT_EQ(mode_of(shim(s.file_name)), 0755u) << s.file_name;
    EXPECT_TRUE(std::string_view(s.text).starts_with("#!/bin/sh\n"));
  }
  // The mtime is kept so the second write can show that composer was left alone. wp is edited by
  // hand so the second write has to restore it and keep the edit.
  const auto composer_time = fs::last_write_time(shim("composer"));
  test::write_file(shim("wp"), "edited by hand\n");

  ASSERT_TRUE(write_tool_shims(bin(), Target::Linux));
  // An unchanged shim keeps its mtime and gets no .bak. The changed one is rewritten, its old text
  // moves to wp.bak, and it is executable again.
  EXPECT_EQ(fs::last_write_time(shim("composer")), composer_time);
  EXPECT_FALSE(fs::exists(shim("composer.bak")));
  EXPECT_EQ(test::read_file(shim("wp")), tool_shims(Target::Linux)[1].text);
  EXPECT_EQ(test::read_file(shim("wp.bak")), "edited by hand\n");
  EXPECT_EQ(mode_of(shim("wp")), 0755u);
}

// The composer shim runs the newest Composer build with the PHP on PATH, with the same launcher
// and include path the tool runs give php; links, names that are no versions and folders
// without their launcher do not count.
TEST_F(ShimFolder, ComposerRunsTheNewestBuildAsTheToolRunsDo) {
  ASSERT_TRUE(write_tool_shims(bin(), Target::Linux));
  const fs::path stand_in = m_home / "php-on-path";
  // This php prints each argument on its own line, so the shim's command line can be read back
  // from the output.
  test::write_file(stand_in / "php", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
  fs::permissions(stand_in / "php", fs::perms::owner_all);
  // This folder comes first on PATH, so the shim finds this php before any system one.
  const std::string path = stand_in.string() + ":/usr/bin:/bin";
  const auto run_shim = [&] {
    return test::run({shim("composer").string(), "init", "-n"}, {{"PATH", path}});
  };

  // No Composer build exists yet, so the shim exits with 127 and prints its message.
  const auto none = run_shim();
  EXPECT_EQ(none.code, 127);
  EXPECT_NE(none.output.find("Composer kurulu değil"), std::string::npos) << none.output;

  const fs::path composer = bin() / "composer";
  // 2.10.1 has to win. Compared as strings, "2.5.5" would sort above "2.10.1", so versions are
  // compared by number: 2.10 beats 2.5.5, and 2.10.1 beats 2.10. "latest" is not a version and is
  // skipped.
  for (const char* version : {"2.5.5", "2.10", "2.10.1", "latest"})
    test::write_file(composer / version / "bin" / "composer", "<?php");
  // 9.9.9 is higher but has no bin/composer. 10.0.0 below is higher still but is a symlink. Both
  // are skipped.
  fs::create_directories(composer / "9.9.9");  // no launcher
  fs::create_directories(m_home / "elsewhere" / "bin");
  test::write_file(m_home / "elsewhere" / "bin" / "composer", "<?php");
  fs::create_directory_symlink(m_home / "elsewhere", composer / "10.0.0");

  // The same choice is used for tool runs: -d include_path=<build>/share/php, then that build's
  // launcher.
  const auto args = composer_php_args(bin(), Target::Linux);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{
                       "-d", "include_path=" + (composer / "2.10.1" / "share" / "php").string(),
                       (composer / "2.10.1" / "bin" / "composer").string()}));
  const auto ran = run_shim();
  ASSERT_EQ(ran.code, 0) << ran.output;
  // The shim names the folder through its own (relative) path; the folder is the same.
  std::vector<std::string> lines;
  // Each printf line becomes one entry. The output ends in '\n', so no empty entry is left at the
  // end.
  for (std::size_t at = 0; at < ran.output.size();) {
    const std::size_t end = ran.output.find('\n', at);
    lines.push_back(ran.output.substr(at, end - at));
    at = end + 1;
  }
  // Five lines: the three from composer_php_args, then "init" and "-n" passed through unchanged.
  ASSERT_EQ(lines.size(), 5u) << ran.output;
  EXPECT_EQ(lines[0], "-d");
  ASSERT_TRUE(lines[1].starts_with("include_path=")) << lines[1];
  // substr(13) drops "include_path=", which is 13 characters. weakly_canonical is used because
  // share/php was never created; the launcher exists, so canonical is enough for it.
  EXPECT_EQ(fs::weakly_canonical(lines[1].substr(13)),
            fs::weakly_canonical(composer / "2.10.1" / "share" / "php"));
  EXPECT_EQ(fs::canonical(lines[2]), fs::canonical(composer / "2.10.1" / "bin" / "composer"));
  EXPECT_EQ(lines[3], "init");
  EXPECT_EQ(lines[4], "-n");
}

TEST_F(ShimFolder, BinThatIsAFileIsAnIoError) {
  // bin is a regular file, so the shims folder cannot be made under it, and the error kind is Io.
  test::write_file(bin(), "not a folder");
  auto written = write_tool_shims(bin(), Target::Linux);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), AppError::Kind::Io);
}

}  // namespace
}  // namespace velnar
