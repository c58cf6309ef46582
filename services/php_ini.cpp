/*
 * Renders and writes a php.ini for one PHP runtime. render_php_ini fills the template's
 * placeholders from the paths and the settings, each falling back to a fixed value when invalid.
 * It then appends the CA bundle keys, the extension lines and the OPcache section, checking files
 * through the injected FileCheck. write_php_ini first makes the private temporary folders and the
 * version's OPcache folder, then lists the files in the runtime's ext folder and writes the result
 * to the version's php.ini path.
 */
#include "services/php_ini.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/path_text.hpp"
#include "app/paths.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "components/manifest.hpp"
#include "services/config_template.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

// render_php_ini replaces each {name}. max_input_time repeats max_execution_time, post_max_size
// repeats upload_max_filesize, and display_startup_errors follows display_errors, so one setting
// drives each pair.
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

// A size that php_size_valid rejects is replaced by the given default; for example, an invalid
// memory_limit becomes 512M.
std::string size_or(const std::string& value, std::string_view fallback) {
  return php_size_valid(value) ? value : std::string(fallback);
}

std::uint32_t clamp_execution_time(std::uint32_t seconds) {
  return std::clamp(seconds, kMinExecutionTime, kMaxExecutionTime);
}

// A zone that php_timezone_valid rejects is written as UTC.
std::string timezone_or_utc(const std::string& zone) {
  return php_timezone_valid(zone) ? zone : "UTC";
}

// Null when no listed file has that name.
const PhpExtensionFile* find_extension(const std::vector<PhpExtensionFile>& available,
                                       std::string_view name) {
  const auto it = std::find_if(available.begin(), available.end(),
                               [&](const PhpExtensionFile& e) { return e.name == name; });
  return it == available.end() ? nullptr : &*it;
}

std::string extension_lines(const std::vector<PhpExtensionFile>& available,
                            const PhpSettings& settings, const ConfigTarget& target) {
  std::vector<std::string> names;
  for (const PhpExtensionFile& e : available)
    names.push_back(e.name);
  const std::vector<std::string> enabled = enabled_extension_names(names, settings);

  // Starts with the order php_extensions_loaded_first gives, then appends each enabled name not
  // yet in it, keeping enabled order, so no name is loaded twice.
  std::vector<std::string> order = php_extensions_loaded_first(names, enabled, target.os);
  for (const std::string& name : enabled) {
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
  }
  std::string text;
  for (std::string_view name : order) {
    // Every name here is one of `available`: the line loads the very file that was listed.
    text += fmt::format("extension={}\n",
                        php_extension_load_name(*find_extension(available, name), target.os));
  }
  return text;
}

}  // namespace

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string opcache_cache_hash(const fs::path& php_dir) {
  // The offset basis and prime are those of FNV-1a 64. Each byte of the lower-cased text is XORed
  // in and then multiplied, wrapping modulo 2^64. The result is printed as 16 zero-padded hex
  // digits.
  const std::string bytes = lower_unicode(php_dir.native());
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

std::string render_php_ini(const Paths& paths, const InstalledComponent& php,
                           const PhpSettings& settings,
                           const std::vector<PhpExtensionFile>& available,
                           const ConfigTarget& target, const FileCheck& is_file) {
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
          {"logs", to_forward_slashes(paths.logs, target.os)},
          {"php_version", php.version},
          {"tmp", to_forward_slashes(tmp, target.os)},
          {"timezone", timezone_or_utc(settings.timezone)},
          {"extension_dir", to_forward_slashes(php.dir / "ext", target.os)},
          {"windows_keys", target.os == platform::Target::Windows ? std::string(kWindowsKeys) : ""},
      });

  // A downloaded bundle is placed under etc; on Linux the manifest takes the system's own.
  fs::path cacert = paths.etc / "ssl" / "cacert.pem";
  // On Linux, a missing bundle under etc is replaced by the system's. The keys are written only
  // when the chosen file exists, so php.ini never names a missing bundle.
  if (target.os == platform::Target::Linux && !is_file(cacert)) cacert = kSystemCaBundle;
  if (is_file(cacert)) {
    const std::string bundle = to_forward_slashes(cacert, target.os);
    text += fmt::format("curl.cainfo = \"{}\"\nopenssl.cafile = \"{}\"\n", bundle, bundle);
  }
  text += '\n';
  text += extension_lines(available, settings, target);
  text += "\n[opcache]\n";
  // The OPcache extension is loaded only when its file is in the runtime, but the settings below
  // are written either way.
  if (is_file(php_extension_file(php.dir, "opcache", target.os))) {
    text += "zend_extension=opcache\n";
  }
  text += kOpcacheSettings;
  // The cache id is taken from the runtime's folder and the file cache folder from its version, so
  // different runtimes do not share one id or folder.
  text += fmt::format("opcache.cache_id = \"velnar-{}\"\n", opcache_cache_hash(php.dir));
  text += fmt::format("opcache.file_cache = \"{}\"\n",
                      to_forward_slashes(opcache_dir(paths.home, php.version), target.os));
  text += "opcache.file_cache_fallback = 1\n";
  return text;
}

Status ensure_php_temp_folders(const Paths& paths) {
  const fs::path tmp = paths.home / "tmp";
  // The sessions folder lies inside tmp, so tmp is made first; the first failure is returned.
  TRY(ensure_private_folder(tmp));
  return ensure_private_folder(tmp / "sessions");
}

Status write_php_ini(const Paths& paths, const InstalledComponent& php, const PhpSettings& settings,
                     const ConfigTarget& target) {
  TRY(ensure_php_temp_folders(paths));
  const fs::path cache = opcache_dir(paths.home, php.version);
  std::error_code ec;
  // create_directories succeeds when the folder exists already; any other failure becomes an I/O
  // error naming the folder.
  fs::create_directories(cache, ec);
  if (ec) return fail(AppError::io(ec, cache));
  return write_if_changed(
      php_ini_path(paths.etc, php.version),
      render_php_ini(paths, php, settings, list_php_extension_files(php.dir, target.os), target));
}

}  // namespace velnar
