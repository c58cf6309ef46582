#pragma once
// What the tray's menu items do when chosen. The shell calls on_tray_menu_event on the main thread
// with the item's id; nothing here reports a failure to the user (a missing file opens nothing, an
// unknown project opens nothing) and the menus show the state again at the next refresh. Work that
// could keep the main thread waiting (service actions, a refresh) runs on a thread of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/projects.hpp"
#include "platform/shell_result.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

struct AppState;

// Dispatches one menu id, compared byte for byte; an id no rule knows does nothing.
void on_tray_menu_event(const platform::AppHandle& app, const std::string& id);

// A signed 64-bit decimal: one optional "+" or "-", then one or more ASCII digits and nothing
// else, within range. Leading zeros are fine.
std::optional<std::int64_t> parse_project_id(std::string_view text);

// Hands the path to the opener when it exists (a file opens in its program, a folder in the file
// manager); a missing or unreadable path opens nothing.
void open_existing_path(const platform::AppHandle& app, const std::filesystem::path& path);
// "home", "logs" or "appData": opened when it is a folder; anything else opens nothing.
void open_app_folder(const platform::AppHandle& app, std::string_view name);
// The system's website in the browser.
[[nodiscard]] platform::ShellStatus open_website(const platform::AppHandle& app);

// One project row under the database lock.
[[nodiscard]] Result<Project> load_project_locked(AppState& state, std::int64_t id);

}  // namespace velnar
