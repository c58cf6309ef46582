#pragma once
// Keeps the tray and the editor bridge in line with the system. One pass reads the servers'
// states, the runtimes and the projects, keeps the command shims in place, rewrites the editor
// bridge when its text changed, rebuilds the Projects submenu when its projects changed, and
// applies the titles, enabled states, tooltip and picture when they differ from what the last pass
// applied. A pass reports nothing: every failure inside it is dropped and the next pass tries
// again.
//
// Passes may run at once on several threads (the refresh thread, commands, tray actions, the main
// thread). Every menu change is carried out by the main thread while the pass waits for it; a pass
// holding the Projects keys or the last snapshot may be waiting so, hence a pass on the main thread
// only tries those two locks and leaves a taken one's step to the next pass.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "app/projects.hpp"
#include "components/runtimes.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_labels.hpp"
#include "platform/tray.hpp"
#include "services/status.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

inline constexpr std::chrono::seconds kRefreshPeriod{5};

// The label of a state; the port takes the place of "{port}" in the port texts.
std::string service_status_text(const TrayLabels& labels, std::uint16_t port, ServiceState state);
// "Nginx 1.30.6: Running", "MariaDB: Not installed": the server, its version when installed, and
// the text of its state with its port (not its HTTPS port).
std::string service_status_label(const TrayLabels& labels, const ServiceStatus& status);

// What the file system says about the items that open files and folders. A file "exists" when its
// metadata can be read, file or folder alike; a folder must be a folder (links followed).
struct TrayPathFacts {
  bool nginx_config = false;
  bool nginx_log = false;
  bool mariadb_config = false;
  bool mariadb_log = false;
  bool php_config = false;  // false without an active PHP
  bool php_log = false;
  bool home_dir = false;
  bool site_dir = false;  // www/localhost under home
  bool logs_dir = false;
  bool phpmyadmin_dir = false;  // apps/phpmyadmin under home
};
TrayPathFacts tray_path_facts(const Paths& paths, const InstalledComponent* active_php);

// Problem when a server's port is taken or blocked; else Partial when no server is installed or an
// installed one does not run; else Healthy.
TrayHealth tray_health(std::span<const ServiceStatus> statuses);

// The positions of the twenty live items in TraySnapshot::enabled.
namespace tray_flag {
inline constexpr std::size_t kLocalhost = 0;
inline constexpr std::size_t kNginxStart = 1;    // then stop, restart, config, log
inline constexpr std::size_t kMariadbStart = 6;  // then stop, restart, config, log
inline constexpr std::size_t kPhpConfig = 11;
inline constexpr std::size_t kPhpLog = 12;
inline constexpr std::size_t kAllStart = 13;
inline constexpr std::size_t kAllStop = 14;
inline constexpr std::size_t kAllRestart = 15;
inline constexpr std::size_t kFolderHome = 16;
inline constexpr std::size_t kFolderSite = 17;
inline constexpr std::size_t kFolderLogs = 18;
inline constexpr std::size_t kPhpMyAdmin = 19;
}  // namespace tray_flag

// The titles, flags, tooltip and health for these statuses (the first nginx and the first MariaDB
// record count), runtimes and path facts; none when a server's record is missing.
std::optional<TraySnapshot> tray_snapshot(const TrayLabels& labels,
                                          std::span<const ServiceStatus> statuses,
                                          const std::vector<InstalledComponent>& installed,
                                          const TrayPathFacts& facts);

// The Projects submenu's key of each project: "{id}|{name}|{address}".
std::vector<std::string> project_keys(std::span<const Project> projects, std::uint16_t web_port,
                                      std::uint16_t https_port);

// The program's tray icon, when registered.
std::optional<platform::TrayIcon> tray_icon_by_id(const platform::AppHandle& app);

// One pass; nothing without AppState and TrayState. Callable from any thread.
void refresh_tray_state(const platform::AppHandle& app);
// The refresh thread's body: a pass, then 5 s from its end, and again; it returns once the shell's
// event loop has ended.
void refresh_loop(const platform::AppHandle& app);
// The body of the tray item "refresh"'s one-shot thread: one pass.
void refresh_tray_once(platform::AppHandle app);

}  // namespace velnar
