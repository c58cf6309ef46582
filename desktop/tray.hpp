#pragma once
// The tray icon and its two menus: a left menu for the running stack (the local site,
// phpMyAdmin, projects, one submenu per server, actions on all services) and a right menu for the
// application (settings, navigation, folders, language, tools, help, start at login, refresh,
// quit). Built once at start-up in the language of ui.language; the items that change later are
// kept in TrayState, through which the refresh (tray_refresh.hpp) updates texts and enabled
// states and the language and start-at-login operations set check marks.
//
// A click on the icon decides which menu it opens; what each item does is tray_commands.hpp.

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/sync.hpp"
#include "desktop/tray_pictures.hpp"
#include "platform/shell_result.hpp"
#include "platform/tray.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

struct AppState;
struct InstalledComponent;
struct Paths;

// The id under which the shell keeps the icon.
inline constexpr std::string_view kTrayIconId = "velnar-tray";
inline constexpr std::string_view kProductName = "Velnar";

// The "Go to" submenu: menu id and interface route, in menu order.
std::span<const std::pair<std::string_view, std::string_view>> tray_nav_routes();

// The file behind a `file:` item ("nginx:config", "php:log", ...): nginx.conf, my.ini, the active
// PHP's php.ini, and the three servers' error logs. None for any other target, and for the PHP
// targets when no PHP is installed. The active PHP is chosen afresh from a new runtime scan.
std::optional<std::filesystem::path> tray_file_target(AppState& state, std::string_view target);
// The same with the active PHP already chosen (the refresh's own scan).
std::optional<std::filesystem::path> tray_file_path(const Paths& paths, std::string_view target,
                                                    const InstalledComponent* active_php);

// What a pass last applied: the picture, the tooltip, four titles (nginx submenu, PHP submenu,
// MariaDB submenu, the php:active line) and the enabled state of the twenty live items.
struct TraySnapshot {
  std::string tooltip;
  std::array<std::string, 4> titles;
  std::array<bool, 20> enabled{};
  TrayHealth health = TrayHealth::Partial;

  friend bool operator==(const TraySnapshot&, const TraySnapshot&) = default;
};

// One server's submenu: start, stop, restart, its configuration file and its error log.
struct ServiceMenu {
  platform::MenuItem submenu;
  platform::MenuItem start_item;
  platform::MenuItem stop_item;
  platform::MenuItem restart_item;
  platform::MenuItem config_item;
  platform::MenuItem log_item;
};

// The handles of the two menus and of the items that change after the build. Handles are shared
// with the menus: a change through them shows in the open menu.
struct TrayMenus {
  platform::Menu left_menu;
  platform::Menu right_menu;
  platform::MenuItem localhost_item;
  platform::MenuItem phpmyadmin_item;
  platform::MenuItem projects_submenu;
  ServiceMenu nginx_menu;
  platform::MenuItem php_submenu;
  platform::MenuItem php_active_item;
  platform::MenuItem php_config_item;
  platform::MenuItem php_log_item;
  ServiceMenu mariadb_menu;
  platform::MenuItem all_start_item;
  platform::MenuItem all_stop_item;
  platform::MenuItem all_restart_item;
  platform::MenuItem folder_home_item;
  platform::MenuItem folder_site_item;
  platform::MenuItem folder_logs_item;
  platform::MenuItem autostart_check;
  platform::MenuItem lang_tr_check;
  platform::MenuItem lang_en_check;
};

// The managed tray record: the handles, and the refresh's two caches, each behind its own lock.
struct TrayState : TrayMenus {
  explicit TrayState(TrayMenus menus) : TrayMenus(std::move(menus)) {}

  // The keys ("{id}|{name}|{address}") the Projects submenu was last built from; none before the
  // first build, so the first pass builds it even without projects.
  Mutex<std::optional<std::vector<std::string>>> project_labels;
  // What the refresh last applied; none makes the next pass apply everything again.
  Mutex<std::optional<TraySnapshot>> last_snapshot;
};

// One server's submenu, in the language of ui.language: "{name}: …" over start, stop, restart, a
// separator, the configuration item with `config_text`, and the error log; the items disabled.
ServiceMenu build_service_submenu(const platform::AppHandle& app, AppState& state,
                                  std::string_view id, std::string_view name,
                                  std::string_view config_text);

// Builds both menus and the icon (grey-blue picture, tooltip "Velnar", the left menu, opened on a
// left click too) and registers TrayState; a TrayState already registered is kept. Fails with the
// tray facility's error.
[[nodiscard]] platform::ShellStatus build_tray(const platform::AppHandle& app, AppState& state);

// A button press on the icon: the right button puts the right menu in place, any other the left
// one, before the shell opens it. Everything else changes nothing; so does a missing TrayState.
void on_tray_icon_click(const platform::AppHandle& app, const platform::TrayIcon& icon,
                        const platform::TrayIconEvent& event);

}  // namespace velnar
