// Real runtimes in a temporary home: Debian's PHP 8.2 copied where the scan looks for it, Debian's
// Composer behind the composer shim, and npm beside a Node build, each run with the tool
// environment the system gives its tools.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "app/program_search.hpp"
#include "app/version.hpp"
#include "components/node.hpp"
#include "components/php_extensions.hpp"
#include "components/runtimes.hpp"
#include "components/tool_env.hpp"
#include "services/php_ini.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace velnar {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string output;  // standard output and error together
};

// Runs a tool command the way the process runner will: the pairs on top of this process's
// environment, a bare program name looked up on the command's own PATH, stdin from /dev/null.
Outcome run(const ToolCommand& command) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) vars[std::string(entry.substr(0, eq))] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : command.env)
    vars[name] = value;

  std::string program = command.program;
  if (program.find('/') == std::string::npos) {
    auto found = find_in_path_posix(vars["PATH"], program, [](const std::string& candidate) {
      return ::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate);
    });
    if (!found) return {127, "not found on the tool PATH: " + program};
    program = *found;
  }

  std::vector<std::string> env_text;
  for (const auto& [name, value] : vars)
    env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text{program};
  arg_text.insert(arg_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Outcome outcome;
  if (spawned != 0) {
    ::close(out[0]);
    outcome.output = "spawn failed: " + std::to_string(spawned);
    return outcome;
  }
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// A regular file in home with the content of a system file: a hard link where the file system
// allows it (Node is large), else a copy. Never a symbolic link.
void place(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string first_line_of(const ToolCommand& command) {
  std::string out = run(command).output;
  return out.substr(0, out.find('\n'));
}

class RealRuntimes : public ::testing::Test {
 protected:
  RealRuntimes() : m_paths(test::temp_paths(m_dir.path())) {}

  // Debian's PHP 8.2 as bin/php/<its version>/{php-cgi,php} with a few modules in ext.
  std::string install_debian_php() {
    const std::string version =
        first_line_of({"/usr/bin/php8.2", {"-r", "echo PHP_VERSION;"}, m_dir.path(), {}});
    EXPECT_TRUE(parse_version(version)) << version;
    const fs::path dir = m_paths.bin / "php" / version;
    place("/usr/bin/php-cgi8.2", dir / "php-cgi");
    place("/usr/bin/php8.2", dir / "php");
    for (std::string_view module : {"curl", "mbstring", "mysqli", "opcache"}) {
      place(fs::path("/usr/lib/php/20220829") / (std::string(module) + ".so"),
            dir / "ext" / (std::string(module) + ".so"));
    }
    return version;
  }

  test::TempDir m_dir;
  Paths m_paths;
};

TEST_F(RealRuntimes, ScanFindsDebianPhpWithItsExtensions) {
  const std::string version = install_debian_php();
  const auto installed = list_installed_components(m_paths.bin);
  ASSERT_EQ(installed.size(), 1u);
  const InstalledComponent& php = installed[0];
  EXPECT_EQ(php.kind, RuntimeKind::Php);
  EXPECT_EQ(php.version, version);
  EXPECT_TRUE(php.supported);
  EXPECT_EQ(php.executable, m_paths.bin / "php" / version / "php-cgi");
  EXPECT_EQ(pick_active_php(installed, std::nullopt), &php);

  EXPECT_EQ(list_php_extensions(php.dir), (std::vector<std::string>{"curl", "mbstring", "mysqli"}));
  PhpSettings settings;
  settings.disabled_extensions = {"mysqli"};
  EXPECT_EQ(enabled_php_extensions(php.dir, settings),
            (std::vector<std::string>{"curl", "mbstring"}));

  // The copy is a working FastCGI binary, and the scanned path is what runs.
  const Outcome cgi = run({php.executable.string(), {"-v"}, m_dir.path(), {}});
  EXPECT_EQ(cgi.code, 0) << cgi.output;
  EXPECT_NE(cgi.output.find("(cgi-fcgi)"), std::string::npos) << cgi.output;
}

TEST_F(RealRuntimes, ComposerRunsThroughTheShimWithTheChosenPhp) {
  install_debian_php();
  // A build's launcher that tells which PHP the shim started and where PHP may look for files.
  const fs::path build = m_paths.bin / "composer" / "2.5.5";
  test::write_file(build / "bin" / "composer",
                   "<?php\nfwrite(STDERR, 'php=' . PHP_BINARY . \"\\n\");\n"
                   "echo 'include_path=', realpath(get_include_path()), \"\\n\",\n"
                   "     'Composer version 2.5.5';\n");
  fs::create_directories(build / "share" / "php");
  ASSERT_TRUE(write_tool_shims(m_paths.bin));
  const auto installed = list_installed_components(m_paths.bin);
  const InstalledComponent* php = pick_active_php(installed, std::nullopt);
  ASSERT_NE(php, nullptr);
  // The tool reads our php.ini alone (Debian's conf.d is left out), as after a configuration sync.
  ASSERT_TRUE(write_php_ini(m_paths, *php, PhpSettings{}, host_config_target()));

  test::TempDir project;
  ToolCommand composer{
      "composer", {"--version"}, project.path(), tool_environment(m_paths, php, nullptr)};
  composer.env.emplace_back("COMPOSER_ALLOW_SUPERUSER", "1");  // the test may run as root
  const Outcome outcome = run(composer);
  EXPECT_EQ(outcome.code, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("php=" + (php->dir / "php").string() + "\n"), std::string::npos)
      << outcome.output;
  EXPECT_NE(
      outcome.output.find("include_path=" + fs::canonical(build / "share" / "php").string() + "\n"),
      std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("Composer version"), std::string::npos) << outcome.output;
}

TEST_F(RealRuntimes, NpmRunsBesideTheProjectsNode) {
  const std::string node_version = first_line_of(
      {"/usr/bin/node", {"-e", "process.stdout.write(process.versions.node)"}, m_dir.path(), {}});
  ASSERT_TRUE(parse_version(node_version)) << node_version;
  const fs::path node_dir = m_paths.bin / "node" / node_version;
  place("/usr/bin/node", node_dir / "node");
  // npm is a script whose `#!/usr/bin/env node` must find the home's Node first on PATH.
  fs::create_symlink(fs::canonical("/usr/bin/npm"), node_dir / "npm");

  test::TempDir project;
  test::write_file(project / ".nvmrc", "v" + node_version.substr(0, node_version.find('.')));
  auto npm = npm_command(m_paths, std::nullopt, project.path());
  ASSERT_TRUE(npm) << npm.error().diagnostic();
  EXPECT_EQ(npm->program, (node_dir / "npm").string());
  // Nothing may reach the registry from a test, and npm's own files stay in the temporary home.
  npm->env.emplace_back("npm_config_update_notifier", "false");
  npm->env.emplace_back("npm_config_offline", "true");
  npm->env.emplace_back("npm_config_cache", (m_dir / "npm-cache").string());
  npm->args.push_back("--version");
  const Outcome version = run(*npm);
  EXPECT_EQ(version.code, 0) << version.output;
  EXPECT_TRUE(parse_version(version.output.substr(0, version.output.find('\n')))) << version.output;

  // A project script finds the project's Node, not the system's.
  test::write_file(project / "package.json",
                   R"({"name":"p","version":"1.0.0","scripts":)"
                   R"({"which":"node -e \"process.stdout.write(process.execPath)\""}})");
  npm->args = {"run", "--silent", "which"};
  const Outcome which_node = run(*npm);
  EXPECT_EQ(which_node.code, 0) << which_node.output;
  EXPECT_NE(which_node.output.find((node_dir / "node").string()), std::string::npos)
      << which_node.output;
}

}  // namespace
}  // namespace velnar
