#include "services/config_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "app/events.hpp"
#include "app/paths.hpp"
#include "app/projects.hpp"
#include "app/service_rows.hpp"
#include "app/settings.hpp"
#include "app/text.hpp"
#include "app/version.hpp"
#include "components/php_settings.hpp"
#include "services/config.hpp"
#include "services/mariadb.hpp"
#include "services/nginx_conf.hpp"
#include "services/tls.hpp"

namespace velnar {

namespace {

constexpr std::string_view kSiteLeftOut = "'{}' projesinin site dosyası yazılamadı: {}";

// A project's site as the writer sees it, before its PHP and certificate are chosen.
SiteConfig project_site(const Project& project) {
  SiteConfig site;
  site.name = project.name;
  site.domain = project.domain;
  site.web_root = project.web_root;
  site.kind = enum_text(project.kind);
  return site;
}

}  // namespace

Status check_project_site(const Paths& paths, const Project& project) {
  return check_site_values(paths, project_site(project), host_config_target());
}

std::string site_left_out_text(std::string_view name, const AppError& refusal) {
  return fmt::format(fmt::runtime(kSiteLeftOut), name, refusal.message());
}

std::vector<std::string> left_out_sites(const Paths& paths, const std::vector<Project>& projects) {
  std::vector<std::string> texts;
  for (const Project& project : projects) {
    if (auto taken = check_project_site(paths, project); !taken) {
      texts.push_back(site_left_out_text(project.name, taken.error()));
    }
  }
  return texts;
}

void remove_project_files(const Paths& paths, const Project& project) {
  remove_site_certificate(paths.etc, project.domain);
  std::error_code ignored;
  std::filesystem::remove(site_conf_dir(paths) / site_conf_name(project.name), ignored);
}

Result<bool> remove_files_if_removed(Db& db, const Paths& paths, const Project& project) {
  const auto kept = TRY(db.query_value<std::int64_t>(
      "SELECT 1 FROM projects WHERE name = ?1 OR domain = ?2", project.name, project.domain));
  if (kept) return false;
  remove_project_files(paths, project);
  return true;
}

std::string current_templates_stamp() {
  return templates_stamp(app_version());
}

Result<ConfigInputs> read_config_inputs(AppState& state,
                                        const std::vector<InstalledComponent>& installed) {
  ConfigInputs inputs;
  inputs.active = active_php(state, installed);
  inputs.projects = TRY(load_projects(state));
  inputs.http_port = TRY(service_port(state, ServiceId::Nginx));
  inputs.https_port = TRY(nginx_https_port(state));
  inputs.db_port = TRY(service_port(state, ServiceId::Mariadb));
  return inputs;
}

std::vector<platform::PortRange> config_ports(const ConfigInputs& inputs) {
  return {
      {inputs.http_port, inputs.http_port}, {inputs.https_port, inputs.https_port}, kPoolPortRange};
}

Status check_config_values(const Paths& paths, const ConfigInputs& inputs) {
  if (inputs.active == nullptr) return ok();  // nothing is written without a PHP
  return check_main_values(paths, host_config_target());
}

Result<std::vector<PhpPool>> sync_config(AppState& state,
                                         const std::vector<InstalledComponent>& installed,
                                         const ConfigInputs& inputs) {
  return sync_config(state, installed, inputs,
                     TRY(take_port_snapshot(state, config_ports(inputs))));
}

Result<std::vector<PhpPool>> sync_config(AppState& state,
                                         const std::vector<InstalledComponent>& installed,
                                         const ConfigInputs& inputs,
                                         const PortSnapshot& listeners) {
  const auto nginx = std::find_if(installed.begin(), installed.end(),
                                  [](const auto& c) { return c.kind == RuntimeKind::Nginx; });
  if (nginx == installed.end()) return fail(AppError::not_installed("Nginx"));
  const InstalledComponent* active = inputs.active;
  if (active == nullptr) return fail(AppError::not_installed("PHP"));
  // Paths of the home folder the writer refuses leave nothing to serve: that fails the whole.
  TRY(check_main_values(state.paths, host_config_target()));

  // A project whose site the writer refuses is left out and recorded, so that one stored row never
  // keeps the other projects, or nginx's start, from being served. It gets no certificate either.
  ServerConfig config;
  std::vector<const Project*> served;
  for (const Project& project : inputs.projects) {
    if (auto taken = check_project_site(state.paths, project); !taken) {
      log_event(state, EventLevel::Warn, event_source::kNginx, event_code::kSiteLeftOut,
                site_left_out_text(project.name, taken.error()));
      continue;
    }
    const InstalledComponent* php = choose_project_php(installed, project, active);
    SiteConfig site = project_site(project);
    site.upstream = upstream_name(php->version);
    site.php_version = php->version;
    config.sites.push_back(std::move(site));
    served.push_back(&project);
  }

  std::vector<PhpPool> pools;
  std::vector<PortList> placed;
  for (const InstalledComponent* php : php_versions_in_use(installed, active, inputs.projects)) {
    PortList ports = TRY(relocate_php_pool(state, listeners, *php, placed));
    placed.push_back(ports);
    pools.push_back({*php, std::move(ports)});
  }

  {
    // The authority is read once for all the HTTPS sites, and another issuance (an HTTPS switch)
    // waits only while they are made sure of, not while the files are written.
    SiteCertificates certificates(state.paths.etc);
    for (std::size_t i = 0; i < config.sites.size(); ++i) {
      if (served[i]->https_enabled) {
        config.sites[i].certificate = TRY(certificates.ensure(served[i]->domain));
      }
    }
  }

  config.http_port = inputs.http_port;
  config.https_port = inputs.https_port;
  config.db_port = inputs.db_port;
  config.secret = phpmyadmin_secret(state);
  config.db_password = mariadb_root_password(state);
  config.pools = pools;
  config.nginx_runtime = *nginx;
  config.active_runtime = *active;
  TRY(write_server_configs(state.paths, config, load_php_settings(state)));
  // The rows were read when the operation began. A project removed since then had its certificate
  // deleted, which the loop above may have issued again, and its site file was written now.
  {
    auto db = TRY(db_lock(state));
    for (const Project* project : served)
      TRY(remove_files_if_removed(*db, state.paths, *project));
  }

  set_setting(state, settings_key::kConfigTemplates, current_templates_stamp());
  return pools;
}

std::optional<std::string> phpmyadmin_secret(AppState& state) {
  std::error_code ec;
  if (!std::filesystem::is_directory(phpmyadmin_dir(state.paths.home), ec)) return std::nullopt;
  if (auto stored = get_setting(state, settings_key::kPhpMyAdminSecret);
      stored && stored->size() == 32) {
    return stored;
  }
  std::string secret = random_hex(16);
  set_setting(state, settings_key::kPhpMyAdminSecret, secret);
  return secret;
}

}  // namespace velnar
