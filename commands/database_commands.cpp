/*
 * Forwards the database screen's calls to the blocking routines in tools/databases, turning only
 * the list into JSON.
 */
#include "commands/database_commands.hpp"

#include <nlohmann/json.hpp>

#include "tools/databases.hpp"

namespace velnar {

Result<nlohmann::ordered_json> list_databases(AppState& state) {
  // TRY returns the listing's error unchanged before any JSON is built.
  const auto list = TRY(list_databases_blocking(state));
  // Made an array before the loop, so an empty listing answers [] rather than null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const DatabaseInfo& info : list)
    out.push_back(serialize_database_info(info));
  return out;
}

Status create_database(AppState& state, const std::string& name) {
  return create_database_blocking(state, name);
}

Status drop_database(AppState& state, const std::string& name, const std::string& confirm) {
  return drop_database_blocking(state, name, confirm);
}

Status import_database(AppState& state, const std::string& name, const std::string& file) {
  return import_database_blocking(state, name, file);
}

Result<std::string> export_database(AppState& state, const std::string& name) {
  return export_database_blocking(state, name);
}

// Takes no AppState, only the calling window's application handle for the dialog.
std::optional<std::string> pick_sql_file(const CommandContext& context) {
  return pick_sql_file_blocking(context.app);
}

Status open_backups(const CommandContext& context, AppState& state) {
  return open_backups_folder(context.app, state);
}

}  // namespace velnar
