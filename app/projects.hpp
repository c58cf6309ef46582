#pragma once
// The project rows: the Project record, reading the registered projects from the projects table,
// the project's JSON form and its web address. Writing rows belongs to the project registry.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db.hpp"
#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "app/state.hpp"

namespace velnar {

// The text is the one in the database, in JSON and in the editor bridge.
enum class ProjectKind { Php, Wordpress, Laravel };
template <>
struct EnumTexts<ProjectKind> {
  static constexpr EnumText<ProjectKind> values[] = {{"php", ProjectKind::Php},
                                                     {"wordpress", ProjectKind::Wordpress},
                                                     {"laravel", ProjectKind::Laravel}};
};

struct Project {
  std::int64_t id = 0;
  std::string name;
  ProjectKind kind = ProjectKind::Php;
  std::filesystem::path root_path;
  std::filesystem::path web_root;
  std::string domain;                      // "{name}.test"
  std::optional<std::string> php_version;  // none: follows the active PHP
  bool https_enabled = false;              // the stored integer is 1; JSON "https"
  std::optional<std::string> db_name;
  std::optional<std::string> node_version;  // none: automatic
  std::string created_at;                   // as the database stored it (UTC "YYYY-MM-DD HH:MM:SS")
};

// The shared head of every project query; append " ORDER BY name" or " WHERE id = ?1".
inline constexpr std::string_view kProjectColumns =
    "SELECT id, name, kind, root_path, web_root, domain, php_version, https_enabled, db_name, "
    "node_version, created_at FROM projects";

// Maps a row of a kProjectColumns query (columns read by name). A missing column, a NULL in a
// required one, a wrong type or text that is not UTF-8 is Db.
[[nodiscard]] Result<Project> project_from_row(const Row& row);

// All projects ordered by name, under the database lock (Internal when it is poisoned).
[[nodiscard]] Result<std::vector<Project>> load_projects(AppState& state);
// How many projects are registered, counted by the database (no row is read).
[[nodiscard]] Result<std::uint64_t> count_projects(AppState& state);
// One project on a connection the caller has locked; NotFound "proje #{id}" when no row has it.
[[nodiscard]] Result<Project> load_project(Db& db, std::int64_t id);
// NotFound "proje #{id}": no row has the project.
AppError project_not_found(std::int64_t id);

// The object with id, name, kind, rootPath, webRoot, domain, phpVersion, https, dbName,
// nodeVersion and createdAt, in this order; absent optional values are null.
nlohmann::ordered_json serialize_project(const Project& project);

// The project's address, ending in "/": https with the HTTPS port when the project has HTTPS on,
// else http with the web port; the port is left out when it is the scheme's default.
std::string project_url(const Project& project, std::uint16_t web_port, std::uint16_t https_port);

// The project's web-server error log, <logs>/sites/<name>-error.log: the file its site
// configuration names. Touches nothing.
std::filesystem::path site_error_log_path(const std::filesystem::path& logs,
                                          std::string_view project_name);
// The framework's own log: wp-content/debug.log of a WordPress project, storage/logs/laravel.log
// of a Laravel one, none for plain PHP. Whether the file exists is not checked.
std::optional<std::filesystem::path> framework_log_candidates(const Project& project);

}  // namespace velnar
