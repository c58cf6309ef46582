#pragma once
// What the interface learns about the installation (the version, the database's schema version,
// the folders and whether home and its logs exist) and the three known folders opened in the
// file manager.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "app/error.hpp"
#include "app/paths.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

struct AppState;

// {version, schemaVersion, paths {home, bin, etc, logs, data, appData, dbFile}, homeExists,
// logsExists, trayHost}, in this order. `tray_host`: whether the desktop shows tray icons, which
// decides what closing the window does (without one it quits). Fails only through the database
// (its lock, the schema version).
[[nodiscard]] Result<nlohmann::ordered_json> get_app_info(AppState& state, bool tray_host);

// The folder for "home", "logs" or "appData", compared exactly; none for any other name.
std::optional<std::filesystem::path> known_dir(const Paths& paths, std::string_view which);

// Opens the known folder in the file manager. InvalidInput "bilinmeyen dizin: {which}" for an
// unknown name; NotFound with the folder's path when it is no folder (nothing is created);
// an opener failure as opener_error (app/opener_error.hpp).
[[nodiscard]] Status open_known_dir(const platform::AppHandle& app, AppState& state,
                                    std::string_view which);

}  // namespace velnar
