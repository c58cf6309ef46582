/*
 * Checks render_php_ini, which turns the paths, the installed PHP component, the user's PHP
 * settings, the extension files found in the runtime, the target and a file probe into php.ini
 * text. The helpers here build those inputs. ext_folder names extension files the way each target
 * spells them, files fakes the probe from a set of generic path strings, and ini_value reads one
 * "key = value" line back. The cases pin the full Windows output, the fallbacks for settings
 * outside the rules and the opcache hash. On Linux they also pin the load order of shared modules
 * and the choice of CA bundle.
 */
#include "services/php_ini.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/unit/services/fixtures.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// A Windows PHP 8.3.14 install shared by the Windows cases. Its dir also feeds the opcache cache
// id.
const InstalledComponent kWindowsPhp{RuntimeKind::Php, "8.3.14", "C:\\Velnar\\bin\\php\\8.3.14",
                                     "C:\\Velnar\\bin\\php\\8.3.14\\php-cgi.exe", true};

// What an ext folder holds, by the usual file names of the target.
std::vector<PhpExtensionFile> ext_folder(std::vector<std::string> names,
                                         platform::Target target = platform::Target::Windows) {
  std::vector<PhpExtensionFile> files;
  for (std::string& name : names) {
    // Only the file name is kept, so the empty directory passed in does not matter.
    std::string file = php_extension_file("", name, target).filename().string();
    files.push_back({std::move(name), std::move(file)});
  }
  return files;
}

// A file probe that knows exactly the given paths (as generic text).
FileCheck files(std::set<std::string> present) {
  return [present = std::move(present)](const fs::path& p) {
    // generic_string turns backslashes into forward slashes, so entries must be written as they
    // come out, for example "C:\\Velnar/etc/ssl/cacert.pem".
    return present.contains(p.generic_string());
  };
}

std::string ini_value(const std::string& text, const std::string& key) {
  // The leading newline anchors the key at a line start, so the key cannot match inside a longer
  // one. Lines written without spaces around "=", such as extension=, return "<missing>".
  const std::string marker = "\n" + key + " = ";
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return "<missing>";
  const std::size_t start = at + marker.size();
  // If no newline follows, npos minus start is huge, and substr simply takes the rest of the text.
  return text.substr(start, text.find('\n', start) - start);
}

TEST(PhpIni, WindowsFileWithDefaults) {
  // The CA bundle under etc and php_opcache.dll in the ext folder are the only files present. They
  // turn on the curl and openssl CA lines and the zend_extension line.
  const std::string text = render_php_ini(
      test::windows_paths(), kWindowsPhp, PhpSettings{}, ext_folder({"curl", "mbstring", "mysqli"}),
      test::windows_target(),
      files({"C:\\Velnar/etc/ssl/cacert.pem", "C:\\Velnar\\bin\\php\\8.3.14/ext/php_opcache.dll"}));
  // Paths are written quoted with forward slashes. The cache id is "velnar-" followed by
  // opcache_cache_hash of the PHP dir.
  EXPECT_EQ(
      text,
      R"(; Velnar tarafından üretildi. Elle yapılan değişiklikler bir sonraki başlatmada üzerine yazılır.
; Ayarları Velnar → PHP ve Node ekranından değiştirin.
[PHP]
engine = On
short_open_tag = Off
precision = 14
output_buffering = 4096
memory_limit = 512M
max_execution_time = 300
max_input_time = 300
max_input_vars = 5000
post_max_size = 128M
upload_max_filesize = 128M
max_file_uploads = 50
error_reporting = E_ALL
display_errors = On
display_startup_errors = On
log_errors = On
error_log = "C:/Velnar/logs/php-8.3.14-error.log"
html_errors = On
default_charset = "UTF-8"
variables_order = "GPCS"
request_order = "GP"
file_uploads = On
upload_tmp_dir = "C:/Velnar/tmp"
sys_temp_dir = "C:/Velnar/tmp"
session.save_path = "C:/Velnar/tmp/sessions"
allow_url_fopen = On
realpath_cache_size = 4096K
realpath_cache_ttl = 600
date.timezone = Europe/Istanbul
extension_dir = "C:/Velnar/bin/php/8.3.14/ext"
; Nginx + FastCGI için
cgi.force_redirect = 0
cgi.fix_pathinfo = 0
fastcgi.impersonate = 0
curl.cainfo = "C:/Velnar/etc/ssl/cacert.pem"
openssl.cafile = "C:/Velnar/etc/ssl/cacert.pem"

extension=curl
extension=mbstring
extension=mysqli

[opcache]
zend_extension=opcache
opcache.enable=1
opcache.enable_cli=0
opcache.memory_consumption=128
opcache.validate_timestamps=1
opcache.revalidate_freq=0
opcache.cache_id = "velnar-f6e53c64339c81a1"
opcache.file_cache = "C:/Velnar/tmp/opcache/8.3.14"
opcache.file_cache_fallback = 1
)");
}

TEST(PhpIni, SettingsOutsideTheRulesFallBack) {
  struct Case {
    PhpSettings settings;
    std::string key, expected;
  };
  auto with = [](auto change) {
    PhpSettings s;
    change(s);
    return s;
  };
  // A size that fails the format check falls back to the default, as 1.5G, a bare M, empty text
  // and a non-ASCII suffix do for memory_limit. 512m comes out upper-cased. Raising
  // upload_max_filesize to 1G lifts post_max_size to 1G as well. max_execution_time 0 becomes 1,
  // and a very large value gives 3600 for max_input_time. Timezones of up to 64 ASCII characters,
  // including "/", "+" and "_", are kept. Empty, non-ASCII, multi-line or 65-character values
  // become UTC, so no newline can add another ini line.
  const std::vector<Case> cases = {
      {with([](auto& s) { s.memory_limit = "-1"; }), "memory_limit", "-1"},
      {with([](auto& s) { s.memory_limit = "2G"; }), "memory_limit", "2G"},
      {with([](auto& s) { s.memory_limit = "64K"; }), "memory_limit", "64K"},
      {with([](auto& s) { s.memory_limit = "512m"; }), "memory_limit", "512M"},
      {with([](auto& s) { s.memory_limit = "1.5G"; }), "memory_limit", "512M"},
      {with([](auto& s) { s.memory_limit = "M"; }), "memory_limit", "512M"},
      {with([](auto& s) { s.memory_limit = ""; }), "memory_limit", "512M"},
      {with([](auto& s) { s.memory_limit = "12\xC3\x9C"; }), "memory_limit", "512M"},
      {with([](auto& s) { s.upload_max_filesize = "1g"; }), "upload_max_filesize", "128M"},
      {with([](auto& s) { s.upload_max_filesize = "1G"; }), "post_max_size", "1G"},
      {with([](auto& s) { s.max_execution_time = 0; }), "max_execution_time", "1"},
      {with([](auto& s) { s.max_execution_time = 100000; }), "max_input_time", "3600"},
      {with([](auto& s) { s.max_execution_time = 3600; }), "max_execution_time", "3600"},
      {with([](auto& s) { s.display_errors = false; }), "display_startup_errors", "Off"},
      {with([](auto& s) { s.timezone = "America/Argentina/Buenos_Aires"; }), "date.timezone",
       "America/Argentina/Buenos_Aires"},
      {with([](auto& s) { s.timezone = "Etc/GMT+3"; }), "date.timezone", "Etc/GMT+3"},
      {with([](auto& s) { s.timezone = "Europe/\xC4\xB0stanbul"; }), "date.timezone", "UTC"},
      {with([](auto& s) { s.timezone = ""; }), "date.timezone", "UTC"},
      {with([](auto& s) { s.timezone = "UTC\nextension=evil"; }), "date.timezone", "UTC"},
      {with([](auto& s) { s.timezone = std::string(64, 'a'); }), "date.timezone",
       std::string(64, 'a')},
      {with([](auto& s) { s.timezone = std::string(65, 'a'); }), "date.timezone", "UTC"},
  };
  for (const Case& c : cases) {
    // No extensions and no files exist here, so only the setting lines vary between the cases.
    const std::string text = render_php_ini(test::windows_paths(), kWindowsPhp, c.settings, {},
                                            test::windows_target(), files({}));
    EXPECT_EQ(ini_value(text, c.key), c.expected) << c.key;
  }
}

TEST(PhpIni, WithoutBundleExtensionsOrOpcacheTheSectionsStayInShape) {
  const std::string text = render_php_ini(test::windows_paths(), kWindowsPhp, PhpSettings{}, {},
                                          test::windows_target(), files({}));
  // With no CA bundle the cainfo lines are left out. With no extensions and no opcache file, the
  // two blank lines before [opcache] still remain.
  EXPECT_EQ(text.find("curl.cainfo"), std::string::npos);
  EXPECT_NE(text.find("fastcgi.impersonate = 0\n\n\n[opcache]\nopcache.enable=1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("zend_extension"), std::string::npos);
}

TEST(PhpIni, CacheHashIgnoresLetterCase) {
  // Letter case is folded before hashing, so both spellings of the dir give the same id.
  EXPECT_EQ(opcache_cache_hash("C:\\Velnar\\bin\\php\\8.3.14"), "f6e53c64339c81a1");
  EXPECT_EQ(opcache_cache_hash("C:\\VELNAR\\BIN\\PHP\\8.3.14"), "f6e53c64339c81a1");
  EXPECT_EQ(opcache_cache_hash("/home/dev/Velnar/bin/php/8.2.7"), "f06d8a04ad6455ff");
}

TEST(PhpIni, LinuxLoadsSharedPrerequisitesFirstAndDropsWindowsKeys) {
  const Paths paths = test::paths_under("/home/dev/Velnar");
  const InstalledComponent php = test::runtime(RuntimeKind::Php, "8.2.7", paths.bin);
  const std::string ext = (php.dir / "ext").string();
  const auto linux_ext = [](std::vector<std::string> names) {
    return ext_folder(std::move(names), platform::Target::Linux);
  };

  // Both opcache.so and php_opcache.dll exist, but on Linux only the .so leads to the
  // zend_extension line.
  const std::string text =
      render_php_ini(paths, php, PhpSettings{},
                     linux_ext({"curl", "mysqli", "mysqlnd", "pdo", "pdo_mysql", "pdo_sqlite"}),
                     test::linux_target(), files({ext + "/opcache.so", ext + "/php_opcache.dll"}));
  // mysqlnd and pdo are loaded first, then the other extensions in the order they were listed.
  EXPECT_NE(
      text.find("\n\nextension=mysqlnd\nextension=pdo\nextension=curl\nextension=mysqli\n"
                "extension=pdo_mysql\nextension=pdo_sqlite\n\n[opcache]\nzend_extension=opcache\n"),
      std::string::npos)
      << text;
  // fastcgi.impersonate is left out on Linux.
  EXPECT_EQ(text.find("fastcgi.impersonate"), std::string::npos);
  // extension_dir is the runtime's ext folder, quoted.
  EXPECT_EQ(ini_value(text, "extension_dir"), "\"" + ext + "\"");

  // Built into PHP (no shared module file): nothing extra is loaded, and no php_*.dll is looked at.
  const std::string builtin = render_php_ini(
      paths, php, PhpSettings{}, linux_ext({"curl", "mysqli", "pdo_mysql", "pdo_sqlite"}),
      test::linux_target(), files({ext + "/php_opcache.dll"}));
  // Without mysqlnd or pdo files nothing extra is loaded. A php_*.dll alone gives no
  // zend_extension line.
  EXPECT_NE(builtin.find("\n\nextension=curl\nextension=mysqli\nextension=pdo_mysql\n"
                         "extension=pdo_sqlite\n\n[opcache]\nopcache.enable=1\n"),
            std::string::npos)
      << builtin;
}

// Debian ships as modules what the Windows builds have compiled in; php.ini loads them whenever
// the runtime has them, disabled or not, after the drivers' prerequisites.
TEST(PhpIni, LinuxLoadsWhatWindowsHasBuiltIn) {
  const Paths paths = test::paths_under("/home/dev/Velnar");
  const InstalledComponent php = test::runtime(RuntimeKind::Php, "8.2.7", paths.bin);
  PhpSettings settings;
  // dom is disabled yet still appears below.
  settings.disabled_extensions = {"dom"};
  const std::string text = render_php_ini(
      paths, php, settings,
      ext_folder({"ctype", "curl", "dom", "mysqli", "mysqlnd", "tokenizer", "xml", "xsl"},
                 platform::Target::Linux),
      test::linux_target(), files({}));
  // mysqlnd and xml come first, then ctype, dom and tokenizer, then curl and mysqli.
  EXPECT_NE(text.find("\n\nextension=mysqlnd\nextension=xml\nextension=ctype\nextension=dom\n"
                      "extension=tokenizer\nextension=curl\nextension=mysqli\n\n[opcache]"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("xsl"), std::string::npos);  // an extra module stays off until asked for
}

// On Linux the CA bundle is the system's unless a bundle was placed under etc.
TEST(PhpIni, LinuxPointsPhpAtTheSystemsCaBundle) {
  const Paths paths = test::paths_under("/home/dev/Velnar");
  const InstalledComponent php = test::runtime(RuntimeKind::Php, "8.2.7", paths.bin);
  // Only the system bundle exists, so both CA keys point at it.
  const std::string system =
      render_php_ini(paths, php, PhpSettings{}, {}, test::linux_target(),
                     files({"/etc/ssl/certs/ca-certificates.crt"}));
  EXPECT_EQ(ini_value(system, "curl.cainfo"), "\"/etc/ssl/certs/ca-certificates.crt\"");
  EXPECT_EQ(ini_value(system, "openssl.cafile"), "\"/etc/ssl/certs/ca-certificates.crt\"");
  // A bundle placed under etc/ssl takes priority over the system one.
  const std::string placed = render_php_ini(
      paths, php, PhpSettings{}, {}, test::linux_target(),
      files({"/etc/ssl/certs/ca-certificates.crt", "/home/dev/Velnar/etc/ssl/cacert.pem"}));
  EXPECT_EQ(ini_value(placed, "curl.cainfo"), "\"/home/dev/Velnar/etc/ssl/cacert.pem\"");
  // With no bundle anywhere, no cainfo line is written at all.
  EXPECT_EQ(render_php_ini(paths, php, PhpSettings{}, {}, test::linux_target(), files({}))
                .find("cainfo"),
            std::string::npos);
}

TEST(PhpIni, LinuxLoadsEachExtensionFromTheFileThatWasListed) {
  const Paths paths = test::paths_under("/home/dev/Velnar");
  const InstalledComponent php = test::runtime(RuntimeKind::Php, "8.2.7", paths.bin);
  PhpSettings settings;
  // gd is disabled and dropped, and xdebug is asked for as an extra.
  settings.disabled_extensions = {"gd"};
  settings.extra_extensions = {"xdebug"};
  const std::string text = render_php_ini(paths, php, settings,
                                          {{"curl", "PHP_CURL.SO"},
                                           {"gd", "gd.so"},
                                           {"mysqli", "php_mysqli.so"},
                                           {"mysqlnd", "Mysqlnd.so"},
                                           {"xdebug", "xdebug.so"}},
                                          test::linux_target(), files({}));
  // Listed files are used with their exact names and case, with Mysqlnd.so first. The extra xdebug
  // is written by name, not by file.
  EXPECT_NE(text.find("\n\nextension=Mysqlnd.so\nextension=PHP_CURL.SO\n"
                      "extension=php_mysqli.so\nextension=xdebug\n\n[opcache]\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace velnar
