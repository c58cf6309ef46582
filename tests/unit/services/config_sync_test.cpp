/*
 * Checks config sync: how the phpMyAdmin secret is made and kept, and sync_config as driven by the
 * SyncConfig fixture. The fixture gives each test a fresh state in its own temporary folder with
 * three free service ports. Its sync() lists the installed components, reads the config inputs and
 * syncs them in that order. Most tests take a snapshot of every file under home before and after a
 * sync to show what was or was not written. One test instead reads the inputs itself and changes
 * the projects table before syncing.
 */
#include "services/config_sync.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "app/events.hpp"
#include "app/paths.hpp"
#include "app/settings.hpp"
#include "platform/tcp_listeners.hpp"
#include "services/tls.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/file_snapshot.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// The stored "short" value is not 32 bytes. It is neither returned nor replaced while the folder
// is missing or is a file. Once the folder exists, a 32-character lower-case hex secret is made
// and stored, and the next call returns the same value.
TEST(PhpMyAdminSecret, OnlyWithTheFolderMadeOnceAndKept) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  const fs::path folder = state->paths.home / "apps" / "phpmyadmin";

  set_setting(*state, settings_key::kPhpMyAdminSecret, "short");
  EXPECT_EQ(phpmyadmin_secret(*state), std::nullopt);
  test::write_file(folder, "a file, not a folder");
  EXPECT_EQ(phpmyadmin_secret(*state), std::nullopt);
  EXPECT_EQ(get_setting(*state, settings_key::kPhpMyAdminSecret), "short");

  fs::remove(folder);
  fs::create_directories(folder);
  const auto made = phpmyadmin_secret(*state);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 32u);
  EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(get_setting(*state, settings_key::kPhpMyAdminSecret), made);
  EXPECT_EQ(phpmyadmin_secret(*state), made);

  // Any 32-byte value is taken as it stands.
  set_setting(*state, settings_key::kPhpMyAdminSecret, std::string(32, 'Z'));
  EXPECT_EQ(phpmyadmin_secret(*state), std::string(32, 'Z'));
}

// m_dir is declared before m_state, so the temporary folder exists before the state is opened
// inside it and is destroyed after it.
class SyncConfig : public ::testing::Test {
 protected:
  SyncConfig() : m_state(test::open_test_state(m_dir.path())) {
    test::set_service_ports(state(), test::free_port(), test::free_port(), test::free_port());
  }
  AppState& state() { return *m_state; }
  const Paths& paths() { return m_state->paths; }
  fs::path conf(const fs::path& rel) { return paths().etc / "nginx" / "conf" / rel; }
  // TRY returns the read error early; the same installed list feeds both the read and the sync.
  Result<std::vector<PhpPool>> sync() {
    const auto installed = list_installed_components(paths().bin);
    return sync_config(state(), installed, TRY(read_config_inputs(state(), installed)));
  }
  // The stamp is the kConfigTemplates setting; the tests use it to tell a completed sync from a
  // failed one.
  std::optional<std::string> stamp() {
    return get_setting(state(), settings_key::kConfigTemplates);
  }

  test::FileSnapshot snapshot() { return test::snapshot_files(paths().home); }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
};

// Two PHP versions get pools on separate port ranges. blog and shop use the installed 8.2.20,
// while legacy asks for 7.4.33, which is not installed. Only shop is https.
TEST_F(SyncConfig, WritesEveryFileForTheStateStoresTheStampAndThenTouchesNothing) {
  test::add_stand_in_web_stack(paths(), "8.3.14");
  test::add_stand_in_runtime(paths(), RuntimeKind::Php, "8.2.20");
  fs::create_directories(phpmyadmin_dir(paths().home));
  const PortList ports83 = test::put_pool_on_free_ports(state(), "8.3.14", 9800, 9899);
  const PortList ports82 = test::put_pool_on_free_ports(state(), "8.2.20", 9900, 9999);
  test::add_project(state(), "blog", m_dir / "blog" / "public", false, "8.2.20");
  test::add_project(state(), "legacy", m_dir / "legacy" / "public", false, "7.4.33");
  test::add_project(state(), "shop", m_dir / "shop" / "public", true, "8.2.20");

  const auto pools = sync();
  ASSERT_TRUE(pools) << pools.error().diagnostic();
  // The active PHP first, each version once; a project on a PHP that is not installed adds none.
  ASSERT_EQ(pools->size(), 2u);
  EXPECT_EQ((*pools)[0].php.version, "8.3.14");
  EXPECT_EQ((*pools)[0].ports, ports83);
  EXPECT_EQ((*pools)[1].php.version, "8.2.20");
  EXPECT_EQ((*pools)[1].ports, ports82);
  EXPECT_EQ(stamp(), "0.2.0+2");

  // Each project gets a site file, including legacy. Each installed PHP gets an ini. The
  // phpMyAdmin config appears because its folder was created. Only shop, being https, gets a
  // certificate key.
  for (const fs::path& file :
       {conf("nginx.conf"), conf("mime.types"), conf("fastcgi_params"), conf("sites/blog.conf"),
        conf("sites/legacy.conf"), conf("sites/shop.conf"), php_ini_path(paths().etc, "8.3.14"),
        php_ini_path(paths().etc, "8.2.20"), paths().etc / "localhost.json",
        phpmyadmin_dir(paths().home) / "config.inc.php",
        welcome_site_dir(paths().home) / "index.php",
        site_certificate_paths(paths().etc, "shop.test").key}) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  const std::string nginx_conf = test::read_file(conf("nginx.conf"));
  // The 8.2 upstream points at the first port of the pool placed for 8.2.20.
  EXPECT_NE(nginx_conf.find("upstream velnar_php_82 {\n        server 127.0.0.1:" +
                            std::to_string(ports82[0]) + ";"),
            std::string::npos)
      << nginx_conf;
  // legacy's missing PHP falls back to the 8.3 upstream, the active version.
  EXPECT_NE(test::read_file(conf("sites/legacy.conf")).find("fastcgi_pass   velnar_php_83;"),
            std::string::npos);
  const std::string shop = test::read_file(conf("sites/shop.conf"));
  EXPECT_NE(shop.find("fastcgi_pass   velnar_php_82;"), std::string::npos);
  // shop's https flag turns into an ssl listen directive.
  EXPECT_NE(shop.find(" ssl;\n"), std::string::npos);
  EXPECT_NE(test::read_file(php_ini_path(paths().etc, "8.3.14")).find("extension=curl\n"),
            std::string::npos);
  EXPECT_NE(test::read_file(paths().etc / "localhost.json").find("\"phpMyAdmin\": true"),
            std::string::npos);

  // Nothing changed: no file is touched, and the placement of both pools took one look at the
  // machine's listeners.
  const auto before = snapshot();
  // listener_looks counts scans of the machine's listeners, so the difference shows both pools
  // were placed from a single scan.
  const std::uint64_t looks = platform::listener_looks();
  ASSERT_TRUE(sync());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(platform::listener_looks() - looks, 1u);
}

// Nginx is checked before PHP. Failing either way creates no etc folder and stores no stamp.
TEST_F(SyncConfig, NeedsNginxAndPhp) {
  auto result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Nginx kurulu değil");
  test::add_stand_in_runtime(paths(), RuntimeKind::Nginx, "1.26.2");
  result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "PHP kurulu değil");
  EXPECT_FALSE(fs::exists(paths().etc));
  EXPECT_EQ(stamp(), std::nullopt);
}

// After a good sync the stamp is set back to an older value, so a later failure shows as that
// value left unchanged.
TEST_F(SyncConfig, ACertificateThatCannotBeMadeStopsBeforeAnyFileAndKeepsTheStamp) {
  test::add_stand_in_web_stack(paths());
  test::put_pool_on_free_ports(state(), "8.3.14");
  test::add_project(state(), "blog", m_dir / "blog" / "public");
  ASSERT_TRUE(sync());
  set_setting(state(), settings_key::kConfigTemplates, "0.1.9+1");

  // The authority's folder cannot be made: a file holds its place.
  test::write_file(paths().etc / "ssl", "not a folder");
  // shop is https and needs a certificate, which cannot be made because a file sits at etc/ssl.
  // The sync fails with an Io error, and the snapshot shows that no file, not even blog's, was
  // rewritten.
  test::add_project(state(), "shop", m_dir / "shop" / "public", true);
  const auto before = snapshot();
  const auto result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Io) << result.error().diagnostic();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(stamp(), "0.1.9+1");
}

// The rows are read when the operation begins; a project removed after that (its row and its
// files gone) gets no certificate or site file from the regeneration, while one registered again
// under the name meanwhile keeps what is made for it.
TEST_F(SyncConfig, AProjectRemovedAfterItsRowWasReadLeavesNoFile) {
  // Each round adds shop, reads the inputs, deletes shop's row, and in the second round registers
  // shop again under another root before syncing. shop's certificate, key, expiry file and site
  // file exist only in the second round. blog keeps its files both times, and the final delete
  // makes each round start without shop.
  test::add_stand_in_web_stack(paths());
  test::put_pool_on_free_ports(state(), "8.3.14");
  test::add_project(state(), "blog", m_dir / "blog" / "public", true);
  const std::vector<fs::path> shop_files = {
      site_certificate_paths(paths().etc, "shop.test").certificate,
      site_certificate_paths(paths().etc, "shop.test").key,
      paths().etc / "ssl" / "sites" / "shop.test.expires", conf("sites/shop.conf")};
  for (const bool registered_again : {false, true}) {
    SCOPED_TRACE(registered_again ? "registered again" : "removed");
    test::add_project(state(), "shop", m_dir / "shop" / "public", true);
    const auto installed = list_installed_components(paths().bin);
    const ConfigInputs inputs = read_config_inputs(state(), installed).value();
    {
      auto db = db_lock(state());
      ASSERT_TRUE(db);
      ASSERT_TRUE((*db)->execute("DELETE FROM projects WHERE name = 'shop'"));
    }
    if (registered_again) test::add_project(state(), "shop", m_dir / "shop2" / "public", true);
    const auto result = sync_config(state(), installed, inputs);
    ASSERT_TRUE(result) << result.error().diagnostic();
    for (const fs::path& file : shop_files)
      EXPECT_EQ(fs::exists(file), registered_again) << file;
    EXPECT_TRUE(fs::exists(conf("sites/blog.conf")));
    EXPECT_TRUE(fs::exists(site_certificate_paths(paths().etc, "blog.test").key));
    auto db = db_lock(state());
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->execute("DELETE FROM projects WHERE name = 'shop'"));
  }
}

// A project whose name or domain nginx would read as a pattern, whose site file sites/*.conf
// would never include, or whose web root the writer refuses is left out: no site file, no
// certificate, an event that names it; the other projects are written as before.
TEST_F(SyncConfig, APatternDomainDotNameOrRefusedRootIsLeftOutAndRecorded) {
  // blog is synced first; every case must leave the tree exactly as this snapshot holds it.
  test::add_stand_in_web_stack(paths());
  test::put_pool_on_free_ports(state(), "8.3.14");
  test::add_project(state(), "blog", m_dir / "blog" / "public", true);
  ASSERT_TRUE(sync());
  const auto before = snapshot();

  struct Case {
    std::string name;
    std::string domain;
    std::string root = "evil/public";
  };
  // The cases cover domains nginx would read as patterns (a leading ~, a *, a bare .test), a name
  // starting with a dot, a semicolon in the domain, and web roots containing $ or braces.
  for (const Case& c : {Case{"evil", "~.|.test"}, Case{"evil", "*.test"}, Case{"evil", ".test"},
                        Case{".hidden", ".hidden.test"}, Case{"x", "x;y.test"},
                        Case{"evil", "evil.test", "x$y/evil"}, Case{"evil", "evil.test", "x{y}"}}) {
    SCOPED_TRACE(c.name + " " + c.domain + " " + c.root);
    // The domain is then written straight into the table, so the case's domain reaches the sync as
    // given.
    test::add_project(state(), c.name, m_dir / c.root, true);
    {
      auto db = db_lock(state());
      ASSERT_TRUE(db);
      ASSERT_TRUE(
          (*db)->execute("UPDATE projects SET domain = ?1 WHERE name = ?2", c.domain, c.name));
    }
    const auto result = sync();
    ASSERT_TRUE(result) << result.error().diagnostic();
    // An unchanged snapshot shows the left-out project added no site file or certificate and
    // blog's files were not rewritten.
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fs::exists(site_certificate_paths(paths().etc, c.domain).certificate));
    // Only the newest event is loaded; it must be the warning that names the project and gives the
    // invalid-request reason.
    const auto events = load_recent_events(state(), 1).value();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, "site_left_out");
    EXPECT_EQ(events[0].level, "warn");
    EXPECT_TRUE(events[0].detail->starts_with("'" + c.name +
                                              "' projesinin site dosyası "
                                              "yazılamadı: geçersiz istek: "))
        << *events[0].detail;
    // The row is removed so the next case starts with only blog registered.
    auto db = db_lock(state());
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->execute("DELETE FROM projects WHERE name = ?1", c.name));
  }
}

}  // namespace
}  // namespace velnar
