#pragma once
// The desktop commands: folders and addresses handed to the system, the folder picker, start at
// login and the interface language. The work is the desktop module's; these bodies give it the
// calling window's application handle.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/error.hpp"
#include "app/state.hpp"
#include "commands/command.hpp"
#include "platform/target.hpp"

namespace velnar {

// How a command that hands something to the system's opener runs (open_url, open_localhost,
// open_known_dir, open_phpmyadmin, open_backups, wp_login), given its Windows form. On Linux the
// opener may end with xdg-open, which can take seconds to answer: such a command runs off the
// window's thread, which must never wait for it, and still answers whether anything opened.
constexpr RunMode opener_mode(RunMode windows_form) {
  return platform::kTarget == platform::Target::Linux ? RunMode::Async : windows_form;
}

// get_app_info: the installation as the interface learns it, and whether the calling window's
// desktop shows tray icons (desktop/app_info.hpp).
[[nodiscard]] Result<nlohmann::ordered_json> get_app_info_command(const CommandContext& context,
                                                                  AppState& state);

// open_known_dir: "home", "logs" or "appData" in the file manager (desktop/app_info.hpp).
[[nodiscard]] Status open_known_dir_command(const CommandContext& context, AppState& state,
                                            const std::string& which);

// open_localhost: the local root site in the browser; never fails.
void open_localhost(const CommandContext& context);

// open_url: an address of the allow-list in the browser (desktop/local_pages.hpp).
[[nodiscard]] Status open_url(const CommandContext& context, const std::string& url);

// pick_folder: the chosen folder's path, or none when cancelled. Runs on the worker pool; the
// dialog itself is the main thread's.
std::optional<std::string> pick_folder(const CommandContext& context);

// get_autostart / set_autostart: start at login read back from the shell's facility.
[[nodiscard]] Result<bool> get_autostart(const CommandContext& context);
[[nodiscard]] Result<bool> set_autostart(const CommandContext& context, bool enabled);

// get_ui_language: ui.language as stored, unchecked; "tr" when absent or unreadable.
std::string get_ui_language(AppState& state);
// set_ui_language: apply_ui_language; answers null, whatever happened on the way.
void set_ui_language(const CommandContext& context, const std::string& language);

}  // namespace velnar
