// Project creation and the WordPress tools end to end through velnar-invoke: copies of Debian's
// nginx, php-cgi, php and mariadbd in a temporary home on free ports, the hosts file on a
// temporary file, the distribution's Composer as Velnar installs it with a path repository holding
// a laravel/laravel stand-in, a
// WP-CLI stand-in, and the WordPress release served over https by a loopback server whose
// certificate comes from a local authority the client is told to trust.

#include "projects/creation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "components/php_settings.hpp"
#include "platform/bytes.hpp"
#include "services/mariadb.hpp"
#include "services/php_ini.hpp"
#include "services/processes.hpp"
#include "services/tls.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/distribution_composer.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"
#include "tests/support/wordpress_fixture.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

// Runs of curl against the project's nginx; SetUp skips the suite when this program is missing.
constexpr const char* kCurl = "/usr/bin/curl";
// The release version offered by the version check; it appears in the archive names, in the
// "WordPress 6.8.1 (…)" line and in the cached download's file name.
constexpr const char* kVersion = "6.8.1";

std::string sha1_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
  return platform::hex(std::span<const unsigned char>(digest, size));
}

using test::TaskRun;

// Each test gets its own temporary home with copies of Debian's servers. Each velnar-invoke run
// starts from the state and files that earlier runs in the same test left behind.
class Creation : public ::testing::Test {
 protected:
  // The skip checks come first, so that for a skipped test m_state stays null and TearDown does
  // nothing.
  void SetUp() override {
    if (!test::debian_servers_present() || !fs::exists("/usr/bin/php8.2") ||
        !fs::exists("/usr/bin/mariadb") || !fs::exists(kCurl)) {
      GTEST_SKIP() << "Debian's servers, PHP, MariaDB's client or curl are missing";
    }
    m_state = test::open_test_state(m_dir.path());
    const Paths& p = paths();
    test::add_debian_nginx(p);
    const InstalledComponent php = test::add_debian_php(p);
    // php.ini is written before any creation, so the php-cgi and php the tools start already carry
    // the host configuration.
    ASSERT_TRUE(write_php_ini(p, php, PhpSettings{}, host_config_target()));
    const InstalledComponent mariadb = test::add_debian_mariadb(p);
    // The MariaDB client is copied beside the server copy so that Velnar's own SQL steps find a
    // client in the component's bin folder.
    test::copy_program("/usr/bin/mariadb", mariadb.dir / "bin");
    // A random block, not the kernel's next free port: tests that start at the same moment
    // would otherwise be handed the same port for their servers.
    m_http = test::free_port_block(3);
    // The block holds three ports in a row: HTTP, HTTPS and MariaDB. For a block starting at 40000
    // that is 40000, 40001 and 40002.
    m_db = static_cast<std::uint16_t>(m_http + 2);
    test::set_service_ports(*m_state, m_http, static_cast<std::uint16_t>(m_http + 1), m_db);
    test::put_pool_on_free_ports(*m_state, test::kPhpVersion);
    // The hosts file starts with one line of the user's; each successful creation adds its .test
    // name to it.
    test::write_file(m_hosts, "127.0.0.1 localhost\n");
    test::write_laravel_package(m_dir / "laravel-package", p.data / "composer",
                                "APP_NAME=Laravel\nAPP_URL=http://localhost\n# DB_HOST=127.0.0.1\n"
                                "DB_CONNECTION=sqlite\n");
    test::write_file(wp_cli_phar_path(p.bin), test::wp_cli_stand_in());

    // The release server: https with a certificate of a local test authority.
    const fs::path tls_etc = m_dir / "release-tls";
    // The release server's certificate is issued for "localhost" by a local authority kept under
    // tls_etc. The client trusts it only through VELNAR_TEST_CA_FILE, which is set to m_ca.
    const auto cert = ensure_site_certificate(tls_etc, "localhost");
    ASSERT_TRUE(cert) << cert.error().message();
    m_ca = ca_cert_path(tls_etc);
    m_release = std::make_unique<test::LoopbackHttpServer>(cert->certificate, cert->key);
    std::vector<test::ZipEntrySpec> entries;
    for (const auto& [name, content] : test::wordpress_release_files())
      entries.push_back({.name = name, .data = content});
    // The archive is kept in memory so that serve_release can publish it again later with a right
    // or a wrong sum.
    m_zip = test::read_file(test::make_zip(m_dir / "release.zip", entries).path);
    serve_release("tr_TR", m_zip, sha1_hex(m_zip));
  }

  // m_state is null only when SetUp skipped or failed before opening the state; in that case no
  // servers were started.
  void TearDown() override {
    if (!m_state) return;
    // On failure, the MariaDB error log is printed, since a server that never came up shows only
    // there.
    if (HasFailure()) {
      for (const char* log : {"mariadb-error.log"}) {
        const fs::path file = paths().logs / log;
        if (fs::exists(file)) std::cerr << file << ":\n" << test::read_file(file) << "\n";
      }
    }
    // Every server that a creation or a service_action started is killed by image name, whichever
    // test started it.
    for (const char* image : {"nginx", "php-cgi", "mariadbd"})
      kill_image(*m_state, image);
  }

  const Paths& paths() const { return m_state->paths; }

  // English archives have no locale suffix. For example, "tr_TR" gives
  // /release/wordpress-6.8.1-tr_TR.zip and "en_US" gives /release/wordpress-6.8.1.zip.
  std::string archive_path(const std::string& locale) const {
    return locale == "en_US" ? fmt::format("/release/wordpress-{}.zip", kVersion)
                             : fmt::format("/release/wordpress-{}-{}.zip", kVersion, locale);
  }
  // The version check answers one offer in the locale (when given) and the English one; the
  // archive of the locale comes with `sum` as its published SHA-1 (upper case, a line feed).
  void serve_release(const std::string& locale, const std::string& zip, const std::string& sum) {
    // Offers are listed in order: the asked locale first, then English. With only tr_TR and en_US
    // routed, a request for fr_FR finds no offer of its own and falls back to English.
    Json offers = Json::array();
    for (const std::string& l : {locale, std::string("en_US")}) {
      offers.push_back({{"response", "upgrade"},
                        {"download", m_release->url(archive_path(l))},
                        {"locale", l},
                        {"version", kVersion}});
      m_release->route(archive_path(l), {.body = zip});
      std::string upper = sum;
      // Publishing the sum upper-cased and followed by a line feed means that every successful
      // download shows the creation accepting that form. WordPressFailuresAndFallback calls
      // serve_release again, first with a wrong sum and then with the right one.
      std::ranges::transform(upper, upper.begin(), ::toupper);
      m_release->route(archive_path(l) + ".sha1", {.body = upper + "\n"});
    }
    m_release->route("/core/version-check/1.7/", {.body = Json{{"offers", offers}}.dump()});
  }

  // Every call in one velnar-invoke process runs in order, each as a task whose lines and reply
  // come back as one TaskRun.
  std::vector<TaskRun> invoke(const std::vector<test::InvokeCall>& calls,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
    // The temporary hosts file is added only when the caller has not named one, so a caller's
    // VELNAR_HOSTS_FILE, such as the directory used to force a hosts error, wins.
    if (std::ranges::none_of(env, [](const auto& e) { return e.first == "VELNAR_HOSTS_FILE"; })) {
      env.emplace_back("VELNAR_HOSTS_FILE", m_hosts.string());
    }
    env.insert(env.end(), {{"VELNAR_TEST_WORDPRESS_BASE", m_release->url("")},
                           {"VELNAR_TEST_CA_FILE", m_ca.string()},
                           {"VELNAR_TEST_WP_LOG", m_wp_log.string()},
                           {"VELNAR_TEST_WP_CMDLINE_LOG", m_wp_cmdlines.string()},
                           {"VELNAR_TEST_ARTISAN_LOG", m_artisan_log.string()},
                           {"COMPOSER_ALLOW_SUPERUSER", "1"}});
    const auto output = test::run_velnar_invoke(paths().home, paths().app_data, calls, env);
    EXPECT_EQ(output.status, 0) << output.stderr_text;
    // Every URL that a run asked to open is collected across calls, and the one-click login check
    // reads it from m_opened.
    for (std::string& opened : output.opened())
      m_opened.push_back(std::move(opened));
    auto runs = test::task_runs(output);
    // One TaskRun per call is expected. When the count differs, callers that index by position see
    // an empty run instead of the wrong one.
    EXPECT_EQ(runs.size(), calls.size());
    return runs;
  }
  // With no run returned, this gives an empty TaskRun, so the caller's expectations fail rather
  // than indexing past the end.
  TaskRun one(const test::InvokeCall& call,
              std::vector<std::pair<std::string, std::string>> env = {}) {
    auto runs = invoke({call}, std::move(env));
    return runs.empty() ? TaskRun{} : runs[0];
  }

  // Requests default to plain HTTP, so URLs use m_http. `extra` is merged last with update, so it
  // can add parent, locale or phpVersion, or override https. The taskId "t-<name>" ties the run's
  // lines to its call.
  static test::InvokeCall create(const std::string& name, const std::string& kind,
                                 Json extra = Json::object()) {
    Json request = {{"name", name}, {"template", kind}, {"https", false}};
    request.update(extra);
    return {"create_project", Json{{"request", request}, {"taskId", "t-" + name}}.dump()};
  }

  // SQL through Debian's own client with our my.ini.
  std::string sql(const std::string& text) {
    // -N -B print bare tab-separated rows without column names. A single value therefore comes
    // back as its text plus a line feed, for example "7\n".
    const auto result = test::run({"/usr/bin/mariadb", defaults_file_arg(my_ini_path(paths().etc)),
                                   "-N", "-B", "-e", text});
    EXPECT_EQ(result.code, 0) << text << ": " << result.output;
    return result.output;
  }
  bool database_exists(const std::string& name) {
    // The name is quoted into a LIKE pattern; callers pass only the database names this file
    // makes.
    return sql("SHOW DATABASES LIKE '" + name + "'").find(name) != std::string::npos;
  }
  void start_mariadb() {
    // The start goes through velnar-invoke like any other call, so the server runs with the ports
    // and my.ini that Velnar writes.
    EXPECT_TRUE(one({"service_action", R"({"target":"mariadb","action":"start"})"}).reply.ok);
  }

  // What curl gets for the project's host name from our nginx, headers included.
  test::RunResult get(const std::string& host, const std::string& path) {
    // --resolve maps the host name to the loopback address for this one request, so the check does
    // not depend on the hosts file. With -i, the output also holds the status line and headers
    // that the login checks look for.
    const std::string port = std::to_string(m_http);
    return test::run({kCurl, "-sS", "-i", "--max-time", "20", "--resolve",
                      host + ":" + port + ":127.0.0.1", "http://" + host + ":" + port + path});
  }

  // The WP-CLI calls recorded since the log was last cleared: their arguments, or (from `log`)
  // their whole command lines.
  std::vector<Json> wp_calls(const fs::path& log) {
    // A missing log means no call has been recorded since the log was last removed, so the list is
    // empty.
    std::vector<Json> calls;
    if (!fs::exists(log)) return calls;
    const std::string text = test::read_file(log);
    // Each line of the log is parsed as one JSON array: one WP-CLI call per line, in call order.
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      calls.push_back(Json::parse(text.substr(at, end - at)));
      at = end + 1;
    }
    return calls;
  }
  std::vector<Json> wp_calls() { return wp_calls(m_wp_log); }

  // m_dir is declared first because the paths below are initialised from it, and members are
  // initialised in declaration order.
  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  fs::path m_hosts = m_dir / "hosts";
  fs::path m_wp_log = m_dir / "wp-cli.log";
  fs::path m_wp_cmdlines = m_dir / "wp-cli-cmdlines.log";
  fs::path m_artisan_log = m_dir / "artisan.log";
  fs::path m_ca;
  std::unique_ptr<test::LoopbackHttpServer> m_release;
  std::string m_zip;
  std::vector<std::string> m_opened;
  // m_http and m_db are set from the port block in SetUp; m_http + 1 is the HTTPS port, and no
  // member keeps it.
  std::uint16_t m_http = 0;
  std::uint16_t m_db = 0;
};

// Eight creations run in one process. Only the first succeeds; each refusal must come back before
// any progress line is written.
TEST_F(Creation, BlankProjectIsServedAndRefusalsComeBeforeAnyLine) {
  ASSERT_TRUE(one({"service_action", R"({"target":"nginx","action":"start"})"}).reply.ok);
  const fs::path taken = m_dir / "parents" / "taken";
  test::write_file(taken / "readme.txt", "mine");
  test::write_file(m_dir / "parents" / "file-here", "");
  // The second "shop" duplicates the first. "taken" names a folder holding a file, and "file-here"
  // names a plain file. "Shop" differs only by case, "pinned" asks for a PHP version that is not
  // installed, "dollar" has a '$' in its parent, and "relative" has a relative parent.
  const auto runs = invoke({
      create("shop", "blank"),
      create("shop", "blank"),
      create("taken", "blank", {{"parent", (m_dir / "parents").string()}}),
      create("file-here", "blank", {{"parent", (m_dir / "parents").string()}}),
      create("Shop", "blank"),
      create("pinned", "blank", {{"phpVersion", "7.4.1"}}),
      create("dollar", "blank", {{"parent", (m_dir / "x$y").string()}}),
      create("relative", "blank", {{"parent", "parents"}}),
  });
  ASSERT_EQ(runs.size(), 8u);

  ASSERT_TRUE(runs[0].reply.ok) << runs[0].reply.json;
  EXPECT_EQ(runs[0].lines, (Lines{"▸ index.php oluşturuldu",
                                  "▸ Yerel adres ve sanal sunucu hazırlanıyor", "✔ Hazır"}));
  const Json created = runs[0].value();
  const fs::path root = paths().home / "www" / "shop";
  EXPECT_EQ(created["project"]["rootPath"], root.string());
  EXPECT_EQ(created["project"]["kind"], "php");
  EXPECT_TRUE(created["project"]["dbName"].is_null());
  // Because the request had https false, the URL uses the HTTP port.
  EXPECT_EQ(created["url"], fmt::format("http://shop.test:{}/", m_http));
  EXPECT_TRUE(created["adminUser"].is_null());
  EXPECT_TRUE(created["hostsError"].is_null());
  EXPECT_EQ(fs::file_size(root / "index.php"), 564u);
  EXPECT_NE(test::read_file(m_hosts).find("shop.test"), std::string::npos);
  const auto page = get("shop.test", "/");
  // The page is fetched through the nginx started above, so a pass shows the virtual host was
  // written and reloaded during the creation.
  EXPECT_NE(page.output.find("<h1>shop.test hazır</h1>"), std::string::npos) << page.output;
  EXPECT_NE(page.output.find("<p>PHP 8.2."), std::string::npos) << page.output;

  struct Refused {
    std::size_t run;
    std::string code, detail;
  };
  // Each entry gives a run's index, its error code and, when non-empty, its exact detail; an empty
  // detail checks only the code.
  const std::vector<Refused> refused = {
      {1, "invalid_input", "geçersiz istek: 'shop' adında bir proje zaten var"},
      {2, "invalid_input", "geçersiz istek: klasör boş değil: " + taken.string()},
      {3, "io", ""},
      {4, "invalid_input", ""},
      {5, "not_installed", ""},
      // A folder nginx cannot hold is refused as adding it would be, before it is made.
      {6, "invalid_input",
       "geçersiz istek: web kökü nginx yapılandırmasına yazılamaz, izin verilmeyen karakter "
       "içeriyor: " +
           (m_dir / "x$y" / "dollar").string()},
      {7, "invalid_input", "geçersiz istek: üst klasör tam bir yol olmalı: parents"},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(runs[r.run].reply.ok) << r.run;
    EXPECT_EQ(runs[r.run].reply.error_code(), r.code) << r.run << runs[r.run].reply.json;
    if (!r.detail.empty()) {
      EXPECT_EQ(runs[r.run].reply.error_detail(), r.detail) << r.run;
    }
    EXPECT_TRUE(runs[r.run].lines.empty()) << r.run;
  }
  // The refusals touched nothing: the user's file is unchanged, and neither the pinned project's
  // folder nor the '$' parent was made.
  EXPECT_EQ(test::read_file(taken / "readme.txt"), "mine");
  EXPECT_FALSE(fs::exists(paths().home / "www" / "pinned"));
  EXPECT_FALSE(fs::exists(m_dir / "x$y"));

  // A hosts file that cannot be written: the project stands, with the step's text as a warning,
  // and nginx serves it at once all the same.
  const auto warned =
      one(create("cafe", "blank"), {{"VELNAR_HOSTS_FILE", (m_dir / "parents").string()}});
  ASSERT_TRUE(warned.reply.ok) << warned.reply.json;
  const std::string hosts_error = warned.value()["hostsError"];
  EXPECT_TRUE(hosts_error.starts_with("dosya sistemi hatası: ")) << hosts_error;
  EXPECT_EQ(warned.lines.back(), "⚠ " + hosts_error);
  EXPECT_EQ(warned.value()["project"]["name"], "cafe");
  const auto cafe = get("cafe.test", "/");
  EXPECT_NE(cafe.output.find("<h1>cafe.test hazır</h1>"), std::string::npos) << cafe.output;
}

// A second creation of a name while the first still runs is refused as a duplicate, so the
// second's rollback can never remove the first one's folder.
TEST_F(Creation, ANameIsTakenWhileItsCreationRuns) {
  ::setenv("VELNAR_HOSTS_FILE", m_hosts.c_str(), 1);
  CreateRequest request;
  request.name = "twin";
  std::optional<Result<ProjectCreated>> second;
  // The sink runs while the first creation is still in progress, after index.php is written. The
  // guard on `second` starts the nested creation only once.
  const LineSink sink = [&](std::string_view line) {
    if (!second && line == "▸ index.php oluşturuldu") {
      second = create_project_blocking(*m_state, [](std::string_view) {}, request);
    }
  };
  const auto first = create_project_blocking(*m_state, sink, request);
  ::unsetenv("VELNAR_HOSTS_FILE");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second);
  // The nested creation must have run and failed as a duplicate, while the first creation's
  // index.php still stands.
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().message(), "geçersiz istek: 'twin' adında bir proje zaten var");
  EXPECT_TRUE(fs::is_regular_file(paths().home / "www/twin/index.php"));
  // Afterwards the registered project holds the name.
  const auto again = create_project_blocking(*m_state, [](std::string_view) {}, request);
  EXPECT_EQ(again.error().message(), "geçersiz istek: 'twin' adında bir proje zaten var");
}

TEST_F(Creation, LaravelSetsEnvMigratesAndRollsBackOnlyWhatItMade) {
  // The creation needs Composer as Velnar installs it; when that cannot be set up, the test skips
  // with the reason given.
  if (auto why = test::install_distribution_composer(paths())) GTEST_SKIP() << *why;
  // MariaDB is started beforehand, so the creation's lines start with the Laravel step and not a
  // server start.
  start_mariadb();
  const auto made = one(create("my-site", "laravel"));
  ASSERT_TRUE(made.reply.ok) << made.reply.json << "\n" << fmt::format("{}", fmt::join(made.lines, "\n"));
  const Json created = made.value();
  EXPECT_EQ(created["project"]["dbName"], "my_site");
  EXPECT_EQ(created["project"]["kind"], "laravel");
  EXPECT_EQ(created["project"]["webRoot"], (paths().home / "www/my-site/public").string());
  EXPECT_TRUE(database_exists("my_site"));
  EXPECT_EQ(test::read_file(paths().home / "www/my-site/.env"),
            fmt::format("APP_NAME=Laravel\nAPP_URL=http://my-site.test:{}\nDB_HOST=127.0.0.1\n"
                        "DB_CONNECTION=mariadb\nDB_PORT={}\nDB_DATABASE=my_site\n"
                        "DB_USERNAME=root\nDB_PASSWORD=\n",
                        m_http, m_db));
  EXPECT_EQ(test::read_file(m_artisan_log), "[\"--no-ansi\",\"migrate\",\"--force\"]\n");
  // MariaDB ran already: no start line. The frame's lines in order, the tools' lines between.
  ASSERT_FALSE(made.lines.empty());
  EXPECT_EQ(made.lines.front(),
            "▸ Laravel kuruluyor (Composer paketleri indiriliyor, birkaç dakika sürebilir)");
  EXPECT_TRUE(made.lines[1].starts_with("$ php ")) << made.lines[1];
  EXPECT_TRUE(made.lines[1].ends_with(
      " --no-ansi create-project laravel/laravel my-site --prefer-dist --no-progress"))
      << made.lines[1];
  // This gives the position of a line in the run; a missing line yields lines.size(), which places
  // it after every line that is present.
  const auto at = [&](const std::string& line) {
    return std::ranges::find(made.lines, line) - made.lines.begin();
  };
  EXPECT_LT(at("▸ Veritabanı oluşturuluyor"), at("▸ .env güncellendi (MariaDB)"));
  EXPECT_LT(at("▸ .env güncellendi (MariaDB)"), at("▸ Yerel adres ve sanal sunucu hazırlanıyor"));
  EXPECT_EQ(made.lines.back(), "✔ Hazır");

  // Failing migrations: the run's own database and folder go; a database that was there before
  // and an empty folder the user chose stay.
  sql("CREATE DATABASE kept_site; CREATE TABLE kept_site.t (x INT); INSERT INTO kept_site.t VALUES (7)");
  fs::create_directories(m_dir / "chosen" / "empty-one");
  // With VELNAR_TEST_ARTISAN_FAIL set, every migration fails after the database and .env steps, so
  // each run has to undo only what it made itself.
  const auto failed = invoke(
      {
          create("new-site", "laravel"),
          create("kept-site", "laravel"),
          create("empty-one", "laravel", {{"parent", (m_dir / "chosen").string()}}),
      },
      {{"VELNAR_TEST_ARTISAN_FAIL", "1"}});
  ASSERT_EQ(failed.size(), 3u);
  for (const TaskRun& run : failed) {
    EXPECT_EQ(run.reply.error_code(), "command_failed") << run.reply.json;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_TRUE(run.lines.back().starts_with("✖ ")) << run.lines.back();
    EXPECT_NE(run.lines.back().find("migration failed on demand"), std::string::npos);
  }
  EXPECT_FALSE(database_exists("new_site"));
  EXPECT_FALSE(fs::exists(paths().home / "www/new-site"));
  EXPECT_EQ(sql("SELECT x FROM kept_site.t"), "7\n");
  EXPECT_TRUE(fs::is_directory(m_dir / "chosen" / "empty-one"));
  EXPECT_FALSE(database_exists("empty_one"));
  // None of them was registered.
  EXPECT_EQ(one({"list_projects", "{}"}).value().size(), 1u);
}

TEST_F(Creation, WordPressDownloadsVerifiesAndInstalls) {
  // The user has given MariaDB's root a password: the server asks for it, the settings hold it,
  // and the server is stopped again so that the creation starts it.
  const std::string root_password = "r00t şifre#7";
  start_mariadb();
  // The server resolves no names: every client of ours is root at 127.0.0.1.
  sql(fmt::format("ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY '{}'", root_password));
  set_setting(*m_state, settings_key::kMariadbRootPassword, root_password);
  ASSERT_TRUE(write_my_ini(*m_state, m_db));
  ASSERT_TRUE(one({"service_action", R"({"target":"mariadb","action":"stop"})"}).reply.ok);

  const auto made = one(create("blog", "wordpress"));
  ASSERT_TRUE(made.reply.ok) << made.reply.json << "\n" << fmt::format("{}", fmt::join(made.lines, "\n"));
  const Json created = made.value();
  EXPECT_EQ(created["adminUser"], "admin");
  const std::string password = created["adminPassword"];
  EXPECT_EQ(password.size(), 16u);
  EXPECT_EQ(created["project"]["kind"], "wordpress");
  EXPECT_EQ(created["project"]["dbName"], "blog");

  // The frame: MariaDB had to be started; the tools' "$ " lines, the password in none of them.
  const Lines& l = made.lines;
  // The length is checked before l[0] to l[5] are indexed; the join prints the whole run when the
  // check fails.
  ASSERT_GE(l.size(), 12u) << fmt::format("{}", fmt::join(l, "\n"));
  EXPECT_EQ(l[0], "▸ MariaDB başlatılıyor");
  EXPECT_EQ(l[1], "▸ WordPress indiriliyor");
  EXPECT_EQ(l[2], "WordPress 6.8.1 (tr_TR)");
  EXPECT_EQ(l[3], "SHA-1 doğrulandı");
  EXPECT_EQ(l[4], "▸ Veritabanı oluşturuluyor");
  EXPECT_TRUE(l[5].starts_with("$ php ") &&
              l[5].find(" config create --dbname=blog --dbuser=root --prompt=dbpass "
                        "--dbhost=127.0.0.1:") != std::string::npos)
      << l[5];
  const auto install = std::ranges::find(l, "▸ WordPress kuruluyor");
  ASSERT_NE(install, l.end());
  // The command line of the install is the line right after its "▸ WordPress kuruluyor" step line.
  const std::string& install_line = *(install + 1);
  EXPECT_NE(install_line.find(fmt::format(" core install --url=http://blog.test:{} --title=blog "
                                          "--admin_user=admin --prompt=admin_password "
                                          "--admin_email=admin@blog.test --skip-email",
                                          m_http)),
            std::string::npos)
      << install_line;
  // No progress line may contain either password, not even inside a command line echoed with "$ ".
  for (const std::string& line : l) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
    EXPECT_EQ(line.find(root_password), std::string::npos) << line;
  }
  EXPECT_EQ(l[l.size() - 2], "▸ Yerel adres ve sanal sunucu hazırlanıyor");
  EXPECT_EQ(l.back(), "✔ Hazır");

  const auto calls = wp_calls();
  ASSERT_EQ(calls.size(), 2u);
  const fs::path root = paths().home / "www" / "blog";
  // config create gets its database password through --prompt=dbpass rather than as an argument;
  // the locale is the one the served offer named.
  EXPECT_EQ(calls[0],
            (Json{"--path=" + root.string(), "config", "create", "--dbname=blog", "--dbuser=root",
                  "--prompt=dbpass", fmt::format("--dbhost=127.0.0.1:{}", m_db), "--locale=tr_TR",
                  "--skip-check"}));
  EXPECT_EQ(calls[1][6], "--prompt=admin_password");
  // Both passwords reached WP-CLI on its standard input (the site's configuration holds the root
  // password and its install logged in with it), and no command line of it held either: every
  // account of the machine can read those.
  EXPECT_NE(test::read_file(root / "wp-config.php")
                .find(fmt::format("define( 'DB_PASSWORD', '{}' );", root_password)),
            std::string::npos);
  EXPECT_EQ(sql("SELECT user_pass FROM blog.wp_users WHERE user_login = 'admin'"),
            sha1_hex(password) + "\n");
  const auto cmdlines = wp_calls(m_wp_cmdlines);
  ASSERT_EQ(cmdlines.size(), 2u);
  for (const Json& cmdline : cmdlines) {
    EXPECT_EQ(fs::path(cmdline.at(0).get<std::string>()).filename(), "php") << cmdline;
    for (const Json& arg : cmdline) {
      EXPECT_EQ(arg.get<std::string>().find(password), std::string::npos) << cmdline;
      EXPECT_EQ(arg.get<std::string>().find(root_password), std::string::npos) << cmdline;
    }
  }
  // wp_options holds the site URL that core install was given, built with the HTTP port.
  EXPECT_EQ(sql("SELECT option_value FROM blog.wp_options"),
            fmt::format("http://blog.test:{}\n", m_http));
  EXPECT_TRUE(fs::is_regular_file(root / "wp-load.php"));
  EXPECT_TRUE(fs::is_regular_file(paths().home / "downloads" / "wordpress-6.8.1-tr_TR.zip"));
  // The version check was asked for the tr_TR locale, and the archive was fetched with Velnar's
  // own user agent.
  EXPECT_EQ(m_release->last_query("/core/version-check/1.7/"), "locale=tr_TR");
  EXPECT_EQ(m_release->last_user_agent(archive_path("tr_TR")), "Velnar/0.2.0");

  // Again with the archive cached: no archive request; a database that already holds a site is
  // left alone and no password is made up.
  sql("CREATE DATABASE again; CREATE TABLE again.wp_options (option_name VARCHAR(10))");
  const auto again = one(create("again", "wordpress"));
  ASSERT_TRUE(again.reply.ok) << again.reply.json;
  // The tr_TR archive was requested only once in this test, so the second creation reused the
  // archive cached in downloads.
  EXPECT_EQ(m_release->requests(archive_path("tr_TR")), 1u);
  EXPECT_TRUE(again.value()["adminUser"].is_null());
  EXPECT_TRUE(again.value()["adminPassword"].is_null());
  EXPECT_EQ(std::ranges::count(again.lines,
                               "⚠ Veritabanında WordPress zaten kurulu; yönetici parolası "
                               "değiştirilmedi"),
            1);
  EXPECT_EQ(std::ranges::count(again.lines, "▸ WordPress kuruluyor"), 0);
}

TEST_F(Creation, WordPressFailuresAndFallback) {
  start_mariadb();
  test::write_file(paths().home / "www" / "full" / "x", "");
  // An invalid locale code ("pt-BR") fails with one "✖ " line, while a non-empty folder fails with
  // no lines. "fr_FR" has no offer and falls back to English.
  const auto early = invoke({
      create("lang", "wordpress", {{"locale", "pt-BR"}}),
      create("full", "wordpress"),
      create("english", "wordpress", {{"locale", "fr_FR"}}),
  });
  ASSERT_EQ(early.size(), 3u);
  EXPECT_EQ(early[0].reply.error_detail(), "geçersiz istek: geçersiz dil kodu");
  EXPECT_EQ(early[0].lines, (Lines{"✖ geçersiz istek: geçersiz dil kodu"}));
  EXPECT_FALSE(fs::exists(paths().home / "www" / "lang"));
  EXPECT_EQ(early[1].reply.error_detail(),
            "geçersiz istek: klasör boş değil: " + (paths().home / "www/full").string());
  EXPECT_TRUE(early[1].lines.empty());
  // No offer in the language: the English one names the file, the line and the locale.
  ASSERT_TRUE(early[2].reply.ok) << early[2].reply.json;
  EXPECT_EQ(early[2].lines.at(1), "WordPress 6.8.1 (en_US)");
  EXPECT_TRUE(fs::exists(paths().home / "downloads" / "wordpress-6.8.1-en_US.zip"));
  // The argument at index 7 of config create is the locale: path, config, create, dbname, dbuser,
  // prompt and dbhost come before it.
  EXPECT_EQ(wp_calls().at(0).at(7), "--locale=en_US");

  // A published sum that does not match: checksum, no ".part", nothing left of the run.
  serve_release("tr_TR", m_zip, std::string(40, 'a'));
  const auto bad = one(create("bad-sum", "wordpress"));
  EXPECT_EQ(bad.reply.error_code(), "checksum") << bad.reply.json;
  ASSERT_FALSE(bad.lines.empty());
  EXPECT_TRUE(bad.lines.back().starts_with("✖ ")) << bad.lines.back();
  EXPECT_FALSE(fs::exists(paths().home / "downloads" / "wordpress-6.8.1-tr_TR.zip.part"));
  EXPECT_FALSE(fs::exists(paths().home / "downloads" / "wordpress-6.8.1-tr_TR.zip"));
  EXPECT_FALSE(fs::exists(paths().home / "www" / "bad-sum"));

  // WP-CLI failing after the database was made: the database goes too.
  serve_release("tr_TR", m_zip, sha1_hex(m_zip));
  const auto failed = one(create("no-cli", "wordpress"), {{"VELNAR_TEST_WP_FAIL", "core install"}});
  EXPECT_EQ(failed.reply.error_code(), "command_failed");
  EXPECT_NE(failed.lines.back().find("core install failed on demand"), std::string::npos)
      << failed.lines.back();
  EXPECT_FALSE(database_exists("no_cli"));
  EXPECT_FALSE(fs::exists(paths().home / "www" / "no-cli"));
}

TEST_F(Creation, WordPressToolsAndOneClickLogin) {
  if (auto why = test::install_distribution_composer(paths())) GTEST_SKIP() << *why;
  const auto nginx = one({"service_action", R"({"target":"nginx","action":"start"})"});
  ASSERT_TRUE(nginx.reply.ok) << nginx.reply.json;
  const auto made = invoke({create("press", "wordpress"), create("lara", "laravel"),
                            create("plain", "blank")});
  ASSERT_EQ(made.size(), 3u);
  for (const TaskRun& run : made)
    ASSERT_TRUE(run.reply.ok) << run.reply.json;
  const std::int64_t press = made[0].value()["project"]["id"];
  const std::int64_t lara = made[1].value()["project"]["id"];
  const std::int64_t plain = made[2].value()["project"]["id"];
  const fs::path root = paths().home / "www" / "press";
  // Removing the log leaves wp_calls() with only the tools' calls and none from the creations.
  fs::remove(m_wp_log);

  // Every search in a batch reuses the task id "sr"; the runs are told apart by their position.
  auto search = [](std::int64_t id, const std::string& from, bool dry) {
    return test::InvokeCall{"wp_search_replace", Json{{"id", id},
                                                      {"from", from},
                                                      {"to", ""},
                                                      {"dryRun", dry},
                                                      {"taskId", "sr"}}
                                                     .dump()};
  };
  // In order: a dry run with a leading space, a real run, a search of only whitespace (space,
  // no-break space, tab), WP_DEBUG on, its status, and then a search and a status on the Laravel
  // project.
  const auto tools = invoke({
      search(press, " http://old", true),
      search(press, "old", false),
      search(press, " \u00A0\t", true),
      {"set_wp_debug", Json{{"id", press}, {"enabled", true}}.dump()},
      {"wp_debug_status", Json{{"id", press}}.dump()},
      search(lara, "x", false),
      {"wp_debug_status", Json{{"id", lara}}.dump()},
  });
  ASSERT_EQ(tools.size(), 7u);
  EXPECT_EQ(tools[0].reply.json, "0");
  ASSERT_EQ(tools[0].lines.size(), 2u);
  // The empty replacement shows as the doubled space before --all-tables, and the leading space of
  // the search text survives in its quotes.
  EXPECT_TRUE(tools[0].lines[0].ends_with(
      " search-replace \" http://old\"  --all-tables --precise --report-changed-only --dry-run"))
      << tools[0].lines[0];
  EXPECT_EQ(tools[0].lines[1], "Success: 0 replacements to be made.");
  EXPECT_TRUE(tools[1].lines[0].ends_with(" --report-changed-only")) << tools[1].lines[0];
  // Whitespace alone, including a no-break space, counts as empty. It is refused before WP-CLI
  // runs, which is why only two search calls are logged.
  EXPECT_EQ(tools[2].reply.error_detail(), "geçersiz istek: aranacak metin boş olamaz");
  EXPECT_EQ(tools[3].reply.json, "null");
  EXPECT_EQ(tools[4].reply.json, "true");
  for (std::size_t i : {5u, 6u}) {
    EXPECT_EQ(tools[i].reply.error_detail(),
              "geçersiz istek: bu işlem yalnızca wordpress projelerinde kullanılabilir")
        << i;
  }
  const auto calls = wp_calls();
  // Two searches plus the config sets made for the debug switch; the refused calls add nothing to
  // the log.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], (Json{"--path=" + root.string(), "search-replace", " http://old", "",
                            "--all-tables", "--precise", "--report-changed-only", "--dry-run"}));
  EXPECT_EQ(calls[2], (Json{"--path=" + root.string(), "config", "set", "WP_DEBUG", "true",
                            "--raw", "--type=constant"}));
  EXPECT_EQ(calls[4][3], "WP_DEBUG_DISPLAY");
  EXPECT_EQ(calls[4][4], "false");
  const std::string config = test::read_file(root / "wp-config.php");
  EXPECT_NE(config.find("define( 'WP_DEBUG_LOG', true );"), std::string::npos) << config;
  // Anything but "true" or "1" is off.
  test::write_file(root / "wp-config.php", "<?php\ndefine( 'WP_DEBUG', TRUE );\n");
  EXPECT_EQ(one({"wp_debug_status", Json{{"id", press}}.dump()}).reply.json, "false");

  // One-click login through the real nginx and php-cgi.
  const auto login = invoke({{"wp_login", Json{{"id", press}}.dump()},
                             {"wp_login", Json{{"id", plain}}.dump()}});
  ASSERT_EQ(login.size(), 2u);
  // On success, wp_login replies null and asks for a URL to be opened. The blank project is
  // refused without any wp-content folder being made for it.
  EXPECT_EQ(login[0].reply.json, "null");
  EXPECT_EQ(login[1].reply.error_detail(),
            "geçersiz istek: bu işlem yalnızca wordpress projelerinde kullanılabilir");
  EXPECT_FALSE(fs::exists(paths().home / "www/plain/wp-content"));
  ASSERT_EQ(m_opened.size(), 1u);
  const std::string prefix = fmt::format("http://press.test:{}/wp-login.php?velnar_login=", m_http);
  ASSERT_TRUE(m_opened[0].starts_with(prefix)) << m_opened[0];
  const std::string token = m_opened[0].substr(prefix.size());
  EXPECT_EQ(token.size(), 48u);
  // The served token file holds the hash alone, and the hash does not log in.
  const auto served = get("press.test", "/wp-content/velnar-login.token");
  EXPECT_EQ(served.output.find(token), std::string::npos);
  EXPECT_NE(served.output.find(platform::sha256_hex(token)), std::string::npos) << served.output;

  const std::string path = m_opened[0].substr(m_opened[0].find("/wp-login.php"));
  // The first use of the token redirects to wp-admin and removes the token file, so the same URL
  // used again only lands on the stub's login page.
  const auto first = get("press.test", path);
  EXPECT_NE(first.output.find("HTTP/1.1 302"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("Location: /wp-admin/"), std::string::npos) << first.output;
  EXPECT_EQ(test::read_file(root / "wp-content/stub-auth.log"), "[7,true,false,7]\n");
  EXPECT_FALSE(fs::exists(root / "wp-content/velnar-login.token"));
  const auto second = get("press.test", path);
  EXPECT_NE(second.output.find("stub login page"), std::string::npos) << second.output;

  // A fresh token, tried with its hash: consumed, no login.
  ASSERT_EQ(one({"wp_login", Json{{"id", press}}.dump()}).reply.json, "null");
  const std::string hash = test::read_file(root / "wp-content/velnar-login.token");
  EXPECT_EQ(hash.size(), 64u);
  const auto by_hash = get("press.test", "/wp-login.php?velnar_login=" + hash);
  EXPECT_NE(by_hash.output.find("stub login page"), std::string::npos) << by_hash.output;
  // The auth log is unchanged from the first login, so sending the hash logged nobody in even
  // though it used up the token.
  EXPECT_EQ(test::read_file(root / "wp-content/stub-auth.log"), "[7,true,false,7]\n");
}

}  // namespace
}  // namespace velnar
