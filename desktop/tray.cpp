/*
 * Builds the two tray menus and the tray icon, and records every item that later changes in a
 * TrayState managed by the AppHandle. The left menu holds the running stack (pages, projects, a
 * submenu per service and for PHP, and bulk service actions) and opens on a left click. The right
 * menu holds the application's navigation, folders, language, tools and quit actions.
 * on_tray_icon_click swaps the icon's menu to match the pressed button, and tray_file_path maps a
 * menu target to the file it opens.
 */
#include "desktop/tray.hpp"

#include <fmt/format.h>

#include <memory>

#include "app/paths.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/version.hpp"
#include "components/runtimes.hpp"
#include "desktop/autostart.hpp"
#include "desktop/tray_commands.hpp"
#include "desktop/tray_labels.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

namespace fs = std::filesystem;
using platform::AppHandle;
using platform::MenuItem;

namespace {

// Each entry pairs a menu id with the interface route that item navigates to. build_tray takes
// their labels from kNavProjects onward, so the labels must follow the same order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNavRoutes = {{
    {"nav:projects", "/projeler"},
    {"nav:runtimes", "/calisma-zamanlari"},
    {"nav:domains", "/yerel-adresler"},
    {"nav:database", "/veritabani"},
    {"nav:doctor", "/doktor"},
}};

std::string item_id(std::string_view pattern, std::string_view service) {
  // The pattern is not a compile-time format string, so fmt::runtime is needed; "svc:{}:start"
  // with "nginx" gives "svc:nginx:start".
  return fmt::format(fmt::runtime(pattern), service);
}

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> tray_nav_routes() {
  return kNavRoutes;
}

std::optional<fs::path> tray_file_path(const Paths& paths, std::string_view target,
                                       const InstalledComponent* active_php) {
  if (target == "nginx:config") return paths.etc / "nginx" / "conf" / "nginx.conf";
  if (target == "nginx:log") return paths.logs / "nginx-error.log";
  if (target == "mariadb:config") return paths.etc / "mariadb" / "my.ini";
  if (target == "mariadb:log") return paths.logs / "mariadb-error.log";
  // Both PHP targets need an active PHP; without one they answer none, just like an unknown
  // target.
  if (target == "php:config" && active_php != nullptr) {
    return php_ini_path(paths.etc, active_php->version);
  }
  if (target == "php:log" && active_php != nullptr) {
    // With active version 8.3 the log is <logs>/php-8.3-error.log.
    return paths.logs / fmt::format("php-{}-error.log", active_php->version);
  }
  return std::nullopt;
}

std::optional<fs::path> tray_file_target(AppState& state, std::string_view target) {
  // The installed builds are read from <bin> on each call, so the PHP files follow the current
  // active build.
  const auto installed = list_installed_components(state.paths.bin);
  return tray_file_path(state.paths, target, active_php(state, installed));
}

ServiceMenu build_service_submenu(const AppHandle& app, AppState& state, std::string_view id,
                                  std::string_view name, std::string_view config_text) {
  const TrayLabels& labels = tray_labels_for(state);
  // Every item here starts disabled, and its id embeds the service id, as in "file:mariadb:log".
  auto item = [&](std::string_view pattern, std::string_view text) {
    return app.menu_item(item_id(pattern, id), std::string(text), false);
  };
  MenuItem start = item("svc:{}:start", labels[tray_label::kStart]);
  MenuItem stop = item("svc:{}:stop", labels[tray_label::kStop]);
  MenuItem restart = item("svc:{}:restart", labels[tray_label::kRestart]);
  MenuItem config = item("file:{}:config", config_text);
  MenuItem log = item("file:{}:log", labels[tray_label::kErrorLog]);
  // The submenu is enabled, while every item in it starts disabled.
  MenuItem submenu = app.submenu(fmt::format("{}: …", name), true,
                                 {start, stop, restart, app.separator(), config, log});
  return ServiceMenu{submenu, start, stop, restart, config, log};
}

platform::ShellStatus build_tray(const AppHandle& app, AppState& state) {
  // The labels come from ui.language as stored when the tray is built.
  const bool english = tray_language_is_english(get_setting(state, settings_key::kUiLanguage));
  const TrayLabels& labels = tray_labels(english);
  namespace L = tray_label;
  auto text = [&](std::size_t index) { return std::string(labels[index]); };
  auto item = [&](std::string id, std::size_t index, bool enabled) {
    return app.menu_item(std::move(id), text(index), enabled);
  };

  // Shared by the header items of both menus.
  const std::string header = fmt::format("{} {}", kProductName, app_version());

  // Left menu: the running stack.
  MenuItem localhost = item("localhost", L::kLocalhost, false);
  MenuItem phpmyadmin = item("phpmyadmin", L::kPhpMyAdmin, false);
  MenuItem projects =
      app.submenu(text(L::kProjects), true, {item("projects:none", L::kNoProjects, false)});
  ServiceMenu nginx =
      build_service_submenu(app, state, "nginx", "Nginx", labels[L::kOpenNginxConf]);
  MenuItem php_active = item("php:active", L::kPhpNotInstalled, false);
  MenuItem php_config = item("file:php:config", L::kOpenPhpIni, false);
  MenuItem php_log = item("file:php:log", L::kErrorLog, false);
  MenuItem php = app.submenu("PHP: …", true, {php_active, app.separator(), php_config, php_log});
  ServiceMenu mariadb =
      build_service_submenu(app, state, "mariadb", "MariaDB", labels[L::kOpenMyIni]);
  MenuItem all_start = item("svc:all:start", L::kStartAll, false);
  MenuItem all_stop = item("svc:all:stop", L::kStopAll, false);
  MenuItem all_restart = item("svc:all:restart", L::kRestartAll, false);
  platform::Menu left = app.menu({
      app.menu_item("header", header, false),
      app.separator(),
      item("open:left", L::kOpenControlCenter, true),
      localhost,
      phpmyadmin,
      projects,
      app.separator(),
      nginx.submenu,
      php,
      mariadb.submenu,
      app.separator(),
      item("services", L::kServices, false),
      all_start,
      all_stop,
      all_restart,
  });

  // Right menu: the application.
  std::vector<MenuItem> go_to;
  for (std::size_t i = 0; i < kNavRoutes.size(); ++i) {
    // kNavProjects + i picks the i-th navigation label; i = 4 gives the label for the nav:doctor
    // entry.
    go_to.push_back(item(std::string(kNavRoutes[i].first), L::kNavProjects + i, true));
  }
  MenuItem folder_home = item("folder:home", L::kComponentFolder, false);
  MenuItem folder_site = item("folder:site", L::kDefaultSite, false);
  MenuItem folder_logs = item("folder:logs", L::kServiceLogs, false);
  // The check marks start from the stored language, so exactly one of the two is checked.
  MenuItem lang_tr = app.check_item("lang:tr", text(L::kTurkish), true, !english);
  MenuItem lang_en = app.check_item("lang:en", text(L::kEnglish), true, english);
  // An autostart state that cannot be read shows as unchecked.
  const bool autostart_on = autostart_state(app).value_or(false);
  MenuItem autostart = app.check_item("autostart", text(L::kAutostart), true, autostart_on);
  platform::Menu right = app.menu({
      app.menu_item("header:right",
                    fmt::format("{} · {}: {}", header, labels[L::kStarted], state.started_at),
                    false),
      app.separator(),
      item("open:right", L::kOpenControlCenter, true),
      item("nav:settings", L::kSettings, true),
      app.submenu(text(L::kGoTo), true, std::move(go_to)),
      app.submenu(
          text(L::kFolders), true,
          {folder_home, folder_site, folder_logs, item("folder:appData", L::kAppData, true)}),
      app.submenu(text(L::kLanguage), true, {lang_tr, lang_en}),
      app.submenu(text(L::kTools), true,
                  {item("tools:doctor", L::kDiagnostics, true),
                   item("tools:install", L::kInstallComponents, true),
                   item("tools:events", L::kEventLog, true)}),
      app.submenu(text(L::kHelp), true,
                  {item("help:website", L::kWebsite, true), item("help:about", L::kAbout, true)}),
      app.separator(),
      autostart,
      app.separator(),
      item("refresh", L::kRefresh, true),
      item("stop-and-quit", L::kStopAndQuit, true),
      item("quit", L::kQuit, true),
  });

  // The icon starts with the Partial picture; a PNG that cannot be decoded fails the whole build.
  auto picture = platform::Image::from_png(tray_picture(TrayHealth::Partial));
  if (!picture) return std::unexpected(picture.error());
  // The handlers get what they need from the shell at each event; the icon must not keep the
  // shell alive through a handle of its own.
  std::weak_ptr<platform::Shell> shell = app.shell().weak_from_this();
  // Menu events go straight to on_tray_menu_event; only the icon handler captures the shell, and
  // it does so through the weak pointer.
  platform::TrayIconSpec spec{
      .id = std::string(kTrayIconId),
      .icon = std::move(*picture),
      .tooltip = std::string(kProductName),
      .menu = left,
      .menu_on_left_click = true,
      .on_menu_event = &on_tray_menu_event,
      .on_icon_event =
          [shell](const platform::TrayIcon& icon, const platform::TrayIconEvent& event) {
            // Once the shell is gone, the click is ignored.
            if (auto alive = shell.lock()) on_tray_icon_click(AppHandle(alive), icon, event);
          },
  };
  // If the icon cannot be added, nothing is managed, so a TrayState exists only for a tray that
  // was created; the handlers find its items through try_state<TrayState>.
  if (auto added = app.add_tray_icon(std::move(spec)); !added) {
    return std::unexpected(added.error());
  }

  (void)app.manage(std::make_shared<TrayState>(TrayMenus{
      .left_menu = left,
      .right_menu = right,
      .localhost_item = localhost,
      .phpmyadmin_item = phpmyadmin,
      .projects_submenu = projects,
      .nginx_menu = nginx,
      .php_submenu = php,
      .php_active_item = php_active,
      .php_config_item = php_config,
      .php_log_item = php_log,
      .mariadb_menu = mariadb,
      .all_start_item = all_start,
      .all_stop_item = all_stop,
      .all_restart_item = all_restart,
      .folder_home_item = folder_home,
      .folder_site_item = folder_site,
      .folder_logs_item = folder_logs,
      .autostart_check = autostart,
      .lang_tr_check = lang_tr,
      .lang_en_check = lang_en,
  }));
  return {};
}

void on_tray_icon_click(const AppHandle& app, const platform::TrayIcon& icon,
                        const platform::TrayIconEvent& event) {
  // Only the press of a click is handled, so the menu is switched once per click and not again on
  // release.
  if (event.kind != platform::TrayIconEvent::Kind::Click ||
      event.state != platform::ButtonState::Down) {
    return;
  }
  const TrayState* tray = app.try_state<TrayState>();
  // Without a TrayState the click does nothing; otherwise any button other than the right one
  // selects the left menu.
  if (tray == nullptr) return;
  (void)icon.set_menu(event.button == platform::MouseButton::Right ? tray->right_menu
                                                                   : tray->left_menu);
}

}  // namespace velnar
