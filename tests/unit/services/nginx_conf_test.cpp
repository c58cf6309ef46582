/*
 * Tests the nginx config renderers: the main file with its PHP upstream pools, local root server
 * and optional phpMyAdmin block; the per-project site file with its optional HTTPS server; the
 * Linux-only additions; and the input checks that refuse values nginx would read as syntax.
 * Expected texts are built from location_block, the part every server block shares. added_lines
 * diffs a Linux rendering against the Windows one to show that Linux only inserts lines. The last
 * namespace block checks the shared record helpers: header length, template stamp, upstream names
 * from PHP versions, and site file names.
 */
#include "services/nginx_conf.hpp"

#include <gtest/gtest.h>

#include "tests/unit/services/fixtures.hpp"

namespace velnar {
namespace {

using test::site;
using test::windows_paths;
using test::windows_target;

// The location block every site shares, as it appears inside a server block.
std::string location_block(const std::string& upstream, const std::string& extra = "") {
  // location / falls back to index.php, and PHP requests go to the upstream. extra is inserted
  // right after SCRIPT_FILENAME, and dot files other than .well-known are denied.
  return R"(        location / {
            try_files $uri $uri/ /index.php?$query_string;
        }

        location ~ \.php$ {
            try_files      $uri =404;
            fastcgi_pass   )" +
         upstream + R"(;
            fastcgi_index  index.php;
            fastcgi_param  SCRIPT_FILENAME  $document_root$fastcgi_script_name;
)" + extra +
         R"(            include        fastcgi_params;
            fastcgi_read_timeout  300;
        }

        location ~ /\.(?!well-known) {
            deny all;
        }
)";
}

TEST(NginxConf, WindowsMainFileWithTwoPoolsAndNoPhpMyAdmin) {
  // Two pools give two upstream blocks named from major and minor version, each listing its four
  // ports in order. With no secret there is no phpMyAdmin block.
  ServerConfig config = test::two_pool_config("C:\\Velnar\\bin");
  const auto text = render_nginx_conf(windows_paths(), config, windows_target());
  ASSERT_TRUE(text) << text.error().diagnostic();
  const std::string expected =
      R"(# Velnar tarafından üretildi. Elle yapılan değişiklikler bir sonraki başlatmada üzerine yazılır.
worker_processes  1;
error_log  "C:/Velnar/logs/nginx-error.log" warn;

events {
    worker_connections  1024;
}

http {
    include       mime.types;
    default_type  application/octet-stream;
    # Windows'ta düzenleyicilerin dosyayı yerinde değiştirmesiyle eski içerik
    # sunulmasın diye kapalı.
    sendfile           off;
    keepalive_timeout  65;
    server_tokens      off;
    server_names_hash_bucket_size  128;
    client_max_body_size  128m;
    access_log  "C:/Velnar/logs/nginx-access.log";

    upstream velnar_php_83 {
        server 127.0.0.1:9830;
        server 127.0.0.1:9831;
        server 127.0.0.1:9832;
        server 127.0.0.1:9833;
    }

    upstream velnar_php_82 {
        server 127.0.0.1:9820;
        server 127.0.0.1:9821;
        server 127.0.0.1:9822;
        server 127.0.0.1:9823;
    }

    server {
        listen       127.0.0.1:80;
        server_name  localhost 127.0.0.1;
        root         "C:/Velnar/www/localhost";
        index        index.php index.html;

)" +
      location_block(
          "velnar_php_83",
          R"(            # Varsayılan sayfa veritabanına bu portla bağlanır, projeleri bu dosyadan okur.
            fastcgi_param  VELNAR_DB_PORT   3306;
            fastcgi_param  VELNAR_INFO      "C:/Velnar/etc/localhost.json";
)") + R"(
        # Yedek ve yarım kalmış geçici dosyalar gizli değer taşıyabilir; sunulmaz.
        location ~ \.(bak|tmp(-[0-9a-f]+)?|velnar-tmp-[0-9a-f]+)$ {
            deny all;
        }
    }

    # Yerel kök site ve phpMyAdmin yalnızca localhost ve 127.0.0.1 adlarına yanıt verir; başka
    # bir adla gelen istek (127.0.0.1'e çözülen yabancı bir alan adı gibi) yanıtsız kapatılır.
    server {
        listen       127.0.0.1:80 default_server;
        server_name  _;
        return       444;
    }

    # Proje sanal sunucuları.
    include sites/*.conf;
}
)";
  // The root server uses the active runtime's upstream and passes VELNAR_DB_PORT and VELNAR_INFO.
  // A catch-all default_server closes requests for any other name with 444.
  EXPECT_EQ(*text, expected);
}

TEST(NginxConf, PhpMyAdminBlockSitsBetweenEmptyLinesWithTheActiveUpstream) {
  ServerConfig config = test::two_pool_config("C:\\Velnar\\bin");
  // A secret enables the phpMyAdmin block; port 8080 changes both listen lines.
  config.secret = std::string(32, 'a');
  config.http_port = 8080;
  const auto text = render_nginx_conf(windows_paths(), config, windows_target());
  ASSERT_TRUE(text);
  const std::string block = R"(        index        index.php index.html;

        # phpMyAdmin: yalnızca bu bilgisayardan erişilir.
        location = /phpmyadmin {
            return 301 /phpmyadmin/;
        }
        location ^~ /phpmyadmin/ {
            root   "C:/Velnar/apps";
            index  index.php;
            # Yedek ve yarım kalmış geçici dosyalar gizli değer taşıyabilir; sunulmaz.
            location ~ \.(bak|tmp(-[0-9a-f]+)?|velnar-tmp-[0-9a-f]+)$ {
                deny all;
            }
            location ~ \.php$ {
                try_files      $uri =404;
                fastcgi_pass   velnar_php_83;
                fastcgi_param  SCRIPT_FILENAME  $document_root$fastcgi_script_name;
                include        fastcgi_params;
                fastcgi_read_timeout  300;
            }
        }

        location / {)";
  // The block sits between the index line and location /, passes to the active runtime's upstream,
  // and denies backup and temporary files.
  EXPECT_NE(text->find(block), std::string::npos) << *text;
  EXPECT_NE(text->find("listen       127.0.0.1:8080;\n"), std::string::npos);
  EXPECT_NE(text->find("listen       127.0.0.1:8080 default_server;\n"), std::string::npos);
}

TEST(NginxConf, WindowsHttpsSiteFileHasBothServers) {
  SiteConfig s = site("shop", "C:\\Sites\\shop\\public");
  s.certificate = CertificatePaths{"C:\\Velnar\\etc\\ssl\\sites\\shop.test.crt",
                                   "C:\\Velnar\\etc\\ssl\\sites\\shop.test.key"};
  // The HTTP and HTTPS ports are passed in, not taken from a config.
  const auto text = render_site_conf(windows_paths(), s, 80, 443, windows_target());
  ASSERT_TRUE(text) << text.error().diagnostic();
  const std::string expected =
      R"(# Velnar tarafından üretildi. Elle yapılan değişiklikler bir sonraki başlatmada üzerine yazılır.
# Proje: shop
server {
        listen       127.0.0.1:80;
        server_name  shop.test;
        root         "C:/Sites/shop/public";
        index        index.php index.html;
        access_log   "C:/Velnar/logs/sites/shop-access.log";
        error_log    "C:/Velnar/logs/sites/shop-error.log" warn;

)" + location_block("velnar_php_83") +
      R"(}

server {
        listen       127.0.0.1:443 ssl;
        server_name  shop.test;
        ssl_certificate      "C:/Velnar/etc/ssl/sites/shop.test.crt";
        ssl_certificate_key  "C:/Velnar/etc/ssl/sites/shop.test.key";
        ssl_protocols        TLSv1.2 TLSv1.3;
        root         "C:/Sites/shop/public";
        index        index.php index.html;
        access_log   "C:/Velnar/logs/sites/shop-access.log";
        error_log    "C:/Velnar/logs/sites/shop-error.log" warn;

)" + location_block("velnar_php_83") +
      "}\n";
  EXPECT_EQ(*text, expected);

  // Without a certificate only the HTTP server remains. Cutting the expected text at the newline
  // before the 443 server keeps the first server's closing brace and newline.
  s.certificate.reset();
  const auto plain = render_site_conf(windows_paths(), s, 80, 443, windows_target());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain,
            expected.substr(0, expected.find("\nserver {\n        listen       127.0.0.1:443")));
}

// Lines of `text` that `base` lacks, in order; fails when `base` is not a subsequence of `text`.
std::vector<std::string> added_lines(const std::string& base, const std::string& text) {
  // Splits on newline; each line excludes its newline.
  auto split = [](const std::string& t) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < t.size()) {
      const std::size_t end = t.find('\n', at);
      out.push_back(t.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  const std::vector<std::string> lines_a = split(base);
  const std::vector<std::string> lines_b = split(text);
  std::vector<std::string> added;
  // A greedy match: each line of text either matches the next unmatched base line or counts as
  // added. At the end, i equals the base size only if every base line appeared in order.
  std::size_t i = 0;
  for (const std::string& line : lines_b) {
    if (i < lines_a.size() && lines_a[i] == line) {
      ++i;
    } else {
      added.push_back(line);
    }
  }
  EXPECT_EQ(i, lines_a.size()) << "the Windows text is not kept whole";
  return added;
}

TEST(NginxConf, LinuxAddsOnlyPidForegroundTempPathsAndRootUser) {
  const Paths paths = test::paths_under("/home/dev/Velnar");
  const ServerConfig config = test::two_pool_config(paths.bin);
  const auto windows = render_nginx_conf(paths, config, windows_target());
  const auto linux = render_nginx_conf(paths, config, test::linux_target(false));
  const auto linux_root = render_nginx_conf(paths, config, test::linux_target(true));
  ASSERT_TRUE(windows && linux && linux_root);

  // Linux adds a pid file, daemon off to stay in the foreground, and temporary paths under
  // <home>/etc/nginx/temp.
  const std::vector<std::string> expected = {
      "pid logs/nginx.pid;",
      "daemon off;",
      R"(    client_body_temp_path  "/home/dev/Velnar/etc/nginx/temp/client_body";)",
      R"(    proxy_temp_path        "/home/dev/Velnar/etc/nginx/temp/proxy";)",
      R"(    fastcgi_temp_path      "/home/dev/Velnar/etc/nginx/temp/fastcgi";)",
      R"(    uwsgi_temp_path        "/home/dev/Velnar/etc/nginx/temp/uwsgi";)",
      R"(    scgi_temp_path         "/home/dev/Velnar/etc/nginx/temp/scgi";)",
  };
  EXPECT_EQ(added_lines(*windows, *linux), expected);
  std::vector<std::string> with_user = expected;
  // As root, "user root;" comes before all the other additions.
  with_user.insert(with_user.begin(), "user root;");
  EXPECT_EQ(added_lines(*windows, *linux_root), with_user);
}

TEST(NginxConf, UnsafeValuesAreRefusedBeforeAnythingIsRendered) {
  const Paths paths = test::paths_under("/home/dev/Velnar");
  const ServerConfig config = test::two_pool_config(paths.bin);
  // Each of these characters is refused in a web root, a certificate path and a home path, before
  // any text is produced.
  for (const std::string bad : {"\"", "$", ";", "{", "}", "\n", "\r", "\t", "\x7f"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    const auto root = render_site_conf(paths, site("blog", "/srv/bl" + bad + "og"), 80, 443,
                                       test::linux_target());
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().kind(), AppError::Kind::InvalidInput);

    SiteConfig https = site("blog", "/srv/blog");
    https.certificate = CertificatePaths{"/c/a" + bad + ".crt", "/c/a.key"};
    EXPECT_FALSE(render_site_conf(paths, https, 80, 443, test::linux_target()));

    const Paths bad_home = test::paths_under("/home/d" + bad + "v/Velnar");
    const auto main =
        render_nginx_conf(bad_home, test::two_pool_config(bad_home.bin), test::linux_target());
    ASSERT_FALSE(main);
    EXPECT_EQ(main.error().kind(), AppError::Kind::InvalidInput);
  }
  // Names and domains are bare words in the file: no blanks, comments or path separators either.
  for (const std::string name : {"a b", "a#b", "../x", "a/b", ""}) {
    // Names with a blank, a comment sign or a path separator, or an empty name, are refused.
    SiteConfig s = site("ok", "/srv/ok");
    s.name = name;
    EXPECT_FALSE(render_site_conf(paths, s, 80, 443, test::linux_target())) << name;
  }
  SiteConfig s = site("ok", "/srv/ok");
  // A space would make server_name list two domains.
  s.domain = "ok.test evil.test";
  EXPECT_FALSE(render_site_conf(paths, s, 80, 443, test::linux_target()));
}

// server_name reads "~..." as a regular expression and "*" or a leading "." as a wildcard: such a
// project would take requests meant for any other name, so names and domains are plain host names.
TEST(NginxConf, NamesAndDomainsMustBePlainHostNames) {
  const std::string label63(63, 'a');
  // Three 63-letter labels, three dots and 61 letters make 253 characters, the longest accepted
  // name. A 64-letter label fails.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"shop", true},
      {"shop.test", true},
      {"my-shop.test", true},
      {"a--b.test", true},
      {"Shop.TEST", true},
      {"x1.y2.test", true},
      {label63 + ".test", true},
      {name253, true},
      {name253 + "b", false},
      {std::string(64, 'a') + ".test", false},
      {"", false},
      {".test", false},
      {".shop", false},
      {"*.test", false},
      {"*", false},
      {"~.|.test", false},
      {"~^(?<x>.+)$", false},
      {"shop.", false},
      {"-shop.test", false},
      {"shop-.test", false},
      {"a..b", false},
      {"..", false},
      {"sh op.test", false},
      {"shop_1.test", false},
      {"\xC5\x9Fop.test", false},
      {"a/b", false},
  };
  const Paths paths = test::paths_under("/home/dev/Velnar");
  for (const auto& [text, plain] : cases) {
    SCOPED_TRACE(text);
    // The checker and both renderers must agree for every case, whether the text is the name or
    // the domain.
    EXPECT_EQ(is_plain_host_name(text), plain);
    SiteConfig by_domain = site("shop", "/srv/shop");
    by_domain.domain = text;
    SiteConfig by_name = site("shop", "/srv/shop");
    by_name.name = text;
    for (const SiteConfig& s : {by_domain, by_name}) {
      const auto rendered = render_site_conf(paths, s, 80, 443, test::linux_target());
      EXPECT_EQ(rendered.has_value(), plain);
      if (!rendered) {
        EXPECT_EQ(rendered.error().kind(), AppError::Kind::InvalidInput);
      }
      const SiteConfig sites[] = {s};
      // check_nginx_values judges a list of sites without rendering and must give the same
      // verdict.
      EXPECT_EQ(check_nginx_values(paths, sites, test::linux_target()).has_value(), plain);
    }
  }
}

TEST(NginxConf, WebRootsAreAbsoluteWithForwardSlashes) {
  const Paths paths = test::paths_under("/home/dev/Velnar");
  // A relative web root is made absolute against the current working directory.
  const auto relative =
      render_site_conf(paths, site("blog", "projects/blog/public"), 80, 443, test::linux_target());
  ASSERT_TRUE(relative);
  const std::string expected_root =
      "root         \"" + (std::filesystem::current_path() / "projects/blog/public").string() +
      "\";";
  EXPECT_NE(relative->find(expected_root), std::string::npos) << *relative;

  const auto windows =
      render_site_conf(windows_paths(), site("blog", "D:\\Work\\blog"), 80, 443, windows_target());
  ASSERT_TRUE(windows);
  // Windows backslashes become forward slashes.
  EXPECT_NE(windows->find("root         \"D:/Work/blog\";"), std::string::npos);

  // On Linux a backslash is part of a folder's name: /srv/w\x is not /srv/w/x. nginx reads a
  // backslash inside quotes as an escape, so the path is refused rather than written as another.
  const auto backslash =
      render_site_conf(paths, site("blog", "/srv/w\\x"), 80, 443, test::linux_target());
  ASSERT_FALSE(backslash);
  EXPECT_EQ(backslash.error().kind(), AppError::Kind::InvalidInput);
  // A backslash in the home path also refuses the main file.
  EXPECT_FALSE(render_nginx_conf(test::paths_under("/home/d\\v"),
                                 test::two_pool_config("/home/d\\v/bin"), test::linux_target()));
}

}  // namespace
}  // namespace velnar

namespace velnar {
namespace {

TEST(ConfigRecords, HeaderStampAndUpstreamNames) {
  // Pins the header's length, so any change to its text shows here.
  EXPECT_EQ(generated_header().size(), 103u);
  // The stamp appends +2 to the given version.
  EXPECT_EQ(templates_stamp("0.2.0"), "0.2.0+2");
  // The major and minor digits are joined: 8.10.1 gives 810, and a missing minor counts as 0.
  EXPECT_EQ(upstream_name("8.3.14"), "velnar_php_83");
  EXPECT_EQ(upstream_name("8.10.1"), "velnar_php_810");
  EXPECT_EQ(upstream_name("8"), "velnar_php_80");
  // Each site gives <name>.conf, in input order.
  EXPECT_EQ(site_conf_names({test::site("a", "/a"), test::site("b", "/b")}),
            (std::vector<std::string>{"a.conf", "b.conf"}));
}

}  // namespace
}  // namespace velnar
