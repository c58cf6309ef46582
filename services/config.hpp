#pragma once
// Server configuration files: the records that carry the gathered state to the file writers, the
// notice that opens every generated file, the templates revision, and the writer of the whole set
// (nginx, php.ini, phpMyAdmin, the local information file and the welcome page).
//
// Each template is written in its Windows form; the Linux rendering adds only what the
// real Linux servers need. The choice between the two is made in one place: `ConfigTarget`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "components/php_settings.hpp"
#include "components/runtimes.hpp"
#include "platform/target.hpp"
#include "services/php_pool.hpp"
#include "services/tls.hpp"

namespace velnar {

// Changes whenever a built-in template changes; a stored stamp with another revision makes the
// next start regenerate every file.
inline constexpr std::uint32_t kTemplatesRevision = 2;

// "<application version>+<revision>", for example 0.2.0+2.
std::string templates_stamp(std::string_view app_version);

// The one-line notice behind the comment mark of each generated file.
std::string_view generated_header();

// One project's web site.
struct SiteConfig {
  std::string name;
  std::string domain;
  std::filesystem::path web_root;
  std::string upstream;
  std::string kind;  // "php", "wordpress" or "laravel"
  std::string php_version;
  std::optional<CertificatePaths> certificate;  // present exactly when HTTPS is on
};

struct ServerConfig {
  std::vector<PhpPool> pools;         // in the order of the PHP versions in use, active first
  std::vector<SiteConfig> sites;      // in project-name order
  std::optional<std::string> secret;  // phpMyAdmin's; present exactly when it is installed
  InstalledComponent nginx_runtime;
  InstalledComponent active_runtime;
  std::uint16_t http_port = 80;
  std::uint16_t https_port = 443;
  std::uint16_t db_port = 3306;
  // MariaDB's root password, for phpMyAdmin's automatic login.
  std::string db_password;
};

// "velnar_php_" and the first two numbers of the version: 8.3.14 gives velnar_php_83.
std::string upstream_name(std::string_view php_version);

// Which rendering to produce.
struct ConfigTarget {
  platform::Target os = platform::kTarget;
  // nginx started by root drops its workers to "nobody", who cannot read the home folder; when the
  // program itself runs as root (CI), the workers stay root.
  bool as_root = false;
};

// The rendering for the machine the program runs on.
ConfigTarget host_config_target();

// "<name>.conf": the site file of the project of that name.
std::string site_conf_name(std::string_view project_name);
// "<name>.conf" for each site, in order.
std::vector<std::string> site_conf_names(const std::vector<SiteConfig>& sites);
// The folder of the site files, which nginx.conf includes whole: etc/nginx/conf/sites.
std::filesystem::path site_conf_dir(const Paths& paths);

// Writes every generated file, each only when its text changed. Every nginx text is rendered (and
// its values checked) before the first file is touched.
[[nodiscard]] Status write_server_configs(const Paths& paths, const ServerConfig& config,
                                          const PhpSettings& php,
                                          const ConfigTarget& target = host_config_target());

}  // namespace velnar
