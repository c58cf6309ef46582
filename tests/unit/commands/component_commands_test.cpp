// The commands of components and runtimes through the production table, as the interface calls
// them, on a real database and home with stand-in runtimes (nothing is run).

#include "commands/component_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "app/paths.hpp"
#include "app/service_rows.hpp"
#include "app/settings.hpp"
#include "services/operations.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The fixture calls commands by name with JSON arguments. A reply gives its JSON text and an ok
// flag, and the helpers here turn expected errors into the same text.
class ComponentCommands : public test::CommandTest {
 protected:
  // This is the JSON text a failing command replies with for that AppError.
  static std::string error(const AppError& e) { return test::dump_json(serialize_app_error(e)); }
  static std::string arg_error(const std::string& command, const std::string& key,
                               const std::string& text) {
    // Argument-parsing failures reply as a bare JSON string of the form "invalid args `key` for
    // command `name`: text".
    return test::dump_json(
        Json("invalid args `" + key + "` for command `" + command + "`: " + text));
  }

  // "source code detail" of every event, oldest first.
  std::vector<std::string> events() {
    std::vector<std::string> lines;
    const auto all = load_recent_events(state(), 100).value();
    // Reversed because load_recent_events yields the newest first. Each event shows its detail, or
    // "-" when it has none.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      lines.push_back(it->source + " " + it->code + " " + it->detail.value_or("-"));
    return lines;
  }
};

TEST_F(ComponentCommands, InstallPackageChoosesFromTheManifestBeforeItWaitsForTheLock) {
  // The publishers' packages of the Windows manifest, whose versions are fixed: on Linux the
  // built-in manifest takes PHP's version from the package index.
  const test::TempDir dir;
  // The Windows package list is written out and pointed to by the variable for this test only, so
  // the versions stay fixed.
  test::write_file(dir / "components.json",
                   test::manifest_text(load_manifest(platform::Target::Windows).packages));
  const test::ScopedEnv manifest("VELNAR_TEST_MANIFEST", (dir / "components.json").string());
  // An unknown kind is refused while the arguments are parsed, before any manifest lookup.
  EXPECT_EQ(call("install_package", R"({"kind":"apache","version":"2.4.62"})").json,
            arg_error("install_package", "kind",
                      "unknown variant `apache`, expected one of `cacert`, `nginx`, `php`, "
                      "`mariadb`, `composer`, `wpcli`, `phpmyadmin`, `node`"));
  EXPECT_EQ(call("install_package", R"({"kind":"php"})").json,
            arg_error("install_package", "version",
                      "command install_package missing required key version"));

  {
    // Another operation runs: a version the manifest lacks is refused at once, not after the
    // lock's five seconds.
    auto held = acquire_operation_lock(state());
    ASSERT_TRUE(held);
    // The lock is held here, yet the reply is not_found at once. This shows the manifest check
    // comes before waiting for the lock.
    const auto reply = call("install_package", R"({"kind":"php","version":"8.2.0"})");
    EXPECT_EQ(reply.json, error(AppError::not_found("php 8.2.0")));
  }

  // A listed version that is already present: a success that downloads nothing.
  fs::create_directories(paths().bin / "php" / "8.3.36");
  // Earlier events are cleared so only this call's events are counted.
  m_shell->clear_events();
  EXPECT_EQ(call("install_package", R"({"kind":"php","version":"8.3.36"})").json, "null");
  ASSERT_EQ(m_shell->events().size(), 1u);
  // There is a single progress event with phase "skipped". Received equals total, both the package
  // size from the manifest.
  EXPECT_EQ(m_shell->events()[0].payload,
            R"({"kind":"php","version":"8.3.36","phase":"skipped","received":34179998,)"
            R"("total":34179998})");
  // A skipped install creates no downloads folder and records no event.
  EXPECT_FALSE(fs::exists(paths().home / "downloads"));
  EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(ComponentCommands, SetPhpSettingsValidatesThenStoresAndRegenerates) {
  test::add_stand_in_web_stack(paths(), "8.3.14");
  test::put_pool_on_free_ports(state(), "8.3.14");
  const std::string size = "boyut 512M, 1G veya -1 biçiminde olmalı";
  struct Refused {
    const char* settings;
    std::string reply;
  };
  // Each refusal's exact reply. In the first case both fields are bad, but only the size message
  // comes back.
  for (const Refused& c : {
           Refused{R"({"memoryLimit":"1g","timezone":"Europe/ X"})",
                   error(AppError::invalid_input(size))},
           Refused{R"({"timezone":"Europe/Is.tanbul"})",
                   error(AppError::invalid_input("geçersiz saat dilimi"))},
           Refused{R"({"maxExecutionTime":0})",
                   error(AppError::invalid_input("çalışma süresi 1–3600 saniye olmalı"))},
           Refused{R"({"disabledExtensions":["curl"],"extraExtensions":["Xdebug"]})",
                   error(AppError::invalid_input("geçersiz eklenti adı"))},
           Refused{R"("512M")",
                   arg_error("set_php_settings", "settings",
                             "invalid type: string \"512M\", expected struct PhpSettings")},
           // A field given twice is refused, not read with its last value.
           Refused{R"({"memoryLimit":"256M","timezone":"UTC","memoryLimit":"1G"})",
                   arg_error("set_php_settings", "settings", "duplicate field `memoryLimit`")},
       }) {
    EXPECT_EQ(call("set_php_settings", std::string(R"({"settings":)") + c.settings + "}").json,
              c.reply)
        << c.settings;
  }
  // -5 is refused while the arguments are parsed, not by the 1–3600 range check.
  const auto negative = call("set_php_settings", R"({"settings":{"maxExecutionTime":-5}})");
  EXPECT_FALSE(negative.ok);
  EXPECT_TRUE(negative.json.starts_with("\"invalid args `settings` for command `set_php_settings`"))
      << negative.json;
  // None of the refused calls stored a record or logged an event.
  EXPECT_EQ(setting(settings_key::kPhpSettings), std::nullopt);
  EXPECT_EQ(events(), std::vector<std::string>{});

  // The argument replaces the whole record: what it leaves out takes the default. The web server
  // does not run, so only the files are written.
  ASSERT_EQ(call("set_php_settings", R"({"settings":{"memoryLimit":"256M","x":1}})").json, "null");
  EXPECT_EQ(setting(settings_key::kPhpSettings),
            R"({"memoryLimit":"256M","uploadMaxFilesize":"128M","maxExecutionTime":300,)"
            R"("displayErrors":true,"timezone":"Europe/Istanbul","disabledExtensions":[],)"
            R"("extraExtensions":[]})");
  EXPECT_EQ(events(), std::vector<std::string>{"runtimes php_settings_changed -"});
  // The ini file of the active build is rewritten with the new limit.
  const std::string ini = test::read_file(php_ini_path(paths().etc, "8.3.14"));
  EXPECT_NE(ini.find("memory_limit = 256M\n"), std::string::npos) << ini;

  // An empty record brings back every default, so the file returns to 512M.
  ASSERT_EQ(call("set_php_settings", R"({"settings":{}})").json, "null");
  EXPECT_NE(test::read_file(php_ini_path(paths().etc, "8.3.14")).find("memory_limit = 512M\n"),
            std::string::npos);
}

TEST_F(ComponentCommands, SetActivePhpTakesOnlyAUsableBuild) {
  for (const char* version : {"8.4.1", "8.3.14", "8.3.2", "7.4.33"})
    test::add_stand_in_runtime(paths(), RuntimeKind::Php, version);
  // 7.4.33 and 8.3.2 are installed yet refused. "8.3" is not taken as a prefix of 8.3.14.
  for (const char* version : {"7.4.33", "8.3.2", "8.3"}) {
    EXPECT_EQ(call("set_active_php", test::dump_json(Json{{"version", version}})).json,
              error(AppError::not_installed(std::string("PHP ") + version)))
        << version;
  }
  // The refused calls stored no choice.
  EXPECT_EQ(setting(settings_key::kPhpActive), std::nullopt);

  // Without nginx the configuration has nothing to apply: the choice is stored and recorded.
  EXPECT_EQ(call("set_active_php", R"({"version":"8.3.14"})").json, "null");
  EXPECT_EQ(setting(settings_key::kPhpActive), "8.3.14");
  EXPECT_EQ(events(), std::vector<std::string>{"runtimes php_default_changed 8.3.14"});
}

// A project whose site the writer refuses keeps no change from standing: the site alone is left
// out. A change whose whole configuration the writer would refuse (a path of the home folder) is
// refused before it is stored: the setting, the PHP settings and the event log stay as they were.
TEST_F(ComponentCommands, ARefusedRegenerationChangesNothing) {
  test::add_stand_in_web_stack(paths(), "8.3.14");
  test::add_stand_in_runtime(paths(), RuntimeKind::Php, "8.2.20");
  test::put_pool_on_free_ports(state(), "8.3.14");
  // The project's domain is then made one the site writer refuses.
  test::add_project(state(), "evil", m_tmp / "evil" / "public");
  {
    auto db = db_lock(state());
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->execute("UPDATE projects SET domain = '~.|.test'"));
  }
  // The command still succeeds; only that site is left out, with a logged reason.
  EXPECT_EQ(call("set_active_php", R"({"version":"8.2.20"})").json, "null");
  EXPECT_EQ(setting(settings_key::kPhpActive), "8.2.20");
  const auto recorded = events();
  EXPECT_TRUE(std::ranges::any_of(recorded, [](const std::string& line) {
    return line.starts_with("nginx site_left_out 'evil' projesinin site dosyası ");
  })) << testing::PrintToString(recorded);
  EXPECT_FALSE(fs::exists(paths().etc / "nginx" / "conf" / "sites" / "evil.conf"));

  // The logs path is changed so the writer would refuse the whole configuration. Both commands
  // then reply invalid_input.
  state().paths.logs = m_tmp / "lo$gs";
  EXPECT_EQ(test::parse_json(call("set_active_php", R"({"version":"8.3.14"})").json)["code"],
            "invalid_input");
  EXPECT_EQ(test::parse_json(call("set_php_settings", R"({"settings":{}})").json)["code"],
            "invalid_input");
  // Neither refused command stored anything or logged a further event.
  EXPECT_EQ(setting(settings_key::kPhpActive), "8.2.20");
  EXPECT_EQ(setting(settings_key::kPhpSettings), std::nullopt);
  EXPECT_EQ(events(), recorded);
}

TEST_F(ComponentCommands, RemoveRuntimeRefusesWhatIsInUse) {
  const auto php84 = test::add_stand_in_runtime(paths(), RuntimeKind::Php, "8.4.1");
  const auto php83 = test::add_stand_in_runtime(paths(), RuntimeKind::Php, "8.3.14");
  const auto php82 = test::add_stand_in_runtime(paths(), RuntimeKind::Php, "8.2.20");
  const auto node20 = test::add_stand_in_runtime(paths(), RuntimeKind::Node, "20.1.0");
  const auto node18 = test::add_stand_in_runtime(paths(), RuntimeKind::Node, "18.19.0");
  // "blog" uses PHP 8.3.14, and the update below gives it Node 20.1.0.
  test::add_project(state(), "blog", m_tmp / "blog" / "public", false, "8.3.14");
  {
    auto db = db_lock(state());
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->execute("UPDATE projects SET node_version = '20.1.0'"));
  }

  const auto refused = [](const std::string& reason) {
    return error(AppError::invalid_input(reason));
  };
  struct Case {
    const char* kind;
    const char* version;
    std::string reply;
  };
  for (const Case& c : {
           // Kinds match exactly and by case, and nginx is not a runtime kind.
           Case{"PHP", "8.2.20", refused("bilinmeyen tür: PHP")},
           Case{"nginx", "1.26.2", refused("bilinmeyen tür: nginx")},
           Case{"php", "8.2", error(AppError::not_found("php 8.2"))},
           Case{"node", "8.2.20", error(AppError::not_found("node 8.2.20"))},
           // Nothing stored: the newest build is the default.
           Case{"php", "8.4.1",
                refused("varsayılan PHP sürümü kaldırılamaz; önce başka bir sürümü varsayılan "
                        "yapın")},
           Case{"php", "8.3.14", refused("bu PHP sürümünü kullanan projeler var")},
           Case{"node", "20.1.0", refused("bu Node sürümünü kullanan projeler var")},
       }) {
    EXPECT_EQ(
        call("remove_runtime", test::dump_json(Json{{"kind", c.kind}, {"version", c.version}}))
            .json,
        c.reply)
        << c.kind << " " << c.version;
  }
  // No refusal removed any build, and none logged an event.
  for (const auto* kept : {&php84, &php83, &php82, &node20, &node18})
    EXPECT_TRUE(fs::exists(kept->executable)) << kept->dir;
  EXPECT_EQ(events(), std::vector<std::string>{});

  // A Node build needs no operation lock: it goes while another operation holds it.
  {
    // The Node removal succeeds while this test holds the operation lock.
    auto held = acquire_operation_lock(state());
    ASSERT_TRUE(held);
    EXPECT_EQ(call("remove_runtime", R"({"kind":"node","version":"18.19.0"})").json, "null");
  }
  // With another default chosen, 8.4.1 is free to go; only its folder goes.
  set_setting(state(), settings_key::kPhpActive, "8.2.20");
  // This config folder is made only to show that removal leaves etc untouched.
  fs::create_directories(paths().etc / "php" / "8.4.1");
  EXPECT_EQ(call("remove_runtime", R"({"kind":"php","version":"8.4.1"})").json, "null");
  EXPECT_FALSE(fs::exists(node18.dir));
  EXPECT_FALSE(fs::exists(php84.dir));
  EXPECT_TRUE(fs::exists(paths().etc / "php" / "8.4.1"));
  EXPECT_EQ(events(), (std::vector<std::string>{"runtimes runtime_removed node 18.19.0",
                                                "runtimes runtime_removed php 8.4.1"}));
}

TEST_F(ComponentCommands, ServicePortAndPhpMyAdmin) {
  // Only nginx and mariadb are accepted ids.
  EXPECT_EQ(call("set_service_port", R"({"id":"apache","port":8080})").json,
            arg_error("set_service_port", "id",
                      "unknown variant `apache`, expected `nginx` or `mariadb`"));
  // Both values fail while the arguments are parsed, so the reply is an argument error.
  for (const char* port : {"70000", "-1"}) {
    const auto reply =
        call("set_service_port", std::string(R"({"id":"nginx","port":)") + port + "}");
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.json.starts_with("\"invalid args `port` for command `set_service_port`"))
        << reply.json;
  }
  // 9900 lies in the range reserved for FastCGI pools, so it is refused even for nginx.
  EXPECT_EQ(
      call("set_service_port", R"({"id":"nginx","port":9900})").json,
      error(AppError::invalid_input("port 9900 PHP FastCGI havuzlarına ayrılmış (9800–9999)")));
  EXPECT_EQ(call("set_service_port", R"({"id":"mariadb","port":8080})").json, "null");
  EXPECT_EQ(service_port(state(), ServiceId::Mariadb).value(), 8080);
  EXPECT_EQ(events(), std::vector<std::string>{"mariadb port_changed 8080"});

  // Until the phpMyAdmin folder exists the reply is not_installed. After that it is not_running,
  // because nginx is not running, and nothing is opened.
  EXPECT_EQ(call("open_phpmyadmin", "{}").json, error(AppError::not_installed("phpMyAdmin")));
  fs::create_directories(phpmyadmin_dir(paths().home));
  EXPECT_EQ(call("open_phpmyadmin", "{}").json, error(AppError::not_running("Nginx")));
  EXPECT_TRUE(m_shell->opened().empty());
}

}  // namespace
}  // namespace velnar
