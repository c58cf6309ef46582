#pragma once
// The tray's texts: two tables of 54 labels, English and Turkish, indexed alike. Every fixed menu
// text, the texts the refresh writes (service states, the PHP line, the Projects submenu's fixed
// entries) and the busy tooltip's word come from the table the setting ui.language chooses.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/target.hpp"

namespace velnar {

struct AppState;

inline constexpr std::size_t kTrayLabelCount = 54;
using TrayLabels = std::array<std::string_view, kTrayLabelCount>;

// The indexes the code names; the tables hold the texts in this order.
namespace tray_label {
inline constexpr std::size_t kOpenControlCenter = 0;
inline constexpr std::size_t kLocalhost = 1;
inline constexpr std::size_t kPhpMyAdmin = 2;
inline constexpr std::size_t kProjects = 3;
inline constexpr std::size_t kNoProjects = 4;
inline constexpr std::size_t kManageProjects = 5;
inline constexpr std::size_t kStart = 6;
inline constexpr std::size_t kStop = 7;
inline constexpr std::size_t kRestart = 8;
inline constexpr std::size_t kErrorLog = 9;
inline constexpr std::size_t kOpenPhpIni = 10;
inline constexpr std::size_t kOpenMyIni = 11;
inline constexpr std::size_t kOpenNginxConf = 12;
inline constexpr std::size_t kServices = 13;
inline constexpr std::size_t kStartAll = 14;
inline constexpr std::size_t kStopAll = 15;
inline constexpr std::size_t kRestartAll = 16;
inline constexpr std::size_t kSettings = 17;
inline constexpr std::size_t kGoTo = 18;
inline constexpr std::size_t kFolders = 19;
inline constexpr std::size_t kComponentFolder = 20;
inline constexpr std::size_t kDefaultSite = 21;
inline constexpr std::size_t kServiceLogs = 22;
inline constexpr std::size_t kAppData = 23;
inline constexpr std::size_t kLanguage = 24;
inline constexpr std::size_t kTurkish = 25;
inline constexpr std::size_t kEnglish = 26;
inline constexpr std::size_t kTools = 27;
inline constexpr std::size_t kDiagnostics = 28;
inline constexpr std::size_t kInstallComponents = 29;
inline constexpr std::size_t kEventLog = 30;
inline constexpr std::size_t kHelp = 31;
inline constexpr std::size_t kWebsite = 32;
inline constexpr std::size_t kAbout = 33;
inline constexpr std::size_t kAutostart = 34;
inline constexpr std::size_t kRefresh = 35;
inline constexpr std::size_t kStopAndQuit = 36;
inline constexpr std::size_t kQuit = 37;
inline constexpr std::size_t kStarted = 38;
inline constexpr std::size_t kWorking = 39;
inline constexpr std::size_t kNotInstalled = 40;
inline constexpr std::size_t kStopped = 41;
inline constexpr std::size_t kRunning = 42;
inline constexpr std::size_t kPortInUse = 43;
inline constexpr std::size_t kPortBlocked = 44;
inline constexpr std::size_t kFastCgiProcesses = 45;
inline constexpr std::size_t kActiveVersion = 46;
inline constexpr std::size_t kPhpNotInstalled = 47;
inline constexpr std::size_t kNoSupportedVersion = 48;
inline constexpr std::size_t kNavProjects = 49;  // then the other rows of tray_nav_routes
}  // namespace tray_label

// The system's website: the text of the Help submenu's entry, and the address it opens.
inline constexpr std::string_view kWebsiteHost = "velnar.app";
inline constexpr std::string_view kWebsiteUrl = "https://velnar.app";

// The table for a language: English only for exactly "en", Turkish for every other value and for
// none. On Linux two labels name Linux things (the site folder's path, start at login); the
// Windows texts are kept for that target.
const TrayLabels& tray_labels(bool english, platform::Target target = platform::kTarget);
bool tray_language_is_english(const std::optional<std::string>& ui_language);
// The table the setting ui.language chooses (an unreadable setting counts as absent).
const TrayLabels& tray_labels_for(AppState& state);

}  // namespace velnar
