/*
 * Checks the renderers and the writer for the local root site. It covers the phpMyAdmin config
 * text built from home, port, secret and password, and the localhost JSON summary built from a
 * ServerConfig. It also covers the welcome-page writer, which replaces a page only when it is
 * missing or its SHA-256 digest is in a known list. The welcome-page test walks one file through
 * the missing, known-earlier, edited and unreadable cases in order, and each step relies on the
 * file the step before left behind.
 */
#include <gtest/gtest.h>

#include "platform/bytes.hpp"
#include "services/local_site.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/services/fixtures.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

TEST(PhpMyAdminConfig, WindowsText) {
  // The Windows target turns the home's backslashes into forward slashes in TempDir. An empty
  // password is written as '' with AllowNoPassword true. Comparing the whole text pins the order
  // of every line.
  EXPECT_EQ(phpmyadmin_config_text("C:\\Velnar", 3306, "0123456789abcdef0123456789abcdef", {},
                                   platform::Target::Windows),
            R"(<?php
// Velnar tarafından üretildi. Elle yapılan değişiklikler bir sonraki başlatmada üzerine yazılır.
// Yalnızca bu bilgisayardan erişilir (Nginx 127.0.0.1 dinler); root kullanıcısıyla otomatik giriş yapılır.
declare(strict_types=1);

$cfg['blowfish_secret'] = '0123456789abcdef0123456789abcdef';
$i = 1;
$cfg['Servers'][$i]['auth_type'] = 'config';
$cfg['Servers'][$i]['host'] = '127.0.0.1';
$cfg['Servers'][$i]['port'] = '3306';
$cfg['Servers'][$i]['user'] = 'root';
$cfg['Servers'][$i]['password'] = '';
$cfg['Servers'][$i]['AllowNoPassword'] = true;
$cfg['TempDir'] = 'C:/Velnar/tmp/phpmyadmin';
$cfg['DefaultLang'] = 'tr';
$cfg['VersionCheck'] = false;
$cfg['SendErrorReports'] = 'never';
)");
}

TEST(PhpMyAdminConfig, QuotesAndBackslashesAreEscaped) {
  const std::string text = phpmyadmin_config_text("/home/O'Brien/Velnar", 3307, "a'b\\c", "p'w\\");
  EXPECT_NE(text.find("['password'] = 'p\\'w\\\\';\n"), std::string::npos) << text;
  EXPECT_NE(text.find("$cfg['TempDir'] = '/home/O\\'Brien/Velnar/tmp/phpmyadmin';\n"),
            std::string::npos);
  EXPECT_NE(text.find("$cfg['blowfish_secret'] = 'a\\'b\\\\c';\n"), std::string::npos);
  EXPECT_NE(text.find("['port'] = '3307';\n"), std::string::npos);
}

TEST(LocalhostJson, MembersInNameOrder) {
  ServerConfig config;
  // A default ServerConfig gives ports 3306, 80 and 443, phpMyAdmin false and an empty project
  // list. Members come out in name order, with two-space indentation and a final newline.
  EXPECT_EQ(localhost_json(config), R"({
  "dbPort": 3306,
  "httpPort": 80,
  "httpsPort": 443,
  "phpMyAdmin": false,
  "projects": []
}
)");

  SiteConfig blog = test::site("blog", "C:\\Sites\\blog\\public");
  blog.kind = "wordpress";
  // A certificate makes the project's https true. The Windows root keeps its backslashes, which
  // the JSON escapes by doubling.
  blog.certificate = CertificatePaths{"a.crt", "a.key"};
  config.sites = {blog};
  // With a secret set, phpMyAdmin reads true.
  config.secret = "s";
  config.http_port = 8080;
  EXPECT_EQ(localhost_json(config), R"({
  "dbPort": 3306,
  "httpPort": 8080,
  "httpsPort": 443,
  "phpMyAdmin": true,
  "projects": [
    {
      "domain": "blog.test",
      "https": true,
      "kind": "wordpress",
      "name": "blog",
      "php": "8.3.14",
      "root": "C:\\Sites\\blog\\public"
    }
  ]
}
)");
}

TEST(WelcomePage, WrittenWhenMissingOrAnEarlierDefaultOnly) {
  test::TempDir dir;
  const fs::path index = dir / "www" / "localhost" / "index.php";
  const std::string earlier = "<?php echo 'eski sayfa';\n";
  const std::string earlier_digest = platform::sha256_hex(earlier);
  // Digests of earlier default pages; only a file whose digest is listed may be replaced.
  const std::string_view known[] = {earlier_digest};
  const std::string page = "<?php echo 'yeni';\n";

  // No file and no folders yet: the write creates both.
  ASSERT_TRUE(write_welcome_page(index, page, known));
  EXPECT_EQ(test::read_file(index), page);

  test::write_file(index, earlier);
  // The digest matches a known one, so the page is replaced and the old one is kept as the backup
  // counted below.
  ASSERT_TRUE(write_welcome_page(index, page, known));
  EXPECT_EQ(test::read_file(index), page);

  const std::string edited = "<?php echo 'benim sayfam';\n";
  test::write_file(index, edited);
  // The edited page's digest is not listed, so it is left alone, yet the call still succeeds.
  ASSERT_TRUE(write_welcome_page(index, page, known));
  EXPECT_EQ(test::read_file(index), edited);

  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(index.parent_path()))
    ++entries;
  EXPECT_EQ(entries, 2);  // index.php and the one backup of the replaced earlier page

  fs::remove_all(index.parent_path());
  fs::create_directories(index);  // unreadable as a file
  // Reading a directory as the page fails, and the writer reports it as an Io error.
  const auto unreadable = write_welcome_page(index, page, known);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Io);
}

TEST(WelcomePage, BuiltInPageIsBilingualPhp) {
  const std::string_view page = welcome_page_text();
  EXPECT_TRUE(page.starts_with("<?php\n"));
  // Both languages' headings must be present, as must the two server variables the nginx config
  // passes, the phpinfo call and the phpMyAdmin link.
  for (std::string_view text : {"Tüm servisler çalışıyor", "All services are running",
                                "VELNAR_INFO", "VELNAR_DB_PORT", "phpinfo()", "/phpmyadmin/"}) {
    EXPECT_NE(page.find(text), std::string_view::npos) << text;
  }
}

}  // namespace
}  // namespace velnar
