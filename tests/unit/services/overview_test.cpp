/*
 * Checks the parts of the overview and the overview JSON itself. The editor-shim lookup is tested
 * twice: through find_editor_shim_from with injected environment and file probes, and through
 * find_editor_shim against real temp files and scoped environment variables. detect_tools runs
 * against a temp PATH. OverviewTest builds a fresh state with three distinct free ports, so the
 * service states it reports depend only on what each test puts under bin or into the database.
 */
#include "services/overview.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "app/settings.hpp"
#include "app/state.hpp"
#include "components/editor_shim.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using platform::Target;

TEST(EditorShim, PathFirstThenTheProgramsFolder) {
  const std::string local = "C:\\Users\\ayse\\AppData\\Local";
  const std::string in_programs = local + "\\Programs\\Pelmo\\bin\\pelmo.cmd";
  // The same set lookup is passed as both probes, so a path exists only if it is listed in the
  // case.
  const auto find = [](const EditorShimEnv& env, std::set<std::string> files) {
    const auto is_file = [&](const std::string& p) { return files.contains(p); };
    return find_editor_shim_from(env, is_file, is_file, Target::Windows);
  };
  // PATH entries are tried with the PATHEXT extensions. The PATH hit through .CMD is preferred
  // over the copy under the local Programs folder.
  const EditorShimEnv windows{"C:\\Tools;C:\\Pelmo\\bin", ".COM;.EXE;.BAT;.CMD", local};
  EXPECT_EQ(find(windows, {"C:\\Pelmo\\bin\\pelmo.cmd", in_programs}), "C:\\Pelmo\\bin\\pelmo.cmd");
  EXPECT_EQ(find(windows, {in_programs}), in_programs);
  // A folder of that name is not the command.
  EXPECT_EQ(find(windows, {}), std::nullopt);
  // With no PATHEXT and no local app data folder, nothing is found, even though the Programs copy
  // exists.
  EXPECT_EQ(find({"C:\\Tools", std::nullopt, std::nullopt}, {in_programs}), std::nullopt);
  // A trailing backslash on the local folder still yields the same Programs path, with no doubled
  // separator.
  EXPECT_EQ(find({std::nullopt, std::nullopt, local + "\\"}, {in_programs}), in_programs);
}

TEST(EditorShim, LinuxUsesTheUserDataFolder) {
  test::TempDir tmp;
  const fs::path on_path = tmp / "bin" / "pelmo";
  const fs::path installed = tmp / "data" / "Programs" / "Pelmo" / "bin" / "pelmo";
  // The installed copy has no execute bit and is still accepted from the data folder.
  test::write_file(installed, "#!/bin/sh\n");
  // Under HOME's default data folder the shim path is a directory. It only matters in the last
  // step, once XDG_DATA_HOME is ignored.
  fs::create_directories(tmp / "home" / ".local" / "share" / "Programs" / "Pelmo" / "bin" /
                         "pelmo");

  test::ScopedEnv path("PATH", (tmp / "bin").string());
  test::ScopedEnv home("HOME", (tmp / "home").string());
  {
    test::ScopedEnv xdg("XDG_DATA_HOME", (tmp / "data").string());
    EXPECT_EQ(find_editor_shim(), installed);
    // On PATH it needs an execute bit; there it wins.
    test::write_file(on_path, "#!/bin/sh\n");
    // A PATH file without an execute bit is skipped.
    EXPECT_EQ(find_editor_shim(), installed);
    fs::permissions(on_path, fs::perms::owner_all);
    EXPECT_EQ(find_editor_shim(), on_path);
    fs::remove(on_path);
  }
  // A relative XDG_DATA_HOME is ignored: the folder under HOME is used, where "pelmo" is a folder.
  test::ScopedEnv xdg("XDG_DATA_HOME", "data");
  EXPECT_EQ(find_editor_shim(), std::nullopt);
}

TEST(DetectTools, SevenEntriesInOrderFoundOnPath) {
  test::TempDir tmp;
  const fs::path bin = tmp / "bin";
  // npm exists but is not executable, and code is a directory, so neither counts as found.
  for (const char* name : {"git", "wp", "npm"})
    test::write_file(bin / name, "#!/bin/sh\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  fs::permissions(bin / "wp", fs::perms::owner_all);  // npm stays without an execute bit
  fs::create_directories(bin / "code");
  test::ScopedEnv path("PATH", bin.string());
  // Pointing XDG_DATA_HOME at an empty folder keeps the pelmo lookup away from anything installed
  // on this machine.
  test::ScopedEnv xdg("XDG_DATA_HOME", (tmp / "data").string());

  // Seven tools come in a fixed order. A found tool carries its full path and a missing one an
  // empty path. wpcli is found through the file named wp.
  const std::vector<ToolStatus> expected = {
      {"git", true, bin / "git"}, {"node", false, {}},         {"npm", false, {}},
      {"composer", false, {}},    {"wpcli", true, bin / "wp"}, {"pelmo", false, {}},
      {"vscode", false, {}},
  };
  EXPECT_EQ(detect_tools(), expected);
  // A found tool serializes as id, found and the path as a string.
  EXPECT_EQ(test::dump_json(serialize_tool_status(expected[4])),
            R"({"id":"wpcli","found":true,"path":")" + (bin / "wp").string() + R"("})");
}

// The check is per byte, so a valid multi-byte name fails just like a lone invalid byte does.
TEST(IsAsciiPath, AnyByteAbove127Fails) {
  EXPECT_TRUE(is_ascii_path("C:\\Velnar"));
  EXPECT_TRUE(is_ascii_path("/home/ayse/Velnar"));
  EXPECT_FALSE(is_ascii_path("C:\\Geliştirme\\Velnar"));
  EXPECT_FALSE(is_ascii_path(fs::path(std::string("/home/\xff/Velnar"))));
}

class OverviewTest : public ::testing::Test {
 protected:
  OverviewTest() : m_state(test::open_test_state(m_dir.path())) {
    // Free ports, so that nothing on this machine decides the states.
    std::set<std::uint16_t> ports;
    // A set keeps the three ports distinct, in case free_port returns the same one twice.
    while (ports.size() < 3)
      ports.insert(test::free_port());
    auto it = ports.begin();
    // nginx takes the two lowest ports as its port and SSL port, and MariaDB takes the highest.
    auto db = db_lock(*m_state).value();
    EXPECT_TRUE(db->execute("UPDATE services SET port = ?1, ssl_port = ?2 WHERE id = 'nginx'", *it,
                            *std::next(it)));
    EXPECT_TRUE(
        db->execute("UPDATE services SET port = ?1 WHERE id = 'mariadb'", *std::next(it, 2)));
  }

  nlohmann::ordered_json overview() {
    auto result = get_overview(*m_state);
    EXPECT_TRUE(result) << result.error().diagnostic();
    // On failure the test is already marked failed, and an empty JSON lets the later checks fail
    // without throwing.
    return result ? *result : nlohmann::ordered_json();
  }

  void runtime(const fs::path& relative) {
    test::write_file(m_state->paths.bin / relative, "#!/bin/sh\n");
  }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
};

TEST_F(OverviewTest, FreshInstallation) {
  const auto json = overview();
  std::vector<std::string> keys;
  for (const auto& [key, _] : json.items())
    keys.push_back(key);
  // ordered_json keeps insertion order, so this pins the exact key order of the overview.
  EXPECT_EQ(keys, (std::vector<std::string>{"services", "php", "node", "tools", "otherServers",
                                            "homeExists", "homeAscii", "projectCount", "notices"}));
  ASSERT_EQ(json["services"].size(), 2u);
  EXPECT_EQ(json["services"][0]["id"], "nginx");
  EXPECT_EQ(json["services"][0]["state"], "notInstalled");
  EXPECT_EQ(json["services"][0]["phpPool"], nullptr);
  EXPECT_EQ(json["services"][1]["id"], "mariadb");
  EXPECT_EQ(json["services"][1]["state"], "notInstalled");
  EXPECT_EQ(json["php"], nlohmann::ordered_json::array());
  EXPECT_EQ(json["node"], nlohmann::ordered_json::array());
  ASSERT_EQ(json["tools"].size(), 7u);
  EXPECT_EQ(json["tools"][5]["id"], "pelmo");
  EXPECT_TRUE(json["otherServers"].is_array());
  EXPECT_EQ(json["homeExists"], false);  // nothing has created the home folder yet
  EXPECT_EQ(json["homeAscii"], true);
  EXPECT_EQ(json["projectCount"], 0);
  EXPECT_EQ(test::dump_json(json["notices"]),
            R"({"backgroundDismissed":false,"appDatabaseDamaged":null})");
}

TEST_F(OverviewTest, RuntimesProjectsAndNotices) {
  // Runtimes are written out of version order, so the listing below shows they are sorted.
  runtime("php/8.2.27/php-cgi");
  runtime("php/8.3.14/php-cgi");
  runtime("php/7.4.33/php-cgi");
  runtime("node/22.12.0/node");
  runtime("mariadb/11.4.5/bin/mariadbd");
  {
    auto db = db_lock(*m_state).value();
    for (const char* name : {"blog", "shop"}) {
      ASSERT_TRUE(
          db->execute("INSERT INTO projects (name, kind, root_path, web_root, domain) "
                      "VALUES (?1, 'php', ?2, ?2, ?1 || '.test')",
                      std::string(name), (m_dir / name).string()));
    }
    // Any value counts, even an empty one.
    ASSERT_TRUE(upsert_setting(*db, settings_key::kNoticeBackgroundDismissed, ""));
    ASSERT_TRUE(upsert_setting(*db, settings_key::kNoticeAppDatabaseDamaged, "/d/v.damaged-1"));
  }

  const auto json = overview();
  EXPECT_EQ(json["homeExists"], true);
  EXPECT_EQ(json["projectCount"], 2);
  EXPECT_EQ(json["notices"]["backgroundDismissed"], true);
  EXPECT_EQ(json["notices"]["appDatabaseDamaged"], "/d/v.damaged-1");
  {
    // Dismissed: the value is emptied, and the notice is gone.
    auto db = db_lock(*m_state).value();
    ASSERT_TRUE(upsert_setting(*db, settings_key::kNoticeAppDatabaseDamaged, ""));
  }
  // An emptied damaged-database value reads as null again.
  EXPECT_TRUE(overview()["notices"]["appDatabaseDamaged"].is_null());
  const fs::path php = m_state->paths.bin / "php" / "8.3.14";
  EXPECT_EQ(test::dump_json(json["php"][0]),
            R"({"kind":"php","version":"8.3.14","dir":")" + php.string() + R"(","executable":")" +
                (php / "php-cgi").string() + R"(","supported":true})");
  std::vector<std::string> php_versions;
  for (const auto& c : json["php"])
    php_versions.push_back(c["version"]);
  // PHP versions are listed newest first, and the 7.4.33 build is flagged unsupported.
  EXPECT_EQ(php_versions, (std::vector<std::string>{"8.3.14", "8.2.27", "7.4.33"}));
  EXPECT_EQ(json["php"][2]["supported"], false);
  ASSERT_EQ(json["node"].size(), 1u);
  EXPECT_EQ(json["node"][0]["kind"], "node");

  // nginx is not installed, yet the active PHP's pool is shown; MariaDB is installed and stopped.
  const auto& nginx = json["services"][0];
  EXPECT_EQ(nginx["state"], "notInstalled");
  // The pool shown is for 8.3.14. It has 0 of 4 workers alive because nothing runs.
  EXPECT_EQ(test::dump_json(nginx["phpPool"]), R"({"version":"8.3.14","alive":0,"total":4})");
  const auto& mariadb = json["services"][1];
  EXPECT_EQ(mariadb["installed"], true);
  EXPECT_EQ(mariadb["version"], "11.4.5");
  EXPECT_EQ(mariadb["executable"],
            (m_state->paths.bin / "mariadb" / "11.4.5" / "bin" / "mariadbd").string());
  EXPECT_EQ(mariadb["state"], "stopped");
  // A stopped server reports null stats.
  EXPECT_EQ(mariadb["stats"], nullptr);
}

TEST_F(OverviewTest, NoPartialOverviewOnAFailure) {
  // Poisoning the database lock makes get_overview fail as a whole with an internal error, never
  // with a half-built object.
  m_state->db.poison();
  const auto result = get_overview(*m_state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::internal("veritabanı kilidi kullanılamıyor"));
}

}  // namespace
}  // namespace velnar
