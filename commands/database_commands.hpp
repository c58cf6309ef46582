#pragma once
// The database screen's commands: the list, create and drop, import and export of dump files, the
// SQL file dialog and the dump folder. The work is in tools/databases.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/error.hpp"
#include "app/state.hpp"
#include "commands/command.hpp"

namespace velnar {

// list_databases: [{name, sizeBytes, tables, project}], sorted by name.
[[nodiscard]] Result<nlohmann::ordered_json> list_databases(AppState& state);
[[nodiscard]] Status create_database(AppState& state, const std::string& name);
// drop_database: refused unless `confirm` is exactly the name.
[[nodiscard]] Status drop_database(AppState& state, const std::string& name,
                                   const std::string& confirm);
[[nodiscard]] Status import_database(AppState& state, const std::string& name,
                                     const std::string& file);
// export_database: the new dump file's path.
[[nodiscard]] Result<std::string> export_database(AppState& state, const std::string& name);
// pick_sql_file: the chosen file, or null.
std::optional<std::string> pick_sql_file(const CommandContext& context);
[[nodiscard]] Status open_backups(const CommandContext& context, AppState& state);

}  // namespace velnar
