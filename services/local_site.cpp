#include "services/local_site.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "app/path_text.hpp"
#include "app/text_file.hpp"
#include "platform/bytes.hpp"
#include "platform/json.hpp"
#include "services/config_template.hpp"

namespace velnar {

namespace detail {
std::string_view embedded_welcome_page();  // generated from welcome_page.php
}  // namespace detail

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPhpMyAdminTemplate = R"tpl(<?php
// {header}
// Yalnızca bu bilgisayardan erişilir (Nginx 127.0.0.1 dinler); root kullanıcısıyla otomatik giriş yapılır.
declare(strict_types=1);

$cfg['blowfish_secret'] = '{secret}';
$i = 1;
$cfg['Servers'][$i]['auth_type'] = 'config';
$cfg['Servers'][$i]['host'] = '127.0.0.1';
$cfg['Servers'][$i]['port'] = '{db_port}';
$cfg['Servers'][$i]['user'] = 'root';
$cfg['Servers'][$i]['password'] = '{password}';
$cfg['Servers'][$i]['AllowNoPassword'] = true;
$cfg['TempDir'] = '{temp_dir}';
$cfg['DefaultLang'] = 'tr';
$cfg['VersionCheck'] = false;
$cfg['SendErrorReports'] = 'never';
)tpl";

// Inside a PHP single-quoted string only a quote and a backslash are special.
std::string php_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// SHA-256 digests of the default pages that earlier versions wrote: such a page was never edited
// by the user and is replaced by the current one. When the built-in page changes, the digest of the
// page it replaces is added here.
constexpr std::array<std::string_view, 0> kEarlierWelcomeDigests = {};

}  // namespace

std::string phpmyadmin_config_text(const fs::path& home, std::uint16_t db_port,
                                   std::string_view secret, std::string_view password,
                                   platform::Target target) {
  return fill_template(
      kPhpMyAdminTemplate,
      {
          {"header", std::string(generated_header())},
          {"secret", php_single_quoted(secret)},
          {"db_port", std::to_string(db_port)},
          {"password", php_single_quoted(password)},
          {"temp_dir", php_single_quoted(to_forward_slashes(home / "tmp" / "phpmyadmin", target))},
      });
}

std::string localhost_json(const ServerConfig& config) {
  // A plain json object keeps its members in byte order of their names, which is the file's order.
  nlohmann::json projects = nlohmann::json::array();
  for (const SiteConfig& site : config.sites) {
    projects.push_back({
        {"domain", site.domain},
        {"https", site.certificate.has_value()},
        {"kind", site.kind},
        {"name", site.name},
        {"php", site.php_version},
        {"root", site.web_root.native()},
    });
  }
  const nlohmann::json info = {
      {"dbPort", config.db_port},        {"httpPort", config.http_port},
      {"httpsPort", config.https_port},  {"phpMyAdmin", config.secret.has_value()},
      {"projects", std::move(projects)},
  };
  return platform::dump_json(info, 2) + "\n";
}

std::string_view welcome_page_text() {
  return detail::embedded_welcome_page();
}

Status write_welcome_page(const fs::path& index_php) {
  return write_welcome_page(index_php, welcome_page_text(), kEarlierWelcomeDigests);
}

Status write_welcome_page(const fs::path& index_php, std::string_view page,
                          std::span<const std::string_view> earlier_digests) {
  auto current = read_text_file(index_php);
  if (current) {
    const std::string digest = platform::sha256_hex(*current);
    const bool earlier_default =
        std::find(earlier_digests.begin(), earlier_digests.end(), digest) != earlier_digests.end();
    if (!earlier_default) return ok();  // the user's page, or the current one already
  } else {
    const IoCause* cause = current.error().io_cause();
    if (cause == nullptr || cause->code != std::errc::no_such_file_or_directory) {
      return fail(current.error());
    }
  }
  return write_if_changed(index_php, page);
}

}  // namespace velnar
