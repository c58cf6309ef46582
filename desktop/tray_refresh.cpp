/*
 * Runs the tray's refresh passes. Each pass reads the service status, the ports, the language and
 * the projects once, hands them to the editor bridge and the Projects submenu, and then builds a
 * TraySnapshot of titles, enabled flags, tooltip and health and applies it. The status texts, path
 * facts, health, snapshot and project keys are computed by helpers with no side effects. The two
 * appliers compare against state kept in TrayState, namely the stored project keys and the last
 * applied snapshot, so a pass that changes nothing touches no menu item. refresh_loop repeats
 * passes on the refresh thread, and refresh_tray_once runs a single one.
 */
#include "desktop/tray_refresh.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/service_rows.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "components/tool_env.hpp"
#include "desktop/editor_bridge.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

namespace fs = std::filesystem;
using platform::AppHandle;
using platform::MenuItem;

namespace {

namespace L = tray_label;

// Replaces every "{port}" with the port's decimal digits. For example, "Port {port} is in use"
// with 8080 becomes "Port 8080 is in use"; a text without the marker comes back unchanged.
std::string replace_port(std::string_view text, std::uint16_t port) {
  std::string out(text);
  const std::string number = std::to_string(port);
  // The search resumes after the inserted digits, so text that was just written is never scanned
  // again.
  for (auto at = out.find("{port}"); at != std::string::npos; at = out.find("{port}", at)) {
    // 6 is the length of "{port}".
    out.replace(at, 6, number);
    at += number.size();
  }
  return out;
}

// False for an absent path. The error_code overload turns an unreadable path into false instead of
// an exception.
bool exists(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::exists(*path, ec);
}

// Any file-system error reads as "not a folder", so a pass never throws here.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Returns the first record with this id, or nullptr. The pointer stays valid only while the span's
// storage lives.
const ServiceStatus* first_of(std::span<const ServiceStatus> statuses, ServiceId id) {
  for (const ServiceStatus& status : statuses) {
    if (status.id == id) return &status;
  }
  return nullptr;
}

// The PHP submenu's title and the php:active line, from the active PHP's pool.
std::pair<std::string, std::string> php_lines(const TrayLabels& labels, const ServiceStatus& nginx,
                                              const std::vector<InstalledComponent>& installed) {
  // With an active pool the title reads "PHP <version>", and ": alive/total <label>" is added only
  // while nginx runs.
  if (const auto& pool = nginx.php_pool) {
    std::string title = fmt::format("PHP {}", pool->version);
    if (nginx.state == ServiceState::Running) {
      title += fmt::format(": {}/{} {}", pool->alive, pool->total, labels[L::kFastCgiProcesses]);
    }
    return {std::move(title), fmt::format("{}: {}", labels[L::kActiveVersion], pool->version)};
  }
  // Without a pool, the title tells apart PHP that is installed in no supported version from no
  // PHP at all.
  const bool any_php = std::any_of(installed.begin(), installed.end(), [](const auto& runtime) {
    return runtime.kind == RuntimeKind::Php;
  });
  return {fmt::format("PHP: {}", labels[any_php ? L::kNoSupportedVersion : L::kNotInstalled]),
          std::string(labels[L::kPhpNotInstalled])};
}

// When the Projects keys changed: the submenu's entries replaced as a whole, in list order, and
// the keys stored. Rebuilt in the language of this pass; a language change alone keeps it.
void refresh_projects_submenu(const AppHandle& app, TrayState& tray, const TrayLabels& labels,
                              std::span<const Project> projects, std::vector<std::string> keys,
                              std::uint16_t web_port, std::uint16_t https_port) {
  // Off the main thread the pass waits for the lock. On the main thread it only tries, because the
  // holder may be waiting on the main thread itself; an untaken lock leaves the rebuild to a later
  // pass.
  auto stored = app.on_main_thread() ? tray.project_labels.try_lock() : tray.project_labels.lock();
  // Equal keys mean the same ids, names and addresses, so the submenu is left as it is.
  if (!stored || **stored == keys) return;
  std::vector<MenuItem> entries;
  for (const Project& project : projects) {
    entries.push_back(app.menu_item(
        fmt::format("project:{}", project.id),
        fmt::format("{}  —  {}", project.name, project_url(project, web_port, https_port)), true));
  }
  // An empty list gets one disabled placeholder, so the submenu never holds only the separator and
  // the manage item.
  if (projects.empty()) {
    entries.push_back(app.menu_item("projects:none", std::string(labels[L::kNoProjects]), false));
  }
  entries.push_back(app.separator());
  entries.push_back(app.menu_item("nav:projects", std::string(labels[L::kManageProjects]), true));
  (void)tray.projects_submenu.set_entries(std::move(entries));
  **stored = std::move(keys);
}

// Five consecutive flags starting at `first`, in the order start, stop, restart, config, log. This
// matches the "then stop, restart, config, log" layout of tray_flag.
void set_flags(const ServiceMenu& menu, const TraySnapshot& next, std::size_t first) {
  (void)menu.start_item.set_enabled(next.enabled[first]);
  (void)menu.stop_item.set_enabled(next.enabled[first + 1]);
  (void)menu.restart_item.set_enabled(next.enabled[first + 2]);
  (void)menu.config_item.set_enabled(next.enabled[first + 3]);
  (void)menu.log_item.set_enabled(next.enabled[first + 4]);
}

// Every text and flag in the menus' order, then the tooltip and, when the health changed or
// nothing was applied before, the picture. A failed change is dropped; the snapshot is stored
// anyway.
void apply_snapshot(const AppHandle& app, TrayState& tray, TraySnapshot next) {
  // Same locking rule as the Projects submenu: only try on the main thread, and skip the whole
  // apply if the lock is taken.
  auto last = app.on_main_thread() ? tray.last_snapshot.try_lock() : tray.last_snapshot.lock();
  if (!last) return;
  std::optional<TraySnapshot>& applied = **last;
  // An identical snapshot means every item already shows these values.
  if (applied == next) return;
  namespace F = tray_flag;
  (void)tray.localhost_item.set_enabled(next.enabled[F::kLocalhost]);
  (void)tray.nginx_menu.submenu.set_text(next.titles[0]);
  // titles[0] is nginx, titles[1] the PHP submenu, titles[2] MariaDB and titles[3] the active-PHP
  // line, matching tray_snapshot's order.
  set_flags(tray.nginx_menu, next, F::kNginxStart);
  (void)tray.php_submenu.set_text(next.titles[1]);
  (void)tray.php_active_item.set_text(next.titles[3]);
  (void)tray.php_config_item.set_enabled(next.enabled[F::kPhpConfig]);
  (void)tray.php_log_item.set_enabled(next.enabled[F::kPhpLog]);
  (void)tray.mariadb_menu.submenu.set_text(next.titles[2]);
  set_flags(tray.mariadb_menu, next, F::kMariadbStart);
  (void)tray.all_start_item.set_enabled(next.enabled[F::kAllStart]);
  (void)tray.all_stop_item.set_enabled(next.enabled[F::kAllStop]);
  (void)tray.all_restart_item.set_enabled(next.enabled[F::kAllRestart]);
  (void)tray.folder_home_item.set_enabled(next.enabled[F::kFolderHome]);
  (void)tray.folder_site_item.set_enabled(next.enabled[F::kFolderSite]);
  (void)tray.folder_logs_item.set_enabled(next.enabled[F::kFolderLogs]);
  (void)tray.phpmyadmin_item.set_enabled(next.enabled[F::kPhpMyAdmin]);
  // Without a registered icon the tooltip and picture are skipped, but the snapshot below is still
  // stored.
  if (auto icon = tray_icon_by_id(app)) {
    (void)icon->set_tooltip(next.tooltip);
    // The picture is reloaded only on the first apply or on a health change, not on every text
    // change.
    if (!applied || applied->health != next.health) {
      // A PNG that fails to decode leaves the current picture in place.
      if (auto picture = platform::Image::from_png(tray_picture(next.health))) {
        (void)icon->set_icon(std::move(*picture));
      }
    }
  }
  applied = std::move(next);
}

}  // namespace

std::string service_status_text(const TrayLabels& labels, std::uint16_t port, ServiceState state) {
  switch (state) {
    case ServiceState::NotInstalled:
      return std::string(labels[L::kNotInstalled]);
    case ServiceState::Stopped:
      return std::string(labels[L::kStopped]);
    case ServiceState::Running:
      return std::string(labels[L::kRunning]);
    case ServiceState::PortConflict:
      return replace_port(labels[L::kPortInUse], port);
    case ServiceState::PortBlocked:
      return replace_port(labels[L::kPortBlocked], port);
  }
  // Reached only for a value outside the enum's five cases, and then yields an empty text.
  return {};
}

std::string service_status_label(const TrayLabels& labels, const ServiceStatus& status) {
  // Any id other than Nginx is labelled "MariaDB". The version, when known, goes between the name
  // and the state, as in "Nginx 1.30.6: Running".
  std::string label = status.id == ServiceId::Nginx ? "Nginx" : "MariaDB";
  if (status.version) label += " " + *status.version;
  return label + ": " + service_status_text(labels, status.port, status.state);
}

TrayPathFacts tray_path_facts(const Paths& paths, const InstalledComponent* active_php) {
  // Resolves each menu target to its file through tray_file_path; a target with no path counts as
  // missing.
  auto file = [&](std::string_view target) {
    return exists(tray_file_path(paths, target, active_php));
  };
  return TrayPathFacts{
      .nginx_config = file("nginx:config"),
      .nginx_log = file("nginx:log"),
      .mariadb_config = file("mariadb:config"),
      .mariadb_log = file("mariadb:log"),
      .php_config = file("php:config"),
      .php_log = file("php:log"),
      .home_dir = is_dir(paths.home),
      .site_dir = is_dir(welcome_site_dir(paths.home)),
      .logs_dir = is_dir(paths.logs),
      .phpmyadmin_dir = is_dir(phpmyadmin_dir(paths.home)),
  };
}

// An empty span has nothing installed and so gives Partial. Example: nginx Running and MariaDB
// installed but Stopped gives Partial; either one in PortConflict gives Problem whatever the
// other's state.
TrayHealth tray_health(std::span<const ServiceStatus> statuses) {
  auto any = [&](auto&& test) { return std::any_of(statuses.begin(), statuses.end(), test); };
  // Port trouble is checked first, so it outranks both other outcomes.
  if (any([](const ServiceStatus& s) {
        return s.state == ServiceState::PortConflict || s.state == ServiceState::PortBlocked;
      })) {
    return TrayHealth::Problem;
  }
  const bool none_installed = !any([](const ServiceStatus& s) { return s.installed; });
  if (none_installed ||
      any([](const ServiceStatus& s) { return s.installed && s.state != ServiceState::Running; })) {
    return TrayHealth::Partial;
  }
  return TrayHealth::Healthy;
}

std::optional<TraySnapshot> tray_snapshot(const TrayLabels& labels,
                                          std::span<const ServiceStatus> statuses,
                                          const std::vector<InstalledComponent>& installed,
                                          const TrayPathFacts& facts) {
  // Only the first record of each server counts; later duplicates are ignored.
  const ServiceStatus* nginx = first_of(statuses, ServiceId::Nginx);
  const ServiceStatus* mariadb = first_of(statuses, ServiceId::Mariadb);
  if (nginx == nullptr || mariadb == nullptr) return std::nullopt;

  TraySnapshot snap;
  auto [php_title, php_active] = php_lines(labels, *nginx, installed);
  snap.titles = {service_status_label(labels, *nginx), std::move(php_title),
                 service_status_label(labels, *mariadb), std::move(php_active)};

  auto is = [](const ServiceStatus& s, ServiceState state) { return s.state == state; };
  auto any = [&](auto&& test) { return std::any_of(statuses.begin(), statuses.end(), test); };
  const bool nginx_running = is(*nginx, ServiceState::Running);
  const bool mariadb_running = is(*mariadb, ServiceState::Running);
  const bool some_running =
      any([&](const ServiceStatus& s) { return is(s, ServiceState::Running); });
  // These positions must match tray_flag: 0 localhost, 1–5 nginx, 6–10 MariaDB, 11–12 PHP, 13–15
  // all, 16–18 folders, 19 phpMyAdmin. Start needs exactly Stopped, so a server with a port
  // conflict offers neither start nor stop.
  snap.enabled = {
      nginx_running,
      is(*nginx, ServiceState::Stopped),
      nginx_running,
      nginx_running,
      facts.nginx_config,
      facts.nginx_log,
      is(*mariadb, ServiceState::Stopped),
      mariadb_running,
      mariadb_running,
      facts.mariadb_config,
      facts.mariadb_log,
      facts.php_config,
      facts.php_log,
      any([&](const ServiceStatus& s) { return s.installed && !is(s, ServiceState::Running); }),
      some_running,
      some_running,
      facts.home_dir,
      facts.site_dir,
      facts.logs_dir,
      nginx_running && facts.phpmyadmin_dir,
  };
  // The tooltip has the product name and the nginx, PHP submenu and MariaDB titles; the active-PHP
  // line is left out.
  snap.tooltip =
      fmt::format("{}\n{}\n{}\n{}", kProductName, snap.titles[0], snap.titles[1], snap.titles[2]);
  snap.health = tray_health(statuses);
  return snap;
}

// The address is part of each key, so a port change alone rebuilds the submenu even when no
// project changed.
std::vector<std::string> project_keys(std::span<const Project> projects, std::uint16_t web_port,
                                      std::uint16_t https_port) {
  std::vector<std::string> keys;
  keys.reserve(projects.size());
  for (const Project& project : projects) {
    keys.push_back(fmt::format("{}|{}|{}", project.id, project.name,
                               project_url(project, web_port, https_port)));
  }
  return keys;
}

std::optional<platform::TrayIcon> tray_icon_by_id(const AppHandle& app) {
  return app.tray_icon_by_id(kTrayIconId);
}

void refresh_tray_state(const AppHandle& app) {
  // Either state can be missing (for example, before setup has registered it), and then the pass
  // does nothing.
  AppState* state = app.try_state<AppState>();
  TrayState* tray = app.try_state<TrayState>();
  if (state == nullptr || tray == nullptr) return;
  // Neither the menu nor the editor bridge shows the servers' statistics.
  const auto snapshot = collect_service_status(*state, ProcessStatistics::Skip);
  // Without a status reading, the pass leaves the bridge, the projects and the menu untouched.
  if (!snapshot) return;
  const Paths& paths = state->paths;

  // The shims are written only when bin exists and has no shims folder. A failed write is ignored
  // and retried on the next pass, which sees the folder still missing.
  if (is_dir(paths.bin) && !is_dir(paths.bin / "shims")) (void)write_tool_shims(paths.bin);

  // One reading of the ports, the active PHP, the language and the projects serves the whole
  // pass, so the bridge and the menu never show two different states of one pass. The status read
  // the ports and the active PHP already.
  const ServiceStatus* nginx = first_of(snapshot->services, ServiceId::Nginx);
  // The nginx record's port is preferred, then the stored setting, then 80.
  const std::uint16_t web_port =
      nginx ? nginx->port : service_port(*state, ServiceId::Nginx).value_or(80);
  // The HTTPS port comes from the record's ssl_port when present, else from nginx_https_port, else
  // 443.
  const std::uint16_t https_port = nginx && nginx->ssl_port
                                       ? *nginx->ssl_port
                                       : nginx_https_port(*state).value_or(443);
  const auto language = get_setting(*state, settings_key::kUiLanguage);
  const TrayLabels& labels = tray_labels(tray_language_is_english(language));
  const auto projects = load_projects(*state);
  // If the projects fail to load, the bridge and the Projects submenu are left as they are, while
  // the rest of the menu is still refreshed.
  if (projects) {
    // "tr" is the language passed when no language setting is stored.
    publish_editor_bridge(*state, *snapshot, web_port, https_port, *projects,
                          language.value_or("tr"));
    refresh_projects_submenu(app, *tray, labels, *projects,
                             project_keys(*projects, web_port, https_port), web_port, https_port);
  }

  auto next = tray_snapshot(labels, snapshot->services, snapshot->installed,
                            tray_path_facts(paths, snapshot->active_php()));
  // A missing nginx or MariaDB record yields no snapshot, so the menu keeps what it showed.
  if (next) apply_snapshot(app, *tray, std::move(*next));
}

void refresh_loop(const AppHandle& app) {
  // The end of the event loop is checked before each pass and again while waiting, so the thread
  // ends at whichever comes first.
  while (!app.event_loop_ended()) {
    refresh_tray_state(app);
    // The period counts from the end of the pass, so passes of this thread never overlap.
    if (app.wait_unless_loop_ended(kRefreshPeriod)) return;
  }
}

// One pass, for a thread started from the tray's refresh item.
void refresh_tray_once(AppHandle app) {
  refresh_tray_state(app);
}

}  // namespace velnar
