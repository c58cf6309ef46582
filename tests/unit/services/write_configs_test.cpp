#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "services/config.hpp"
#include "services/local_site.hpp"
#include "tests/support/file_snapshot.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/services/fixtures.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

class WriteServerConfigs : public testing::Test {
 protected:
  void SetUp() override {
    m_paths = test::paths_under(m_home.path() / "Velnar");
    m_config = test::two_pool_config(m_paths.bin);
    test::write_file(m_config.nginx_runtime.dir / "conf" / "mime.types",
                     "types { text/html html; }\n");
    test::write_file(m_config.nginx_runtime.dir / "conf" / "fastcgi_params",
                     "fastcgi_param A b;\n");
    for (const PhpPool& pool : m_config.pools)
      test::write_file(pool.php.dir / "ext" / "opcache.so", "");
    SiteConfig shop = test::site("shop", m_home / "shop");
    shop.certificate = site_certificate_paths(m_paths.etc, "shop.test");
    m_config.sites = {test::site("blog", m_home / "blog" / "public"), shop};
  }

  Status write() {
    return write_server_configs(m_paths, m_config, PhpSettings{}, test::linux_target());
  }
  fs::path conf(const fs::path& rel) const { return m_paths.etc / "nginx" / "conf" / rel; }

  test::FileSnapshot snapshot() const { return test::snapshot_files(m_paths.home); }

  test::TempDir m_home;
  Paths m_paths;
  ServerConfig m_config;
};

TEST_F(WriteServerConfigs, WritesEveryFileAndASecondRunTouchesNothing) {
  fs::create_directories(m_paths.home / "apps" / "phpmyadmin");
  m_config.secret = std::string(32, 'f');
  ASSERT_TRUE(write()) << write().error().diagnostic();

  for (const fs::path& file :
       {conf("nginx.conf"), conf("mime.types"), conf("fastcgi_params"), conf("sites/blog.conf"),
        conf("sites/shop.conf"), m_paths.etc / "php" / "8.3.14" / "php.ini",
        m_paths.etc / "php" / "8.2.20" / "php.ini", m_paths.etc / "localhost.json",
        m_paths.home / "apps" / "phpmyadmin" / "config.inc.php",
        m_paths.home / "www" / "localhost" / "index.php"}) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  for (const fs::path& dir :
       {m_paths.etc / "nginx" / "logs", m_paths.etc / "nginx" / "temp", m_paths.logs / "sites",
        m_paths.home / "tmp" / "sessions", m_paths.home / "tmp" / "phpmyadmin",
        m_paths.home / "tmp" / "opcache" / "8.3.14", m_paths.home / "tmp" / "opcache" / "8.2.20"}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  }
  EXPECT_EQ(test::read_file(conf("mime.types")), "types { text/html html; }\n");
  EXPECT_EQ(test::read_file(m_paths.home / "www" / "localhost" / "index.php"), welcome_page_text());
  EXPECT_NE(test::read_file(conf("sites/shop.conf")).find(" ssl;\n"), std::string::npos);
  EXPECT_EQ(test::read_file(conf("sites/blog.conf")).find(" ssl;\n"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat((m_paths.home / "apps" / "phpmyadmin" / "config.inc.php").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto before = snapshot();
  ASSERT_TRUE(write());
  EXPECT_EQ(snapshot(), before);
  for (const auto& [path, _] : before)
    EXPECT_FALSE(path.ends_with(".bak")) << path;
}

TEST_F(WriteServerConfigs, StaleSiteFilesGoOtherFilesStay) {
  ASSERT_TRUE(write());
  test::write_file(conf("sites/notes.conf"), "# elle\n");
  test::write_file(conf("sites/notes.txt"), "not\n");
  fs::create_directories(conf("sites/x.conf"));
  m_config.sites.pop_back();  // shop removed
  ASSERT_TRUE(write());

  EXPECT_TRUE(fs::exists(conf("sites/blog.conf")));
  EXPECT_FALSE(fs::exists(conf("sites/shop.conf")));
  EXPECT_FALSE(fs::exists(conf("sites/notes.conf")));
  EXPECT_TRUE(fs::exists(conf("sites/notes.txt")));
  EXPECT_TRUE(fs::is_directory(conf("sites/x.conf")));
}

TEST_F(WriteServerConfigs, WithoutPhpMyAdminNoConfigurationAndFlagFalse) {
  ASSERT_TRUE(write());
  EXPECT_FALSE(fs::exists(m_paths.home / "apps" / "phpmyadmin" / "config.inc.php"));
  EXPECT_FALSE(fs::exists(m_paths.home / "tmp" / "phpmyadmin"));
  EXPECT_NE(test::read_file(m_paths.etc / "localhost.json").find("\"phpMyAdmin\": false,"),
            std::string::npos);
  EXPECT_EQ(test::read_file(conf("nginx.conf")).find("phpmyadmin"), std::string::npos);
}

TEST_F(WriteServerConfigs, AnUnsafeWebRootStopsBeforeAnyFileIsWritten) {
  m_config.sites.push_back(test::site("zeta", "/srv/zeta\";\n    root /etc"));
  const auto result = write();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::InvalidInput);
  EXPECT_FALSE(fs::exists(m_paths.etc / "nginx"));
  EXPECT_FALSE(fs::exists(m_paths.home / "www"));
}

TEST_F(WriteServerConfigs, AMissingRuntimeCopyKeepsTheEarlierOne) {
  ASSERT_TRUE(write());
  fs::remove(m_config.nginx_runtime.dir / "conf" / "mime.types");
  ASSERT_TRUE(write());
  EXPECT_EQ(test::read_file(conf("mime.types")), "types { text/html html; }\n");
}

}  // namespace
}  // namespace velnar
