// The generated Linux configuration run by Debian's real nginx, php-cgi, php and openssl, copied
// into a temporary home whose path holds an apostrophe and a blank.

#include <gtest/gtest.h>

#include "services/config.hpp"
#include "services/tls.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kPhpCgi = "/usr/bin/php-cgi8.2";
constexpr const char* kPhp = "/usr/bin/php8.2";
constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kPhpModules = "/usr/lib/php/20220829";

// Replaces any earlier copy and adds owner read, write and execute, so the copy runs and a later
// call can overwrite it.
void copy_program(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

// Builds a home holding copies of Debian's nginx, php-cgi and PHP modules, then writes the whole
// server configuration into it; each test runs the real programs against what was written.
class RealServers : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {kNginx, kPhpCgi, kPhp, kOpenssl, kCurl}) {
      // GTEST_SKIP in SetUp skips the test body, so machines without these packages report skipped
      // tests, not failures.
      if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
    }
    // The apostrophe and blank in the home path reach every generated file; the phpMyAdmin test
    // reads a path back through PHP to check its quoting.
    m_paths.home = m_temp / "O'Brien Velnar";
    m_paths.bin = m_paths.home / "bin";
    m_paths.etc = m_paths.home / "etc";
    m_paths.logs = m_paths.home / "logs";

    // -n runs PHP without any ini file; the echoed version names the PHP folder, the upstream and
    // the php.ini path, so all three agree with the installed binary.
    const std::string version = test::run({kPhp, "-n", "-r", "echo PHP_VERSION;"}).output;
    const fs::path php_dir = m_paths.bin / "php" / version;
    const InstalledComponent php{RuntimeKind::Php, version, php_dir, php_dir / "php-cgi", true};
    copy_program(kPhpCgi, php.executable);
    // These modules sit beside the CGI binary under ext; the extensions test fails if any that it
    // checks is missing or warns on load.
    for (const std::string module : {"mysqlnd", "pdo", "opcache", "curl", "fileinfo", "intl",
                                     "mbstring", "mysqli", "pdo_mysql"}) {
      copy_program(fs::path(kPhpModules) / (module + ".so"), php.dir / "ext" / (module + ".so"));
    }
    // The folder name 1.22.1 is the version the welcome page shows as Nginx 1.22.1.
    const fs::path nginx_dir = m_paths.bin / "nginx" / "1.22.1";
    m_config.nginx_runtime = {RuntimeKind::Nginx, "1.22.1", nginx_dir, nginx_dir / "nginx", true};
    copy_program(kNginx, m_config.nginx_runtime.executable);
    // Both files come from the system nginx and go under the runtime's conf folder, where nginx -t
    // then finds them.
    for (const char* name : {"mime.types", "fastcgi_params"}) {
      copy_program(fs::path("/etc/nginx") / name, m_config.nginx_runtime.dir / "conf" / name);
    }

    // The FastCGI port is the single pool port of the one PHP runtime; every port comes from its
    // own free_port call.
    m_fastcgi_port = test::free_port();
    m_config.pools = {{php, {m_fastcgi_port}}};
    m_config.active_runtime = php;
    m_config.http_port = test::free_port();
    m_config.https_port = test::free_port();
    m_config.db_port = test::free_port();  // nothing listens: the database shows as down
    m_config.secret = "0123456789abcdef0123456789abcdef";
    fs::create_directories(m_paths.home / "apps" / "phpmyadmin");
    // The serving test expects exactly pma-ok from this page.
    test::write_file(m_paths.home / "apps" / "phpmyadmin" / "index.php", "<?php echo 'pma-ok';\n");

    SiteConfig shop;
    shop.name = "shop";
    shop.domain = "shop.test";
    shop.web_root = m_paths.home / "projects" / "shop";
    // upstream_name ties the site to the pool named after the same PHP version.
    shop.upstream = upstream_name(version);
    shop.kind = "wordpress";
    shop.php_version = version;
    // The certificate is made under etc and signed by the authority at ca_cert_path; the verify
    // test and the HTTPS request both depend on that.
    auto certificate = ensure_site_certificate(m_paths.etc, shop.domain);
    ASSERT_TRUE(certificate) << certificate.error().diagnostic();
    shop.certificate = *certificate;
    test::write_file(shop.web_root / "index.php", "<?php echo 'shop-ok ' . PHP_VERSION;\n");
    m_config.sites = {shop};

    // Writes what the tests run against: nginx's configuration, php.ini and phpMyAdmin's
    // config.inc.php.
    const auto written = write_server_configs(m_paths, m_config, PhpSettings{});
    ASSERT_TRUE(written) << written.error().diagnostic();
  }

  fs::path nginx_prefix() const { return m_paths.etc / "nginx"; }
  fs::path php_ini() const {
    return m_paths.etc / "php" / m_config.active_runtime.version / "php.ini";
  }

  // -p roots relative paths at etc/nginx, -c and -e resolve against it, and extras such as -t go
  // at the end.
  std::vector<std::string> nginx(std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = {(m_config.nginx_runtime.dir / "nginx").string(),
                                     "-p",
                                     nginx_prefix().string(),
                                     "-c",
                                     "conf/nginx.conf",
                                     "-e",
                                     "logs/error.log"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // curl's exit code and body for a request to 127.0.0.1 with the given Host.
  test::RunResult get(const std::string& host, const std::string& path,
                      const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv = {kCurl, "-sS", "--max-time", "20", "-H", "Host: " + host};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(m_config.http_port) + path);
    return test::run(argv);
  }

  test::TempDir m_temp;
  Paths m_paths;
  ServerConfig m_config;
  // Kept apart so the php-cgi server can bind it with -b.
  std::uint16_t m_fastcgi_port = 0;
};

TEST_F(RealServers, NginxAcceptsTheConfiguration) {
  const auto result = test::run(nginx({"-t"}));
  EXPECT_EQ(result.code, 0) << result.output;
  EXPECT_NE(result.output.find("test is successful"), std::string::npos) << result.output;
}

TEST_F(RealServers, PhpCgiLoadsTheExtensionsAndOpcacheWithoutWarnings) {
  // An empty PHP_INI_SCAN_DIR keeps the system's extra ini folders out, so only the generated
  // php.ini decides what loads.
  const auto result = test::run(
      {(m_config.active_runtime.dir / "php-cgi").string(), "-c", php_ini().string(), "-m"},
      {{"PHP_INI_SCAN_DIR", ""}});
  EXPECT_EQ(result.code, 0) << result.output;
  // Each name is wrapped in newlines so it matches a whole line of -m output, not part of a longer
  // module name.
  for (const char* module : {"\nmysqli\n", "\npdo_mysql\n", "\nmysqlnd\n", "\nPDO\n",
                             "\nmbstring\n", "\nZend OPcache\n"}) {
    EXPECT_NE(result.output.find(module), std::string::npos) << module << result.output;
  }
  EXPECT_EQ(result.output.find("Warning"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Unable"), std::string::npos) << result.output;
}

TEST_F(RealServers, PhpMyAdminConfigurationIsValidPhpForAnApostropheHome) {
  const fs::path file = m_paths.home / "apps" / "phpmyadmin" / "config.inc.php";
  // -l checks syntax only; the second run includes the file and prints TempDir, which must come
  // back as home/tmp/phpmyadmin with its apostrophe intact.
  const auto lint = test::run({kPhp, "-n", "-l", file.string()});
  EXPECT_EQ(lint.code, 0) << lint.output;
  const auto value =
      test::run({kPhp, "-n", "-r", "include $argv[1]; echo $cfg['TempDir'];", file.string()});
  EXPECT_EQ(value.output, (m_paths.home / "tmp" / "phpmyadmin").string());
}

TEST_F(RealServers, SiteCertificateVerifiesAgainstTheAuthority) {
  const auto verify = test::run({kOpenssl, "verify", "-CAfile", ca_cert_path(m_paths.etc).string(),
                                 "-verify_hostname", "shop.test",
                                 m_config.sites[0].certificate->certificate.string()});
  EXPECT_EQ(verify.code, 0) << verify.output;
  EXPECT_NE(verify.output.find(": OK"), std::string::npos) << verify.output;

  // The same certificate checked for another name must fail, since it is issued for shop.test.
  const auto wrong = test::run({kOpenssl, "verify", "-CAfile", ca_cert_path(m_paths.etc).string(),
                                "-verify_hostname", "blog.test",
                                m_config.sites[0].certificate->certificate.string()});
  EXPECT_NE(wrong.code, 0);
}

TEST_F(RealServers, ServesTheWelcomePagePhpMyAdminAndTheProjectOnlyUnderTheirNames) {
  // PHP_FCGI_MAX_REQUESTS of 0 sets no request limit, so one php-cgi process serves the whole
  // test.
  test::Server php({(m_config.active_runtime.dir / "php-cgi").string(), "-b",
                    "127.0.0.1:" + std::to_string(m_fastcgi_port), "-c", php_ini().string()},
                   {{"PHP_FCGI_MAX_REQUESTS", "0"}, {"PHP_INI_SCAN_DIR", ""}});
  test::Server web(nginx(), {});
  ASSERT_TRUE(test::wait_listening(m_fastcgi_port, php));
  ASSERT_TRUE(test::wait_listening(m_config.http_port, web));
  ASSERT_TRUE(test::wait_listening(m_config.https_port, web));

  // Accept-Language picks the Turkish page; the next request switches to English through ?lang=en.
  const auto turkish = get("localhost", "/", {"-H", "Accept-Language: tr-TR,tr;q=0.9"});
  ASSERT_EQ(turkish.code, 0) << turkish.output;
  for (const char* text : {"Veritabanına ulaşılamıyor", "Projeler", "1 proje", "shop.test",
                           "https://shop.test:", "WordPress", "Nginx 1.22.1", "Zend OPcache",
                           "127.0.0.1:", "/phpmyadmin/", "Sayfa "}) {
    EXPECT_NE(turkish.output.find(text), std::string::npos) << text;
  }
  // The project link carries the configured HTTPS port and the database line the configured db
  // port.
  EXPECT_NE(turkish.output.find("https://shop.test:" + std::to_string(m_config.https_port) + "/"),
            std::string::npos);
  EXPECT_NE(turkish.output.find("127.0.0.1:" + std::to_string(m_config.db_port)),
            std::string::npos);

  const auto english = get("127.0.0.1", "/?lang=en");
  ASSERT_EQ(english.code, 0) << english.output;
  for (const char* text :
       {"The database cannot be reached", "Projects", "Start the database", "Page rendered in"}) {
    EXPECT_NE(english.output.find(text), std::string::npos) << text;
  }
  EXPECT_NE(
      get("localhost", "/", {"-H", "Accept-Language: en-US"}).output.find("Loaded PHP extensions"),
      std::string::npos);

  EXPECT_EQ(get("localhost", "/phpmyadmin/").output, "pma-ok");
  // The writer's backups and leftovers beside files that hold secrets are never served.
  test::write_file(m_paths.home / "apps" / "phpmyadmin" / "config.inc.php.bak", "secret");
  test::write_file(m_paths.home / "apps" / "phpmyadmin" / "config.inc.php.tmp-0a1b2c", "secret");
  test::write_file(m_paths.home / "apps" / "phpmyadmin" / "config.inc.php.velnar-tmp-0a1b2c3d4e5f",
                   "secret");
  test::write_file(m_paths.home / "www" / "localhost" / "index.php.tmp", "secret");
  test::write_file(m_paths.home / "www" / "localhost" / "notes.txt", "plain");
  for (const char* path :
       {"/phpmyadmin/config.inc.php.bak", "/phpmyadmin/config.inc.php.tmp-0a1b2c",
        "/phpmyadmin/config.inc.php.velnar-tmp-0a1b2c3d4e5f", "/index.php.tmp"}) {
    // -o /dev/null with -w %{http_code} leaves only the status code in the output.
    const auto refused = get("localhost", path, {"-o", "/dev/null", "-w", "%{http_code}"});
    EXPECT_EQ(refused.output, "403") << path;
  }
  // A plain file in the same folder is still served, so the refusal goes by file name, not by
  // folder.
  EXPECT_EQ(get("localhost", "/notes.txt").output, "plain");
  EXPECT_EQ(get("shop.test", "/").output.substr(0, 8), "shop-ok ");

  // Any other name, such as one that a web page rebinds to 127.0.0.1, gets no answer at all.
  for (const char* host : {"evil.example", "localhost.evil.example", "127.0.0.2"}) {
    const auto refused = get(host, "/phpmyadmin/");
    EXPECT_EQ(refused.code, 52) << host << ": " << refused.output;  // empty reply from the server
  }

  const std::string https_port = std::to_string(m_config.https_port);
  const auto secure =
      test::run({kCurl, "-sS", "--max-time", "20", "--cacert", ca_cert_path(m_paths.etc).string(),
                 "--resolve", "shop.test:" + https_port + ":127.0.0.1",
                 "https://shop.test:" + https_port + "/"});
  EXPECT_EQ(secure.code, 0) << secure.output;
  EXPECT_EQ(secure.output.substr(0, 8), "shop-ok ");
}

}  // namespace
}  // namespace velnar
