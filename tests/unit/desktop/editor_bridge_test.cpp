// The editor bridge: the document for a fixture home, and when the file is (not) written.
#include "desktop/editor_bridge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/version.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/desktop/tray_fixture.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// The Linux form: the tool environment also sets PHP_INI_SCAN_DIR empty (our php.ini alone).
constexpr std::string_view kGolden = R"({{
  "schema": 1,
  "app": {{
    "version": "{version}",
    "exe": "/opt/velnar/velnar",
    "pid": 4242
  }},
  "language": "tr",
  "paths": {{
    "home": "{root}/home",
    "bin": "{root}/home/bin",
    "logs": "{root}/home/logs",
    "shims": "{root}/home/bin/shims"
  }},
  "web": {{
    "localhostUrl": "http://localhost:8080/",
    "phpmyadminUrl": {phpmyadmin}
  }},
  "services": [
    {{
      "id": "nginx",
      "state": "running",
      "installed": true,
      "version": "1.26.2",
      "port": 8080,
      "sslPort": 8443
    }},
    {{
      "id": "mariadb",
      "state": "notInstalled",
      "installed": false,
      "version": null,
      "port": 3306,
      "sslPort": null
    }}
  ],
  "defaultPhp": "8.3.14",
  "projects": [
    {{
      "id": 2,
      "name": "blog",
      "kind": "wordpress",
      "rootPath": "{root}/sites/blog",
      "webRoot": "{root}/sites/blog",
      "domain": "blog.test",
      "url": "https://blog.test:8443/",
      "https": true,
      "dbName": "blog_db",
      "php": {{
        "version": "8.3.14",
        "dir": "{root}/home/bin/php/8.3.14",
        "executable": "{root}/home/bin/php/8.3.14/php",
        "ini": "{root}/home/etc/php/8.3.14/php.ini"
      }},
      "node": {{
        "version": "20.11.1",
        "dir": "{root}/home/bin/node/20.11.1",
        "executable": "{root}/home/bin/node/20.11.1/node",
        "ini": null
      }},
      "pathPrepend": [
        "{root}/home/bin/shims",
        "{root}/home/bin/php/8.3.14",
        "{root}/home/bin/node/20.11.1"
      ],
      "env": {{
        "COMPOSER_HOME": "{root}/home/data/composer",
        "COMPOSER_MAX_PARALLEL_HTTP": "4",
        "PHPRC": "{root}/home/etc/php/8.3.14",
        "PHP_INI_SCAN_DIR": "",
        "WP_CLI_CACHE_DIR": "{root}/home/data/wp-cli/cache"
      }},
      "logs": {{
        "site": "{root}/home/logs/sites/blog-error.log",
        "framework": "{root}/sites/blog/wp-content/debug.log"
      }}
    }},
    {{
      "id": 1,
      "name": "shop",
      "kind": "php",
      "rootPath": "{root}/sites/shop",
      "webRoot": "{root}/sites/shop/public",
      "domain": "shop.test",
      "url": "http://shop.test:8080/",
      "https": false,
      "dbName": null,
      "php": {{
        "version": "8.3.14",
        "dir": "{root}/home/bin/php/8.3.14",
        "executable": "{root}/home/bin/php/8.3.14/php",
        "ini": "{root}/home/etc/php/8.3.14/php.ini"
      }},
      "node": {{
        "version": "20.11.1",
        "dir": "{root}/home/bin/node/20.11.1",
        "executable": "{root}/home/bin/node/20.11.1/node",
        "ini": null
      }},
      "pathPrepend": [
        "{root}/home/bin/shims",
        "{root}/home/bin/php/8.3.14",
        "{root}/home/bin/node/20.11.1"
      ],
      "env": {{
        "COMPOSER_HOME": "{root}/home/data/composer",
        "COMPOSER_MAX_PARALLEL_HTTP": "4",
        "PHPRC": "{root}/home/etc/php/8.3.14",
        "PHP_INI_SCAN_DIR": "",
        "WP_CLI_CACHE_DIR": "{root}/home/data/wp-cli/cache"
      }},
      "logs": {{
        "site": "{root}/home/logs/sites/shop-error.log",
        "framework": null
      }}
    }}
  ]
}})";

using test::service_status;

// The domain is always name + ".test". php_version and db_name keep their defaults, so the tests
// set them where needed.
Project project(std::int64_t id, std::string name, ProjectKind kind, const fs::path& root,
                const fs::path& web_root, bool https) {
  Project p;
  p.id = id;
  p.name = name;
  p.kind = kind;
  p.root_path = root;
  p.web_root = web_root;
  p.domain = name + ".test";
  p.https_enabled = https;
  return p;
}

TEST(EditorBridge, DocumentForAFixtureHome) {
  test::TempDir dir;
  const Paths paths = test::temp_paths(dir.path());
  // Puts PHP 8.3.14 and Node 20.11.1 under paths.bin, so list_installed_components finds them.
  test::add_stand_in_runtime(paths, RuntimeKind::Php, "8.3.14");
  test::add_stand_in_runtime(paths, RuntimeKind::Node, "20.11.1");
  const auto installed = list_installed_components(paths.bin);
  const std::vector<ServiceStatus> services = {
      service_status(ServiceId::Nginx, ServiceState::Running, "1.26.2", 8080, 8443),
      service_status(ServiceId::Mariadb, ServiceState::NotInstalled, std::nullopt, 3306,
                     std::nullopt)};
  // The blog's own PHP was removed: it runs with the default one.
  Project blog = project(2, "blog", ProjectKind::Wordpress, dir / "sites" / "blog",
                         dir / "sites" / "blog", true);
  // 8.1.2 is not installed, so the golden's php block for the blog names 8.3.14, the active
  // default.
  blog.php_version = "8.1.2";
  blog.db_name = "blog_db";
  // The blog (id 2) comes before the shop (id 1), and the golden keeps that order, so projects are
  // written in input order, not sorted by id.
  const std::vector<Project> projects = {
      blog, project(1, "shop", ProjectKind::Php, dir / "sites" / "shop",
                    dir / "sites" / "shop" / "public", false)};

  // Only phpmyadminUrl changes between the two runs: it is a quoted URL under localhost when
  // present and null when not.
  for (bool phpmyadmin : {true, false}) {
    SCOPED_TRACE(phpmyadmin);
    // With no preferred version, pick_active_php chooses from what is installed. Here only 8.3.14
    // is installed, and it becomes defaultPhp.
    const BridgeInputs inputs{
        .paths = paths,
        .version = app_version(),
        .exe = fs::path("/opt/velnar/velnar"),
        .pid = 4242,
        .language = "tr",
        .services = services,
        .installed = installed,
        .active_php = pick_active_php(installed, std::nullopt),
        .projects = projects,
        .web_port = 8080,
        .https_port = 8443,
        .phpmyadmin_present = phpmyadmin,
    };
    // editor_bridge_text can fail, so it is checked before the text is compared. In the golden,
    // doubled braces are literal braces for fmt. Its env object has keys in sorted order and has
    // no PATH, COMPOSER_NO_INTERACTION or NO_COLOR; PATH's extra folders are listed in pathPrepend
    // instead.
    const auto text = editor_bridge_text(editor_bridge_document(inputs));
    ASSERT_TRUE(text);
    // The ports show in the URLs: the shop uses http with 8080, the blog https with 8443, and
    // localhostUrl uses 8080.
    EXPECT_EQ(*text,
              fmt::format(fmt::runtime(kGolden), fmt::arg("version", app_version()),
                          fmt::arg("root", dir.path().string()),
                          fmt::arg("phpmyadmin",
                                   phpmyadmin ? "\"http://localhost:8080/phpmyadmin/\"" : "null")));
  }
}

TEST(EditorBridge, NoRuntimesAndNoProjects) {
  test::TempDir dir;
  const Paths paths = test::temp_paths(dir.path());
  const std::vector<InstalledComponent> none;
  const Project plain = project(1, "shop", ProjectKind::Laravel, dir / "shop", dir / "shop", false);
  // active_php, https_port and phpmyadmin_present are left at their defaults.
  const BridgeInputs inputs{.paths = paths,
                            .version = "0.2.0",
                            .exe = std::nullopt,
                            .pid = 1,
                            .language = "en",
                            .services = {},
                            .installed = none,
                            .projects = std::span(&plain, 1),
                            .web_port = 80};
  const auto doc = editor_bridge_document(inputs);
  EXPECT_TRUE(doc["app"]["exe"].is_null());
  EXPECT_TRUE(doc["defaultPhp"].is_null());
  EXPECT_EQ(doc["language"], "en");
  // Port 80 is dropped from the URL, so the value has no ":80".
  EXPECT_EQ(doc["web"]["localhostUrl"], "http://localhost/");
  EXPECT_EQ(doc["services"].dump(), "[]");
  const auto& p = doc["projects"][0];
  EXPECT_TRUE(p["php"].is_null());
  EXPECT_TRUE(p["node"].is_null());
  // With no runtimes, pathPrepend holds only the shims folder, and env has no PHPRC.
  EXPECT_EQ(p["pathPrepend"].size(), 1u);
  EXPECT_FALSE(p["env"].contains("PHPRC"));
  // A Laravel project's framework log is storage/logs/laravel.log under its root path.
  EXPECT_EQ(p["logs"]["framework"], (dir / "shop" / "storage" / "logs" / "laravel.log").string());
  // https is off and the web port is 80, so the URL has neither https nor a port.
  EXPECT_EQ(p["url"], "http://shop.test/");
  // An empty list is written as [] even when pretty-printed.
  EXPECT_NE(
      editor_bridge_text(nlohmann::ordered_json{{"projects", nlohmann::ordered_json::array()}})
          ->find("\"projects\": []"),
      std::string::npos);
}

class BridgeFile : public ::testing::Test {
 protected:
  void SetUp() override { m_state = test::open_test_state(m_dir.path()); }
  void publish(std::string_view language = "tr") {
    // Ports 80 and 443 and an empty braced argument are passed; only the language changes between
    // calls.
    publish_editor_bridge(*m_state, m_snapshot, 80, 443, {}, language);
  }
  // The bridge file is written under app_data, not under home.
  fs::path file() { return m_state->paths.app_data / "editor-bridge.json"; }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  // Both services are stopped; the snapshot's other two parts are empty.
  ServiceSnapshot m_snapshot{
      {service_status(ServiceId::Nginx, ServiceState::Stopped, "1.26.2", 80, 443),
       service_status(ServiceId::Mariadb, ServiceState::Stopped, "11.4.2", 3306, std::nullopt)},
      {},
      std::nullopt};
};

TEST_F(BridgeFile, WrittenOnlyWhenItsTextChanges) {
  publish();
  ASSERT_TRUE(fs::exists(file()));
  const auto doc = nlohmann::json::parse(test::read_file(file()));
  // pid and exe are not given to publish; they come from the running process, and exe matches
  // /proc/self/exe.
  EXPECT_EQ(doc["app"]["pid"], static_cast<std::int64_t>(::getpid()));
  EXPECT_EQ(doc["app"]["exe"], fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(doc["services"][1]["state"], "stopped");

  // The mtime is set back an hour, so an unchanged publish that left the file alone keeps that
  // exact time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(file(), old);
  publish();
  EXPECT_EQ(fs::last_write_time(file()), old);

  // Deleted from outside: left alone while nothing changes.
  fs::remove(file());
  // The text is unchanged, so publish does not recreate the deleted file. The change check
  // therefore does not look at the disk.
  publish();
  EXPECT_FALSE(fs::exists(file()));
  // A new language gives new text, so the file is written again.
  publish("en");
  EXPECT_EQ(nlohmann::json::parse(test::read_file(file()))["language"], "en");
}

TEST_F(BridgeFile, AFailedWriteIsTriedAgain) {
  // A folder holds the file's name, so the write fails and the folder stays.
  fs::create_directories(file());  // the file's name taken by a folder
  publish();
  EXPECT_TRUE(fs::is_directory(file()));
  fs::remove(file());
  // After the folder is gone, the same text is written, so a failed write was not recorded as
  // done.
  publish();
  EXPECT_TRUE(fs::is_regular_file(file()));
}

TEST_F(BridgeFile, AHomeThatIsNoTextWritesNothing) {
  // The home path gets a raw 0xFF byte, and publish then writes no file at all.
  m_state->paths.home = m_dir / "ho\xffme";
  publish();
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace velnar
