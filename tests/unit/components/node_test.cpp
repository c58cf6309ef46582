/*
 * Tests how a Node.js install is chosen and how npm commands are built. node_major_version is
 * checked on its own. node_version_wanted is checked against a fixed installed list, with .nvmrc
 * and package.json rewritten for each case. npm_tool_command is checked for each target.
 * npm_command is checked on a temporary home, with executable scripts under bin/node and PATH
 * pointed at a syspath folder the test controls.
 */
#include "components/node.hpp"

#include <gtest/gtest.h>

#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using platform::Target;

// The first run of digits becomes the major. "^18 || ^20" gives 18 and "node 007" gives 7. A run
// past 4294967295, the largest uint32, gives none rather than wrapping.
TEST(NodeMajorVersion, FirstDigitRun) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> major;
  };
  const std::vector<Case> cases = {
      {"v18.19.0", 18},
      {">=20.1", 20},
      {"^18 || ^20", 18},
      {"lts/iron", std::nullopt},
      {"22\n", 22},
      {"", std::nullopt},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"node 007", 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(node_major_version(c.text), c.major) << c.text;
}

class NodeChoice : public ::testing::Test {
 protected:
  NodeChoice() {
    // Versions are listed newest first, so with no hints at all the expected pick is 26.13.1.
    for (std::string_view v : {"26.13.1", "22.11.0", "22.5.0", "20.1.0"}) {
      InstalledComponent c;
      c.kind = RuntimeKind::Node;
      c.version = std::string(v);
      c.dir = "/v/bin/node/" + c.version;
      m_installed.push_back(c);
    }
    // This PHP entry carries a Node-like version 18.0.0 and sits first in the list. The ".nvmrc
    // 18" case therefore proves kinds are filtered: it must fall through to the newest Node.
    InstalledComponent php;  // other kinds are not candidates
    php.kind = RuntimeKind::Php;
    php.version = "18.0.0";
    m_installed.insert(m_installed.begin(), php);
  }
  std::string wanted(const std::optional<std::string>& setting) const {
    // m_root is the project folder where .nvmrc and package.json are looked up.
    const InstalledComponent* c = node_version_wanted(m_installed, setting, m_root.path());
    return c ? c->version : "none";
  }
  void file(std::string_view name, const std::string& text) {
    test::write_file(m_root / name, text);
  }
  std::vector<InstalledComponent> m_installed;
  test::TempDir m_root;
};

TEST_F(NodeChoice, FirstRuleThatAnswersWins) {
  struct Case {
    std::string_view label;
    std::optional<std::string> setting;
    std::optional<std::string> nvmrc, package_json;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no hints", std::nullopt, std::nullopt, std::nullopt, "26.13.1"},
      {"exact setting beats .nvmrc", "22.5.0", "26", std::nullopt, "22.5.0"},
      {"setting not installed, .nvmrc v22.5.1", "20.0.0", "v22.5.1\n", std::nullopt, "22.11.0"},
      {".nvmrc major missing: newest, package.json unread", std::nullopt, "18",
       R"({"engines":{"node":">=20"}})", "26.13.1"},
      {".nvmrc without digits", std::nullopt, "lts/iron", R"({"engines":{"node":"^22.0.0"}})",
       "22.11.0"},
      {".nvmrc not UTF-8", std::nullopt, "\xff 20", R"({"engines":{"node":"22"}})", "22.11.0"},
      {".nvmrc major too large", std::nullopt, "99999999999", R"({"engines":{"node":"20"}})",
       "20.1.0"},
      {"package.json range", std::nullopt, std::nullopt, R"({"engines":{"node":">=20.0 <21"}})",
       "20.1.0"},
      {"package.json invalid", std::nullopt, std::nullopt, R"({"engines":{"node":"20")", "26.13.1"},
      {"engines is a text", std::nullopt, std::nullopt, R"({"engines":"node 20"})", "26.13.1"},
      {"engines.node not a text", std::nullopt, std::nullopt, R"({"engines":{"node":20}})",
       "26.13.1"},
      {"document not an object", std::nullopt, std::nullopt, R"(["engines"])", "26.13.1"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Clearing both files keeps one case's hints from leaking into the next. The error_code stops
    // an absent file from throwing.
    fs::remove(m_root / ".nvmrc", ec);
    fs::remove(m_root / "package.json", ec);
    if (c.nvmrc) file(".nvmrc", *c.nvmrc);
    if (c.package_json) file("package.json", *c.package_json);
    EXPECT_EQ(wanted(c.setting), c.expected) << c.label;
  }
}

TEST(NodeChoiceWithoutNode, NothingIsChosen) {
  test::TempDir root;
  test::write_file(root / ".nvmrc", "22");
  // With nothing installed the result is null, even though both the setting and .nvmrc name 22.
  EXPECT_EQ(node_version_wanted({}, "22.11.0", root.path()), nullptr);
}

TEST(NpmToolCommand, LinuxRunsNpmItselfWindowsGoesThroughCmd) {
  const std::vector<EnvPair> env = {{"PATH", "/x"}};
  const auto linux_cmd = npm_tool_command("/v/bin/node/22.11.0/npm", "/p", env, Target::Linux);
  EXPECT_EQ(linux_cmd, (ToolCommand{"/v/bin/node/22.11.0/npm", {}, "/p", env}));
  const auto windows_cmd = npm_tool_command("C:/v/npm.cmd", "/p", env, Target::Windows);
  // On Windows the .cmd script runs through cmd.exe with /D /C, while Linux runs npm directly with
  // no arguments.
  EXPECT_EQ(windows_cmd, (ToolCommand{"cmd.exe", {"/D", "/C", "C:/v/npm.cmd"}, "/p", env}));
}

// npm_command on a real home: builds under bin/node and a PATH we control.
class NpmLookup : public ::testing::Test {
 protected:
  // m_paths is derived from m_home, which works only because m_home is declared first. ScopedEnv
  // sets PATH for the fixture's lifetime.
  NpmLookup()
      : m_paths(test::temp_paths(m_home.path())),
        m_path_env("PATH", (m_home / "syspath").string()) {}
  void program(const fs::path& path) {
    test::write_file(path, "#!/bin/sh\n");
    // The execute permission lets the lookup treat the written script as a runnable program.
    fs::permissions(path, fs::perms::owner_all);
  }
  fs::path node_dir(std::string_view v) const { return m_paths.bin / "node" / v; }
  // This relies on PATH being the first environment pair of the command.
  std::string path_of(const ToolCommand& c) const { return c.env.at(0).second; }

  test::TempDir m_home;
  Paths m_paths;
  test::ScopedEnv m_path_env;
  test::TempDir m_project;
};

TEST_F(NpmLookup, NpmBesideTheChosenNode) {
  program(node_dir("22.11.0") / "node");
  program(node_dir("22.11.0") / "npm");
  program(node_dir("26.13.1") / "node");
  program(node_dir("26.13.1") / "npm");
  test::write_file(m_project / ".nvmrc", "22");
  auto cmd = npm_command(m_paths, std::nullopt, m_project.path());
  ASSERT_TRUE(cmd) << cmd.error().diagnostic();
  EXPECT_EQ(cmd->program, (node_dir("22.11.0") / "npm").string());
  EXPECT_TRUE(cmd->args.empty());
  EXPECT_EQ(cmd->cwd, m_project.path());
  // The resulting PATH order is shims, then the chosen Node folder, then the inherited system
  // PATH.
  EXPECT_EQ(path_of(*cmd), (m_paths.bin / "shims").string() + ":" + node_dir("22.11.0").string() +
                               ":" + (m_home / "syspath").string());
  EXPECT_EQ(cmd->env.size(), 6u);  // no PHPRC: npm gets no PHP
}

TEST_F(NpmLookup, FallsBackToNpmOnPathWhileKeepingTheNodeFolder) {
  // The folder holds node but no npm, so npm comes from PATH. The folder still goes on PATH, so
  // that npm runs this node.
  program(node_dir("22.11.0") / "node");  // its npm was deleted
  program(m_home / "syspath" / "npm");
  auto cmd = npm_command(m_paths, std::nullopt, m_project.path());
  ASSERT_TRUE(cmd) << cmd.error().diagnostic();
  EXPECT_EQ(cmd->program, (m_home / "syspath" / "npm").string());
  EXPECT_EQ(path_of(*cmd), (m_paths.bin / "shims").string() + ":" + node_dir("22.11.0").string() +
                               ":" + (m_home / "syspath").string());
}

TEST_F(NpmLookup, WithoutNodeUsesPathAndWithoutNpmFails) {
  auto missing = npm_command(m_paths, std::nullopt, m_project.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Node.js kurulu değil");

  program(m_home / "syspath" / "npm");
  auto cmd = npm_command(m_paths, std::nullopt, m_project.path());
  ASSERT_TRUE(cmd);
  // With no Node installed, the PATH holds only shims and the system path.
  EXPECT_EQ(path_of(*cmd), (m_paths.bin / "shims").string() + ":" + (m_home / "syspath").string());
}

}  // namespace
}  // namespace velnar
