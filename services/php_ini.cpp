#include "services/php_ini.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/lib.hpp"
#include "services/config_template.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemplate = R"tpl(; {header}
; Ayarları Velnar → PHP ve Node ekranından değiştirin.
[PHP]
engine = On
short_open_tag = Off
precision = 14
output_buffering = 4096
memory_limit = {memory_limit}
max_execution_time = {max_execution_time}
max_input_time = {max_execution_time}
max_input_vars = 5000
post_max_size = {upload_max_filesize}
upload_max_filesize = {upload_max_filesize}
max_file_uploads = 50
error_reporting = E_ALL
display_errors = {display_errors}
display_startup_errors = {display_errors}
log_errors = On
error_log = "{logs}/php-{php_version}-error.log"
html_errors = On
default_charset = "UTF-8"
variables_order = "GPCS"
request_order = "GP"
file_uploads = On
upload_tmp_dir = "{tmp}"
sys_temp_dir = "{tmp}"
session.save_path = "{tmp}/sessions"
allow_url_fopen = On
realpath_cache_size = 4096K
realpath_cache_ttl = 600
date.timezone = {timezone}
extension_dir = "{extension_dir}"
; Nginx + FastCGI için
cgi.force_redirect = 0
cgi.fix_pathinfo = 0
{windows_keys})tpl";

// IIS impersonation exists only in the Windows build.
constexpr std::string_view kWindowsKeys = "fastcgi.impersonate = 0\n";

constexpr std::string_view kOpcacheSettings =
    "opcache.enable=1\n"
    "opcache.enable_cli=0\n"
    "opcache.memory_consumption=128\n"
    "opcache.validate_timestamps=1\n"
    "opcache.revalidate_freq=0\n";

std::string size_or(const std::string& value, std::string_view fallback) {
  if (value == "-1") return value;
  const bool digits = value.size() >= 2 && std::all_of(value.begin(), value.end() - 1,
                                                       [](char c) { return c >= '0' && c <= '9'; });
  const char unit = value.empty() ? '\0' : value.back();
  if (digits && (unit == 'G' || unit == 'K' || unit == 'M')) return value;
  return std::string(fallback);
}

std::uint32_t clamp_execution_time(std::uint32_t seconds) {
  return std::clamp<std::uint32_t>(seconds, 1, 3600);
}

std::string timezone_or_utc(const std::string& zone) {
  const bool valid =
      !zone.empty() && zone.size() <= 64 && std::all_of(zone.begin(), zone.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '/' || c == '_';
      });
  return valid ? zone : "UTC";
}

std::string extension_file(std::string_view name, platform::Target os) {
  return os == platform::Target::Windows ? fmt::format("php_{}.dll", name)
                                         : fmt::format("{}.so", name);
}

// Debian builds mysqlnd and PDO as shared modules whose symbols the drivers need at load time;
// on Windows both are built in.
struct Prerequisite {
  std::string_view module;
  bool (*needed_by)(std::string_view extension);
};
constexpr std::array<Prerequisite, 2> kPrerequisites = {{
    {"mysqlnd", [](std::string_view e) { return e == "mysqli" || e == "pdo_mysql"; }},
    {"pdo", [](std::string_view e) { return e.starts_with("pdo_"); }},
}};

std::string extension_lines(const PoolConfig& pool, const ConfigTarget& target,
                            const FileCheck& is_file) {
  std::vector<std::string_view> order;
  if (target.os == platform::Target::Linux) {
    for (const Prerequisite& p : kPrerequisites) {
      const auto& list = pool.extensions;
      const bool listed = std::find(list.begin(), list.end(), p.module) != list.end();
      const bool needed = std::any_of(list.begin(), list.end(),
                                      [&](const std::string& e) { return p.needed_by(e); });
      if (listed ||
          (needed && is_file(pool.php.dir / "ext" / extension_file(p.module, target.os)))) {
        order.push_back(p.module);
      }
    }
  }
  for (const std::string& name : pool.extensions) {
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
  }
  std::string text;
  for (std::string_view name : order)
    text += fmt::format("extension={}\n", name);
  return text;
}

}  // namespace

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string opcache_cache_hash(const fs::path& php_dir) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(php_dir.native());
  text.toLower(icu::Locale::getRoot());
  std::string bytes;
  text.toUTF8String(bytes);
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

std::string render_php_ini(const Paths& paths, const PoolConfig& pool,
                           const PhpIniSettings& settings, const ConfigTarget& target,
                           const FileCheck& is_file) {
  const RuntimeRef& php = pool.php;
  const fs::path tmp = paths.home / "tmp";
  const std::string execution_time =
      std::to_string(clamp_execution_time(settings.max_execution_time));
  std::string text = fill_template(
      kTemplate,
      {
          {"header", std::string(generated_header())},
          {"memory_limit", size_or(settings.memory_limit, "512M")},
          {"max_execution_time", execution_time},
          {"upload_max_filesize", size_or(settings.upload_max_filesize, "128M")},
          {"display_errors", settings.display_errors ? "On" : "Off"},
          {"logs", to_forward_slashes(paths.logs)},
          {"php_version", php.version},
          {"tmp", to_forward_slashes(tmp)},
          {"timezone", timezone_or_utc(settings.timezone)},
          {"extension_dir", to_forward_slashes(php.dir / "ext")},
          {"windows_keys", target.os == platform::Target::Windows ? std::string(kWindowsKeys) : ""},
      });

  const fs::path cacert = paths.etc / "ssl" / "cacert.pem";
  if (is_file(cacert)) {
    const std::string bundle = to_forward_slashes(cacert);
    text += fmt::format("curl.cainfo = \"{}\"\nopenssl.cafile = \"{}\"\n", bundle, bundle);
  }
  text += '\n';
  text += extension_lines(pool, target, is_file);
  text += "\n[opcache]\n";
  if (is_file(php.dir / "ext" / extension_file("opcache", target.os))) {
    text += "zend_extension=opcache\n";
  }
  text += kOpcacheSettings;
  text += fmt::format("opcache.cache_id = \"velnar-{}\"\n", opcache_cache_hash(php.dir));
  text += fmt::format("opcache.file_cache = \"{}\"\n",
                      to_forward_slashes(opcache_dir(paths.home, php.version)));
  text += "opcache.file_cache_fallback = 1\n";
  return text;
}

Status write_php_ini(const Paths& paths, const PoolConfig& pool, const PhpIniSettings& settings,
                     const ConfigTarget& target) {
  const fs::path cache = opcache_dir(paths.home, pool.php.version);
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return fail(AppError::io(ec, cache));
  return write_if_changed(php_ini_path(paths.etc, pool.php.version),
                          render_php_ini(paths, pool, settings, target));
}

}  // namespace velnar
