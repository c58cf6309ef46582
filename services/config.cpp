/*
 * Writes the whole set of generated server files, plus the small naming helpers that it and its
 * callers share. write_server_configs renders every nginx text first, then makes the private
 * folders, copies nginx's runtime files, and writes nginx.conf, each pool's php.ini, the site
 * files, phpMyAdmin's config when a secret is given, the local information file and the welcome
 * page. Each file goes through write_if_changed. The first failing step returns its error and
 * skips the rest, while the files written before it stay.
 */
#include "services/config.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "app/paths.hpp"
#include "app/text_file.hpp"
#include "app/version.hpp"
#include "services/local_site.hpp"
#include "services/nginx_conf.hpp"
#include "services/php_ini.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

Status create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(AppError::io(ec, dir));
  return ok();
}

Status copy_runtime_file(const fs::path& nginx_dir, const fs::path& conf_dir,
                         std::string_view name) {
  const fs::path source = nginx_dir / "conf" / name;
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return ok();  // the earlier copy, if any, stays
  const std::string bytes = TRY(read_text_file(source));
  return write_if_changed(conf_dir / name, bytes);
}

// Every ".conf" file in the sites folder that no site owns; other files stay.
void remove_stale_site_files(const fs::path& sites_dir, const std::vector<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(sites_dir, ec);
  // When the folder cannot be listed, nothing is removed and no error is reported.
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 5 || !name.ends_with(".conf")) continue;
    // A project renamed from old to new leaves old.conf, which is not in keep and is deleted.
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    // A file only: a folder named x.conf stays.
    std::error_code ignored;
    // symlink_status looks at the entry itself, so a link named x.conf is removed as a link and
    // never followed.
    if (entry.symlink_status(ignored).type() != fs::file_type::directory) {
      fs::remove(entry.path(), ignored);
    }
  }
}

}  // namespace

std::string templates_stamp(std::string_view app_version) {
  return fmt::format("{}+{}", app_version, kTemplatesRevision);
}

std::string_view generated_header() {
  return "Velnar tarafından üretildi. Elle yapılan değişiklikler bir sonraki başlatmada üzerine "
         "yazılır.";
}

std::string upstream_name(std::string_view php_version) {
  const Version numbers = parse_version(php_version).value_or(Version{});
  // A missing second number counts as 0, and a version parse_version rejects gives velnar_php_00.
  const auto number = [&](std::size_t i) { return i < numbers.size() ? numbers[i] : 0u; };
  return fmt::format("velnar_php_{}{}", number(0), number(1));
}

ConfigTarget host_config_target() {
  // An effective user id of 0 is root.
  return {platform::kTarget, ::geteuid() == 0};
}

std::string site_conf_name(std::string_view project_name) {
  return fmt::format("{}.conf", project_name);
}

std::vector<std::string> site_conf_names(const std::vector<SiteConfig>& sites) {
  std::vector<std::string> names;
  names.reserve(sites.size());
  for (const SiteConfig& site : sites)
    names.push_back(site_conf_name(site.name));
  return names;
}

fs::path site_conf_dir(const Paths& paths) {
  return paths.etc / "nginx" / "conf" / "sites";
}

Status write_server_configs(const Paths& paths, const ServerConfig& config, const PhpSettings& php,
                            const ConfigTarget& target) {
  // Everything nginx will read is rendered first: a value that cannot be written safely stops the
  // regeneration before any file changes.
  const std::string main_text = TRY(render_nginx_conf(paths, config, target));
  // The texts follow config.sites in order, as the names from site_conf_names do, so index i pairs
  // each text with its file further down.
  std::vector<std::string> site_texts;
  for (const SiteConfig& site : config.sites) {
    site_texts.push_back(
        TRY(render_site_conf(paths, site, config.http_port, config.https_port, target)));
  }

  const fs::path nginx_prefix = paths.etc / "nginx";
  const fs::path conf_dir = nginx_prefix / "conf";
  const fs::path sites_dir = site_conf_dir(paths);
  // Other accounts see none of it: the logs hold the addresses asked for (a one-click login's
  // token among them), nginx's temp folder the bodies of requests being received.
  for (const fs::path& dir : {paths.etc, nginx_prefix / "logs", nginx_prefix / "temp", paths.logs,
                              paths.logs / "sites"}) {
    TRY(ensure_private_folder(dir));
  }
  TRY(ensure_php_temp_folders(paths));
  TRY(create_dir(sites_dir));

  TRY(copy_runtime_file(config.nginx_runtime.dir, conf_dir, "mime.types"));
  TRY(copy_runtime_file(config.nginx_runtime.dir, conf_dir, "fastcgi_params"));
  TRY(write_if_changed(conf_dir / "nginx.conf", main_text));

  for (const PhpPool& pool : config.pools)
    TRY(write_php_ini(paths, pool.php, php, target));

  const std::vector<std::string> names = site_conf_names(config.sites);
  // Stale files go before the current ones are written, and no name in names is ever deleted here.
  remove_stale_site_files(sites_dir, names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    TRY(write_if_changed(sites_dir / names[i], site_texts[i]));
  }

  // The temp folder that the config's TempDir names is made private before the file that points to
  // it.
  if (config.secret) {
    TRY(ensure_private_folder(paths.home / "tmp" / "phpmyadmin"));
    // Owner-only: the file holds the blowfish secret.
    TRY(write_if_changed(phpmyadmin_dir(paths.home) / "config.inc.php",
                         phpmyadmin_config_text(paths.home, config.db_port, *config.secret,
                                                config.db_password, target.os),
                         FileMode::Private));
  }
  TRY(write_if_changed(paths.etc / "localhost.json", localhost_json(config)));
  // The welcome page comes last, and its status is the function's result.
  return write_welcome_page(welcome_site_dir(paths.home) / "index.php");
}

}  // namespace velnar
