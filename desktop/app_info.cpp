/*
 * Gathers what the interface shows about the installation into an ordered JSON object, and opens
 * one of three named folders in the file manager. get_app_info holds the database lock only while
 * it reads the schema version, then reads the rest from AppState's paths. open_known_dir maps a
 * name through known_dir and checks that the folder exists before handing it to the shell's
 * opener.
 */
#include "desktop/app_info.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/opener_error.hpp"
#include "app/path_text.hpp"
#include "app/schema.hpp"
#include "app/state.hpp"
#include "app/version.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  // A failed check (no access, a broken path) gives false instead of an error, so an unreadable
  // folder counts as absent.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

Result<nlohmann::ordered_json> get_app_info(AppState& state, bool tray_host) {
  std::int64_t schema = 0;
  {
    // Only the schema version needs the connection; the rest is read after it is released.
    auto db = TRY(db_lock(state));
    schema = TRY(read_user_version(*db));
  }
  const Paths& paths = state.paths;
  nlohmann::ordered_json out;
  out["version"] = std::string(app_version());
  out["schemaVersion"] = schema;
  out["paths"] = nlohmann::ordered_json{
      {"home", path_text(paths.home)},      {"bin", path_text(paths.bin)},
      {"etc", path_text(paths.etc)},        {"logs", path_text(paths.logs)},
      {"data", path_text(paths.data)},      {"appData", path_text(paths.app_data)},
      {"dbFile", path_text(paths.db_file)},
  };
  out["homeExists"] = is_folder(paths.home);
  out["logsExists"] = is_folder(paths.logs);
  out["trayHost"] = tray_host;
  return out;
}

std::optional<fs::path> known_dir(const Paths& paths, std::string_view which) {
  if (which == "home") return paths.home;
  if (which == "logs") return paths.logs;
  if (which == "appData") return paths.app_data;
  return std::nullopt;
}

Status open_known_dir(const platform::AppHandle& app, AppState& state, std::string_view which) {
  const auto folder = known_dir(state.paths, which);
  if (!folder) return fail(AppError::invalid_input(fmt::format("bilinmeyen dizin: {}", which)));
  // Checking first turns a missing folder into NotFound with its path, instead of an opener
  // failure.
  if (!is_folder(*folder)) return fail(AppError::not_found(path_text(*folder)));
  return opened_or_error(app.open_path(*folder), OpenedThing::Folder, path_text(*folder));
}

}  // namespace velnar
